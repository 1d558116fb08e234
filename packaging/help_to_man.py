#!/usr/bin/env python3
"""Makes a program's manual page from its own --help and --version, so that
the page says what the program says and an option added to the help text is
in the page with nobody writing it twice.

  help_to_man.py --program PATH --summary TEXT [--extra FILE] --output PAGE.1.gz

The help is read in the C locale (English). Its layout, as both programs
write it:

  - a usage paragraph first ("Usage: prog ..." with indented continuation
    lines, or "usage:" and one line per form, each starting with the
    program's name): the SYNOPSIS;
  - paragraphs of prose: the DESCRIPTION;
  - lists: a term (an option, a command, a status) at one indentation and
    its text starting at a deeper column, which the continuation lines keep;
    the term may fill the column, its text then starting on the next line;
  - a line of its own ending with ":" heads the list under it.

--extra appends troff sections written by hand (FILES, SEE ALSO). The page
is compressed with no name or time in the gzip header, so that the same help
makes the same bytes; its date is SOURCE_DATE_EPOCH's month when that is set.
"""

import argparse
import gzip
import os
import re
import subprocess
import sys
import time


def run(program, option):
    env = dict(os.environ)
    env["LC_ALL"] = "C"
    env.pop("LANGUAGE", None)
    done = subprocess.run([program, option], capture_output=True, text=True, env=env, timeout=60)
    if done.returncode != 0:
        sys.exit("%s %s: status %d\n%s" % (program, option, done.returncode, done.stderr))
    return done.stdout


def escape(text):
    """Plain text as troff: backslashes and minus signs escaped, and no line
    that troff would take for a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.M)


def indentation(line):
    return len(line) - len(line.lstrip(" "))


def paragraphs(lines):
    block = []
    for line in lines:
        if line.strip():
            block.append(line.rstrip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def synopsis(block, name):
    """The usage forms, one per line of the page."""
    first = re.sub(r"^\s*usage:\s*", "", block[0], flags=re.I)
    forms = [first] if first else []
    for line in block[1:]:
        text = line.strip()
        if text.split(" ", 1)[0] == name or not forms:
            forms.append(text)
        else:
            forms[-1] += " " + text
    out = []
    for form in forms:
        words = form.split(" ", 1)
        out.append(".B %s" % escape(words[0]))
        if len(words) > 1:
            out.append(escape(words[1]))
        out.append(".br")
    return out[:-1]


def is_list(block):
    levels = {indentation(line) for line in block}
    return len(levels) > 1 or min(levels) > 0


def list_entries(block):
    """(term, text) pairs of a list paragraph."""
    term_at = min(indentation(line) for line in block)
    deeper = [indentation(line) for line in block if indentation(line) > term_at]
    text_at = min(deeper) if deeper else None
    entries = []
    for line in block:
        if indentation(line) > term_at and entries:
            entries[-1][1].append(line.strip())
            continue
        if text_at is not None and len(line) > text_at and line[text_at - 1] == " " and line[text_at] != " ":
            term, text = line[:text_at].strip(), line[text_at:].strip()
            if " " not in text and not line[:text_at].endswith("  "):
                # "--keep-history N" that reaches the column by one space:
                # an option's argument, its text on the lines below.
                term, text = line.strip(), ""
        else:
            # A list of one-line entries: the term ends at the first gap.
            parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
            term, text = parts[0], parts[1] if len(parts) > 1 else ""
        entries.append((term, [text] if text else []))
    return entries


def page(name, summary, help_text, version, extra):
    date = time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH", time.time())))
    out = ['.TH "%s" 1 "%s" "%s" "User Commands"' % (name.upper(), time.strftime("%B %Y", date),
                                                     escape(version.strip()))]
    out += [".SH NAME", "%s \\- %s" % (escape(name), escape(summary))]
    blocks = list(paragraphs(help_text.splitlines()))
    if blocks and re.match(r"\s*usage:", blocks[0][0], re.I):
        out += [".SH SYNOPSIS"] + synopsis(blocks.pop(0), name)
    out.append(".SH DESCRIPTION")
    for block in blocks:
        if indentation(block[0]) == 0 and block[0].endswith(":") and len(block) > 1:
            out += [".SS %s" % escape(block[0][:-1])]
            block = block[1:]
        if not is_list(block):
            out += [".PP", escape(" ".join(line.strip() for line in block))]
            continue
        for term, text in list_entries(block):
            out += [".TP", "\\fB%s\\fR" % escape(term)]
            if text:
                out.append(escape(" ".join(text)))
    if extra:
        with open(extra, encoding="utf-8") as f:
            out.append(f.read().rstrip("\n"))
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--extra")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    name = os.path.basename(args.program)
    text = page(name, args.summary, run(args.program, "--help"), run(args.program, "--version"), args.extra)
    partial = args.output + ".part"
    with open(partial, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as f:
            f.write(text.encode("utf-8"))
    os.replace(partial, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
