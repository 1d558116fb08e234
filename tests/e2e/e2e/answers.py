"""The --json answers of the program: one JSON object on one line of
standard output, checked against the schema that the README points scripts
to (docs/qrw5-setup.schema.json), whichever case made it. The schema is
checked with python3-jsonschema; without it an answer is only parsed, and
that is said once."""

import json
import os

from .support import CaseFailure, expect

SCHEMA_PATH = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                            "docs", "qrw5-setup.schema.json"))

# The field that tells each mode's answer, and the schema's name for it; an
# answer with none of them is a run's (an install or a refused start).
MODES = (("help", "help"), ("program", "programVersion"), ("dry_run", "dryRun"), ("verify", "verify"),
         ("history", "history"), ("undo", "undo"), ("restore", "restore"))

_schema = None
_told = False


def schema():
    """The schema, checked as one, made once; None without python3-jsonschema."""
    global _schema, _told
    if _schema is None:
        try:
            import jsonschema
        except ImportError:
            if not _told:
                print("    note: python3-jsonschema is missing: answers are parsed, not checked against %s"
                      % SCHEMA_PATH, flush=True)
                _told = True
            return None
        with open(SCHEMA_PATH, "rb") as f:
            _schema = json.loads(f.read().decode("utf-8"))
        jsonschema.validators.validator_for(_schema).check_schema(_schema)
    return _schema


def check_answer(obj):
    """The answer against the whole schema; a failure says what does not fit
    the form of its own mode, and where."""
    whole = schema()
    if whole is None:
        return obj
    import jsonschema
    cls = jsonschema.validators.validator_for(whole)
    if cls(whole).is_valid(obj):
        return obj
    mode = next((name for key, name in MODES if key in obj), "run")
    own = cls({"$ref": "#/$defs/" + mode, "$defs": whole["$defs"]})
    best = jsonschema.exceptions.best_match(own.iter_errors(obj))
    where = "/".join(str(p) for p in best.absolute_path) if best is not None else ""
    raise CaseFailure("the answer does not fit the %s answer of %s: %s at %s\n  answer: %s"
                      % (mode, os.path.basename(SCHEMA_PATH), best.message if best is not None else "?",
                         where or "the top", json.dumps(obj, ensure_ascii=False)[:1500]))


def answer_of(data):
    """Standard output of a --json run (bytes or text): exactly one JSON
    object on one line, as the schema describes it."""
    if isinstance(data, bytes):
        data = data.decode("utf-8")
    expect(data.endswith("\n") and data.count("\n") == 1, "standard output is not one line: %r" % data[:500])
    try:
        obj = json.loads(data)
    except ValueError as e:
        raise CaseFailure("standard output is no JSON (%s): %r" % (e, data[:500]))
    expect(isinstance(obj, dict), "not an object: %r" % obj)
    return check_answer(obj)


def read_answer(run):
    """The answer a finished run wrote on its standard output."""
    with open(run.stdout_path, "rb") as f:
        return answer_of(f.read())
