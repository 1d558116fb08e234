#!/usr/bin/env python3
"""Runs the example playbook (examples/ansible/qrw5-templates.yml) with
ansible-playbook against three hosts on this machine (local connection, each
with its own HOME, TMPDIR, program directory and templates directory):

  1. a first run reports the installation changed on all three;
  2. a second run changes nothing (changed=0 on every host);
  3. a host whose templates directory cannot be made (a file stands where it
     must go) fails alone, with qrw5-setup's reason, while the other two
     succeed.

Usage: ansible_example_test.py --setup-dir BUILD --kitpack BUILD/kitpack
                               --playbook examples/ansible/qrw5-templates.yml
Exit status 0 passed, 1 failed, 77 skipped (no ansible-playbook).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
HOSTS = ("host1", "host2", "host3")
TREE = {
    "a.cfg": b"a=1\n",
    "sub dir/b 'q' $x.cfg": b"b\n",
    "\u0448\u0430\u0431\u043b\u043e\u043d/c.tpl": "\u0432\n".encode(),
}


class Failure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failure(what)


def make_kit(kitpack, root):
    tree = os.path.join(root, "tree")
    for rel, data in TREE.items():
        path = os.path.join(tree, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1600000000, 1600000000))
    kit = os.path.join(root, "qrw5.efd")
    subprocess.run([kitpack, "create", kit, tree, "--lang", "en,Demo,Vendor,a.cfg"], check=True,
                   capture_output=True)
    return kit


def inventory(root, setup_dir, kit, blocked=()):
    hosts = {}
    for name in HOSTS:
        base = os.path.join(root, name)
        for d in ("home", "tmp"):
            os.makedirs(os.path.join(base, d), exist_ok=True)
        templates = os.path.join(base, "templates")
        if name in blocked:
            # A file where the templates directory must go: nothing can be
            # made there, for root as well.
            with open(os.path.join(base, "blocker"), "wb") as f:
                f.write(b"a file, not a directory\n")
            templates = os.path.join(base, "blocker", "templates")
        hosts[name] = {
            "ansible_connection": "local",
            "ansible_python_interpreter": sys.executable,
            "qrw5_install_dir": os.path.join(base, "opt"),
            "qrw5_templates_dir": templates,
            "qrw5_environment": {"HOME": os.path.join(base, "home"), "TMPDIR": os.path.join(base, "tmp")},
        }
    path = os.path.join(root, "inventory-%s.json" % ("-".join(blocked) or "all"))
    with open(path, "w") as f:
        json.dump({"all": {"vars": {"qrw5_setup_dir": setup_dir, "qrw5_kit": kit}, "hosts": hosts}}, f)
    return path


def playbook(args, root, inventory_path):
    """Runs the playbook; returns (the recap per host, the last task result
    per host as the tree callback saved it, the finished process)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ANSIBLE_")}
    # Nothing of the controller's own set-up, nor a display for the hosts.
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    controller_home = os.path.join(root, "controller")
    tree = os.path.join(root, "results")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(controller_home, exist_ok=True)
    env.update({
        "HOME": controller_home,
        "ANSIBLE_HOME": os.path.join(controller_home, ".ansible"),
        "ANSIBLE_LOCAL_TEMP": os.path.join(controller_home, "tmp"),
        "ANSIBLE_REMOTE_TEMP": os.path.join(controller_home, "remote-tmp"),
        # The tree callback keeps each host's last result as JSON.
        "ANSIBLE_CALLBACKS_ENABLED": "ansible.builtin.tree",
        "ANSIBLE_CALLBACK_TREE_DIR": tree,
        "ANSIBLE_LOAD_CALLBACK_PLUGINS": "1",
        "ANSIBLE_RETRY_FILES_ENABLED": "0",
        "ANSIBLE_NOCOLOR": "1",
        "ANSIBLE_FORKS": "3",
    })
    done = subprocess.run(["ansible-playbook", "-i", inventory_path, args.playbook], env=env,
                          capture_output=True, text=True, timeout=600)
    recap = {}
    for line in done.stdout.splitlines():
        m = re.match(r"^(\S+)\s*:\s*ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", line)
        if m:
            recap[m.group(1)] = {"ok": int(m.group(2)), "changed": int(m.group(3)),
                                 "unreachable": int(m.group(4)), "failures": int(m.group(5))}
    expect(sorted(recap) == sorted(HOSTS), "no recap for every host (status %d):\n%s\n%s"
           % (done.returncode, done.stdout[-3000:], done.stderr[-3000:]))
    last = {}
    for host in HOSTS:
        try:
            with open(os.path.join(tree, host)) as f:
                last[host] = json.load(f)
        except (OSError, ValueError) as e:
            raise Failure("no result saved for %s (%s):\n%s" % (host, e, done.stdout[-3000:]))
    return recap, last, done


