#!/usr/bin/env python3
"""Runs the example playbook (examples/ansible/qrw5-templates.yml, the role
qrw5_templates) with ansible-playbook against three hosts on this machine
(local connection, each with its own HOME, TMPDIR, program directory and
templates directory), as a table of plays, each with what every host must
report:

  first run                 changed on all, the templates installed
  second run                ok on all (nothing changed)
  check mode, newer kit     changed on all, the plan as the diff, nothing
                            on the hosts touched
  the real run after it     changed exactly where check mode said
  damaged kit               failed on all with qrw5-setup's reason, the
                            templates untouched
  renamed kit               a kit made as x.efd with its checksum file,
                            installed as qrw5.efd
  busy directory            host2 failed (another run holds its directory),
                            the others ok
  missing variable          host3 refused before anything is copied

Usage: ansible_example_test.py --setup-dir BUILD --kitpack BUILD/kitpack
                               --playbook examples/ansible/qrw5-templates.yml
Exit status 0 passed, 1 failed, 77 skipped (no ansible-playbook).
"""

import argparse
import fcntl
import hashlib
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
NEWER = dict(TREE, **{"a.cfg": b"a=2\n"})


class Failure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failure(what)


def make_kit(kitpack, root, name, tree_files, mtime, checksum=False):
    tree = os.path.join(root, "tree-" + name)
    for rel, data in tree_files.items():
        path = os.path.join(tree, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime, mtime))
    kit = os.path.join(root, name)
    subprocess.run([kitpack, "create", kit, tree, "--lang", "en,Demo,Vendor,a.cfg"], check=True,
                   capture_output=True)
    if checksum:
        with open(kit, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        # As sha256sum -b writes it, naming the kit as it was made.
        with open(kit + ".sha256", "w") as f:
            f.write("%s *%s\n" % (digest, os.path.basename(kit)))
    return kit


class Lab:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.setup_dir = os.path.abspath(args.setup_dir)

    def host_dir(self, host, *rel):
        return os.path.join(self.root, host, *rel)

    def inventory(self, kit, without=None):
        hosts = {}
        for name in HOSTS:
            for d in ("home", "tmp"):
                os.makedirs(self.host_dir(name, d), exist_ok=True)
            hosts[name] = {
                "ansible_connection": "local",
                "ansible_python_interpreter": sys.executable,
                "qrw5_install_dir": self.host_dir(name, "opt"),
                "qrw5_templates_dir": self.host_dir(name, "templates"),
                "qrw5_environment": {"HOME": self.host_dir(name, "home"), "TMPDIR": self.host_dir(name, "tmp")},
            }
            if without and name in without:
                del hosts[name][without[name]]
        path = os.path.join(self.root, "inventory.json")
        with open(path, "w") as f:
            json.dump({"all": {"vars": {"qrw5_setup_dir": self.setup_dir, "qrw5_kit": kit}, "hosts": hosts}}, f)
        return path

    def play(self, inventory_path, *extra):
        """The recap per host, the last result per host, the output."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("ANSIBLE_")}
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        controller = os.path.join(self.root, "controller")
        tree = os.path.join(self.root, "results")
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(controller, exist_ok=True)
        env.update({
            "HOME": controller,
            "ANSIBLE_HOME": os.path.join(controller, ".ansible"),
            "ANSIBLE_LOCAL_TEMP": os.path.join(controller, "tmp"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(controller, "remote-tmp"),
            "ANSIBLE_CALLBACKS_ENABLED": "ansible.builtin.tree",
            "ANSIBLE_CALLBACK_TREE_DIR": tree,
            "ANSIBLE_LOAD_CALLBACK_PLUGINS": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "0",
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_FORKS": "3",
        })
        done = subprocess.run(["ansible-playbook", "-i", inventory_path, self.args.playbook] + list(extra),
                              env=env, capture_output=True, text=True, timeout=600)
        recap = {}
        for line in done.stdout.splitlines():
            m = re.match(r"^(\S+)\s*:\s*ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", line)
            if m:
                recap[m.group(1)] = {"changed": int(m.group(3)), "failed": int(m.group(5))}
        expect(sorted(recap) == sorted(HOSTS), "no recap for every host (status %d):\n%s\n%s"
               % (done.returncode, done.stdout[-3000:], done.stderr[-3000:]))
        last = {}
        for host in HOSTS:
            try:
                with open(os.path.join(tree, host)) as f:
                    last[host] = json.load(f)
            except (OSError, ValueError):
                last[host] = {}
        return recap, last, done.stdout

    def templates(self, host):
        out = {}
        base = self.host_dir(host, "templates")
        for dirpath, _dirs, files in os.walk(base):
            for name in files:
                path = os.path.join(dirpath, name)
                with open(path, "rb") as f:
                    out[os.path.relpath(path, base)] = f.read()
        return out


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
    lab = Lab(args, root)
    ok = False
    try:
        kit = make_kit(args.kitpack, root, "qrw5.efd", TREE, 1600000000)
        newer = make_kit(args.kitpack, root, "newer.efd", NEWER, 1700000000)
        damaged = os.path.join(root, "damaged", "qrw5.efd")
        os.makedirs(os.path.dirname(damaged))
        with open(newer, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0xFF
        with open(damaged, "wb") as f:
            f.write(bytes(data))
        renamed = make_kit(args.kitpack, root, "x.efd", dict(NEWER, **{"new.cfg": b"n\n"}), 1750000000,
                           checksum=True)

        def installed(expected):
            return lambda: [expect(lab.templates(h) == expected, "%s: templates %r" % (h, sorted(lab.templates(h))))
                            for h in HOSTS]

        def nothing_copied(host):
            return lambda: expect(not os.path.exists(lab.host_dir(host, "opt")),
                                  "%s: something was copied before the refusal" % host)

        lock_holder = {}

        def hold_lock(host):
            def hold():
                path = lab.host_dir(host, "templates", ".qrw5-setup.lock")
                fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
                fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                lock_holder[host] = fd
            return hold

        def release_lock():
            for fd in lock_holder.values():
                os.close(fd)
            lock_holder.clear()

        # (label, kit, extra args, before, {host: "changed"|"ok"|"failed"}, reason pattern, after)
        table = [
            ("first run", kit, (), None, {h: "changed" for h in HOSTS}, None, installed(TREE)),
            ("second run", kit, (), None, {h: "ok" for h in HOSTS}, None, installed(TREE)),
            ("check mode, newer kit", newer, ("--check", "--diff"), None, {h: "changed" for h in HOSTS}, None,
             installed(TREE)),
            ("the real run after it", newer, (), None, {h: "changed" for h in HOSTS}, None, installed(NEWER)),
            ("damaged kit", damaged, (), None, {h: "failed" for h in HOSTS},
             r"qrw5-setup \S+ \(status 2\): .*qrw5\.efd: .+", installed(NEWER)),
            ("renamed kit", renamed, (), None, {h: "changed" for h in HOSTS}, None,
             installed(dict(NEWER, **{"new.cfg": b"n\n"}))),
            ("busy directory", renamed, (), hold_lock("host2"), {"host1": "ok", "host2": "failed", "host3": "ok"},
             r"qrw5-setup \S+ \(status 2\): .+: .+", None),
        ]
        for label, use_kit, extra, before, expected, reason, after in table:
            if before:
                before()
            try:
                recap, last, out = lab.play(lab.inventory(use_kit), *extra)
            finally:
                release_lock()
            print("%s: %s" % (label, recap))
            for host, what in expected.items():
                got = "failed" if recap[host]["failed"] else "changed" if recap[host]["changed"] else "ok"
                expect(got == what, "%s: %s is %s, not %s\n%s" % (label, host, got, what, out[-3000:]))
                if what == "failed" and reason:
                    msg = last[host].get("msg", "")
                    expect(re.match(reason, msg) is not None, "%s: %s: the reason %r" % (label, host, msg))
            if "--diff" in extra:
                expect("+replace a.cfg" in out, "%s: the plan is not the diff:\n%s" % (label, out[-3000:]))
            if after:
                after()

        # A missing variable: host3 is refused before anything reaches it.
        shutil.rmtree(lab.host_dir("host3"))
        recap, last, out = lab.play(lab.inventory(kit, without={"host3": "qrw5_templates_dir"}))
        print("missing variable: %s" % recap)
        expect(recap["host3"]["failed"] == 1, "missing variable: host3 did not fail: %r" % recap["host3"])
        expect("qrw5_templates_dir" in out, "missing variable: not named:\n%s" % out[-3000:])
        nothing_copied("host3")()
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
