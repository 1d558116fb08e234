#!/usr/bin/env python3
"""The programs as a user gets them: installed with cmake --install under a
prefix of this run's own, or (--deb) in the Debian package that cpack makes
of the same install rules, unpacked with dpkg-deb. Checks, in that tree:

  - exactly the expected files, nothing more (the demo kit, test helpers,
    libraries and headers stay out); for the package, its listing too, and
    binaries without symbol tables or debug sections;
  - both programs answer --version;
  - each manual page names every option and command its program's --help
    lists;
  - on a display (run it under with_xvfb.py), the installed wizard finds its
    module where the installation put it and shows its window; with the
    module gone, its one line names the module and the directories it was
    looked for in.

  installed_tree_test.py --build DIR --bindir bin --moduledir libexec/qrw5-setup
                         --mandir share/man [--no-man-pages] [--deb] [--cmake CMAKE]
                         [--cpack CPACK]

Status 0 when every check passed; 1 with the failures listed; 77 (skipped,
saying why) for --deb where dpkg-deb is missing."""

import argparse
import glob
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MODULE = "qrw5-setup-gtk.so"
PROGRAMS = ("qrw5-setup", "kitpack")
SKIPPED = 77
T_WINDOW = 60


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAILED: %s" % what, flush=True)
        return condition


def run(argv, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    kwargs.setdefault("timeout", 300)
    return subprocess.run([str(a) for a in argv], **kwargs)


def english():
    env = dict(os.environ)
    env.update(LC_ALL="C", LANGUAGE="")
    return env


def tree_files(root):
    """Every file and link below root, relative to it."""
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def install_with_cmake(args, work):
    prefix = os.path.join(work, "prefix")
    done = run([args.cmake, "--install", args.build, "--prefix", prefix])
    if done.returncode != 0:
        sys.exit("cmake --install failed:\n%s%s" % (done.stdout, done.stderr))
    return prefix


def install_from_deb(args, work, expected, checks):
    if not shutil.which("dpkg-deb"):
        print("skipped: dpkg-deb is missing (Debian package dpkg)", flush=True)
        sys.exit(SKIPPED)
    packages = os.path.join(work, "packages")
    done = run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"),
                "-B", packages], timeout=600)
    if done.returncode != 0:
        sys.exit("cpack -G DEB failed:\n%s%s" % (done.stdout, done.stderr))
    debs = glob.glob(os.path.join(packages, "*.deb"))
    if len(debs) != 1:
        sys.exit("cpack made %r, not one .deb" % debs)
    deb = debs[0]
    print("package: %s" % os.path.basename(deb), flush=True)

    listing = run(["dpkg-deb", "-c", deb])
    checks.expect(listing.returncode == 0, "dpkg-deb -c: %s" % listing.stderr)
    listed = set()
    for line in listing.stdout.splitlines():
        # drwxr-xr-x root/root 0 2024-01-01 00:00 ./usr/bin/
        path = line.split(None, 5)[-1].split(" -> ")[0]
        if not path.endswith("/"):
            listed.add(os.path.normpath(path.lstrip(".")).lstrip("/"))
    wanted = {os.path.join("usr", path) for path in expected}
    checks.expect(listed == wanted, "the package holds %s, not %s"
                  % (sorted(listed), sorted(wanted)))
    fields = run(["dpkg-deb", "-f", deb, "Package", "Maintainer", "Depends", "Description"]).stdout
    print(fields, flush=True)
    for field in ("Package: qrw5-setup", "Maintainer: ", "Description: "):
        checks.expect(field in fields, "the package's control names %r" % field)
    depends = re.search(r"^Depends: (.*)$", fields, re.M)
    depends = depends.group(1) if depends else ""
    for package in ("libgtk2.0-0", "zlib1g", "libc6"):
        checks.expect(re.search(r"(^|, )%s\b" % re.escape(package), depends),
                      "the package depends on %s: %r" % (package, depends))

    unpacked = os.path.join(work, "unpacked")
    done = run(["dpkg-deb", "-x", deb, unpacked])
    if done.returncode != 0:
        sys.exit("dpkg-deb -x failed: %s" % done.stderr)
    prefix = os.path.join(unpacked, "usr")
    for path in expected:
        if path.endswith(".gz"):
            continue
        sections = run(["readelf", "-S", "-W", os.path.join(prefix, path)]).stdout
        checks.expect(".dynsym" in sections, "%s is an ELF file with its dynamic symbols" % path)
        for section in (".symtab", ".debug_info"):
            checks.expect(section not in sections, "%s is stripped (no %s)" % (path, section))
    return prefix


def options_of(program, help_text):
    """What a manual page must name: every option the help text shows, and
    the words of its usage lines that are commands (usecwd, create...)."""
    words = set(re.findall(r"(?:^|[\s\[(,])(--?[A-Za-z][A-Za-z0-9-]*)", help_text, re.M))
    words |= set(re.findall(r"\[([a-z]+)\]", help_text))
    words |= set(re.findall(r"^\s*%s ([a-z]+)" % re.escape(program), help_text, re.M))
    return words