def check_run(label, recap, last, done, changed, failed, nothing_copied=True):
    """`nothing_copied`: the program and the kit are on the hosts already, so
    that a host whose installation changed nothing has changed=0."""
    print("%s: %s" % (label, recap))
    for host in HOSTS:
        result = last[host]
        if host in failed:
            expect(recap[host]["failures"] == 1, "%s: %s did not fail: %r" % (label, host, recap[host]))
            why = result.get("msg", "")
            expect(re.match(r"qrw5-setup failed \(status 1\): .+: .+", why) is not None,
                   "%s: %s fails without qrw5-setup's reason: %r" % (label, host, why))
            continue
        expect(recap[host]["failures"] == 0, "%s: %s failed: %r\n%s" % (label, host, result, done.stdout[-3000:]))
        expect("stdout" in result, "%s: %s: the last result is not the install's: %r" % (label, host, result))
        answer = json.loads(result["stdout"])
        expect(answer["status"] == 0 and answer["result"] == "installed", "%s: %s: %r" % (label, host, answer))
        expect(result["changed"] == (host in changed), "%s: %s changed=%r, answer %r"
               % (label, host, result["changed"], answer))
        if host not in changed and nothing_copied:
            expect(recap[host]["changed"] == 0, "%s: %s reports changes: %r" % (label, host, recap[host]))
        print("  %s: %s" % (host, why_line(host, result, answer)))


def why_line(host, result, answer):
    return "changed" if result["changed"] else "ok (counts %r)" % answer["counts"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup-dir", required=True)
    parser.add_argument("--kitpack", required=True)
    parser.add_argument("--playbook", required=True)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if shutil.which("ansible-playbook") is None:
        print("SKIP: ansible-playbook not found (Debian package ansible-core; scripts/install-deps.sh "
              "installs it)")
        return SKIPPED
    root = tempfile.mkdtemp(prefix="qrw5-ansible-")
    ok = False
    try:
        kit = make_kit(args.kitpack, root)
        everyone = inventory(root, os.path.abspath(args.setup_dir), kit)
        first = playbook(args, root, everyone)
        check_run("first run", *first, changed=HOSTS, failed=(), nothing_copied=False)
        for host in HOSTS:
            for rel, data in TREE.items():
                with open(os.path.join(root, host, "templates", rel), "rb") as f:
                    expect(f.read() == data, "%s: %s not installed" % (host, rel))
        check_run("second run", *playbook(args, root, everyone), changed=(), failed=())
        blocked = inventory(root, os.path.abspath(args.setup_dir), kit, blocked=("host3",))
        check_run("host3 unwritable", *playbook(args, root, blocked), changed=(), failed=("host3",))
        ok = True
        print("passed")
        return 0
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    finally:
        if ok and not args.keep:
            shutil.rmtree(root, ignore_errors=True)
        else:
            print("files kept in %s" % root)


if __name__ == "__main__":
    sys.exit(main())
