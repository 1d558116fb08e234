#!/usr/bin/python
# Runs qrw5-setup on the host and reports what it did, for the role
# qrw5_templates: changed only when files were copied or replaced; in check
# mode a dry run says what a run would change; in diff mode the plan is the
# diff, one line a file; the program's JSON answer is returned as `answer`.

DOCUMENTATION = r"""
module: qrw5_setup
short_description: Install qrw5 configuration templates with qrw5-setup
description:
  - Runs C(qrw5-setup --unattended --json) (a dry run, C(-n), in check mode)
    into a templates directory and reports its answer.
options:
  program:
    description: The program on the host (its kit beside it, as qrw5.efd).
    type: path
    required: true
  templates_dir:
    description: The templates directory (a full path, or ~/...).
    type: str
    required: true
  language:
    description: The language of the program's messages.
    type: str
    default: en
  environment:
    description: Environment variables of the run.
    type: dict
    default: {}
  keep_changed:
    description: Keep templates a person changed instead of replacing them.
    type: bool
    default: false
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule


def run(module, argv):
    env = dict((k, str(v)) for k, v in module.params["environment"].items())
    rc, out, err = module.run_command(argv, environ_update=env, check_rc=False)
    answer = None
    if out.strip().startswith("{"):
        try:
            answer = json.loads(out)
        except ValueError:
            answer = None
    return rc, answer, err


def plan_text(answer):
    lines = []
    for entry in answer.get("planned", []):
        if entry.get("action") != "keep":
            lines.append("%s %s\n" % (entry.get("action"), entry.get("file")))
    return "".join(lines)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            program=dict(type="path", required=True),
            templates_dir=dict(type="str", required=True),
            language=dict(type="str", default="en"),
            environment=dict(type="dict", default={}),
            keep_changed=dict(type="bool", default=False),
        ),
        supports_check_mode=True,
    )
    p = module.params
    base = [p["program"], "--unattended", "--json", "-L" + p["language"], "-D" + p["templates_dir"]]
    if p["keep_changed"]:
        base.append("--keep-changed")
    if not os.path.isfile(p["program"]):
        module.fail_json(msg="qrw5-setup is not at %s" % p["program"])

    plan = None
    if module.check_mode or module._diff:
        rc, plan, err = run(module, base + ["-n"])
        if plan is None or rc not in (0, 1):
            reason = plan.get("reason", "") if plan else err.strip()
            module.fail_json(msg="qrw5-setup could not plan (status %d): %s" % (rc, reason), answer=plan, rc=rc)
    diff = {"before": "", "after": plan_text(plan)} if plan is not None and module._diff else None

    if module.check_mode:
        counts = plan.get("counts", {})
        changed = counts.get("copied", 0) + counts.get("replaced", 0) > 0 or plan.get("status") != 0
        result = dict(changed=changed, answer=plan, rc=rc)
        if diff is not None:
            result["diff"] = diff
        module.exit_json(**result)

    rc, answer, err = run(module, base)
    if answer is None:
        module.fail_json(msg="qrw5-setup gave no answer (status %d): %s" % (rc, err.strip()), rc=rc)
    if rc != 0:
        # `error` is the answer's stable identifier (busy, kit-damaged, ...).
        module.fail_json(msg="qrw5-setup %s (status %d): %s: %s" % (
            answer.get("error") or answer.get("result"), rc, answer.get("file", ""), answer.get("reason", "")),
            answer=answer, rc=rc)
    counts = answer.get("counts", {})
    result = dict(changed=counts.get("copied", 0) + counts.get("replaced", 0) > 0, answer=answer, rc=rc)
    if diff is not None:
        result["diff"] = diff
    module.exit_json(**result)


if __name__ == "__main__":
    main()