def page_text(path):
    """The words of a manual page, its troff escapes taken out."""
    with gzip.open(path, "rt", encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", text)
    return text.replace("\\-", "-").replace("\\(aq", "'").replace("\\&", "").replace("\\e", "\\")


def check_programs(prefix, args, checks):
    bindir = os.path.join(prefix, args.bindir)
    for program in PROGRAMS:
        done = run([os.path.join(bindir, program), "--version"], env=english())
        checks.expect(done.returncode == 0 and re.fullmatch(r"%s \S+\n" % program, done.stdout),
                      "%s --version: %d %r %r" % (program, done.returncode, done.stdout, done.stderr))
        if args.no_man_pages:
            continue
        page = os.path.join(prefix, args.mandir, "man1", program + ".1.gz")
        if not checks.expect(os.path.isfile(page), "%s is installed" % page):
            continue
        text = page_text(page)
        checks.expect(re.search(r'^\.TH "?%s"? "?1"?' % re.escape(program.upper()), text, re.M | re.I),
                      "%s is the page of %s(1)" % (page, program))
        help_text = run([os.path.join(bindir, program), "--help"], env=english()).stdout
        options = options_of(program, help_text)
        checks.expect({"--help", "--version"} <= options, "%s --help lists its options: %r" % (program, help_text))
        missing = sorted(option for option in options
                         if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), text))
        checks.expect(not missing, "the page of %s lacks %s" % (program, missing))


def wizard_env(work):
    env = dict(os.environ)
    for name in ("home", "tmp"):
        os.makedirs(os.path.join(work, name), exist_ok=True)
    env.update(HOME=os.path.join(work, "home"), TMPDIR=os.path.join(work, "tmp"),
               LC_ALL="C.UTF-8", NO_AT_BRIDGE="1")
    return env


def wizard_window(pid):
    done = run(["xdotool", "search", "--onlyvisible", "--pid", pid], timeout=30)
    return done.stdout.split()


def check_window(prefix, args, work, checks):
    program = os.path.join(prefix, args.bindir, "qrw5-setup")
    kitdir = os.path.join(work, "kit")
    source = os.path.join(work, "templates")
    os.makedirs(kitdir)
    os.makedirs(source)
    with open(os.path.join(source, "a.cfg"), "w") as f:
        f.write("a\n")
    done = run([os.path.join(prefix, args.bindir, "kitpack"), "create", os.path.join(kitdir, "qrw5.efd"), source])
    if not checks.expect(done.returncode == 0, "the installed kitpack makes a kit: %s" % done.stderr):
        return
    env = wizard_env(work)

    # usecwd: the kit is in the working directory, not beside the program.
    wizard = subprocess.Popen([program, "usecwd", "-Len"], cwd=kitdir, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    shown = []
    deadline = time.monotonic() + T_WINDOW
    while not shown and wizard.poll() is None and time.monotonic() < deadline:
        time.sleep(0.2)
        shown = wizard_window(wizard.pid)
    if wizard.poll() is None:
        wizard.send_signal(signal.SIGTERM)
    try:
        out, err = wizard.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        wizard.kill()
        out, err = wizard.communicate()
    checks.expect(shown, "the installed wizard shows its window (status %s, %r)" % (wizard.returncode, err))
    checks.expect(wizard.returncode == 3, "the wizard ends with status 3 on SIGTERM: %s %r"
                  % (wizard.returncode, err))

    # Without its module the wizard says which file it looked for, and where.
    os.remove(os.path.join(prefix, args.moduledir, MODULE))
    done = run([program, "usecwd", "-Len"], cwd=kitdir, env=env, timeout=60)
    looked = "%s, %s" % (os.path.realpath(os.path.join(prefix, args.bindir)),
                         os.path.realpath(os.path.join(prefix, args.moduledir)))
    checks.expect(done.returncode == 2, "status without the module: %d" % done.returncode)
    checks.expect(done.stderr.count("\n") == 1 and MODULE in done.stderr and "(looked in: %s)" % looked in done.stderr,
                  "the line without the module names it and %s: %r" % (looked, done.stderr))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--bindir", required=True)
    parser.add_argument("--moduledir", required=True)
    parser.add_argument("--mandir", required=True)
    parser.add_argument("--no-man-pages", action="store_true")
    parser.add_argument("--deb", action="store_true")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    args = parser.parse_args()

    expected = {os.path.join(args.bindir, p) for p in PROGRAMS}
    expected.add(os.path.join(args.moduledir, MODULE))
    if not args.no_man_pages:
        expected |= {os.path.join(args.mandir, "man1", p + ".1.gz") for p in PROGRAMS}

    checks = Checks()
    work = tempfile.mkdtemp(prefix="qrw5-installed-")
    try:
        if args.deb:
            prefix = install_from_deb(args, work, expected, checks)
        else:
            prefix = install_with_cmake(args, work)
        installed = tree_files(prefix)
        print("installed:\n  " + "\n  ".join(sorted(installed)), flush=True)
        checks.expect(installed == expected, "the tree holds %s, not %s" % (sorted(installed), sorted(expected)))
        check_programs(prefix, args, checks)
        if os.environ.get("DISPLAY"):
            check_window(prefix, args, work, checks)
        else:
            checks.expect(False, "no DISPLAY: run this under tests/support/with_xvfb.py")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if checks.failures:
        print("%d check(s) failed" % len(checks.failures), flush=True)
        return 1
    print("every check passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
