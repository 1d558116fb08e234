#!/usr/bin/env bash
# Runs one libFuzzer target of the fuzz build on a copy of its seed corpus.
#
#   scripts/fuzz.sh TARGET [SECONDS] [LIBFUZZER_OPTION]...
#   scripts/fuzz.sh fuzz_kit_reader 180
#
# libFuzzer writes every new input it finds into the corpus directory it is
# given, and the seeds in the tree are to stay as they are: the fuzzer gets a
# copy in a temporary directory, which is removed when the run ends, however
# it ends (a failure, Ctrl-C, SIGTERM, SIGHUP). TMPDIR points into it as well,
# so nothing the target leaves there outlives the run. A crash, leak or
# timeout input is kept in $BUILD_DIR/fuzz-artifacts/ (BUILD_DIR: build-fuzz,
# made with -DQRW5_FUZZ=ON, see README), out of the source tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz.sh TARGET [SECONDS] [LIBFUZZER_OPTION]..." >&2
  exit 2
fi
target=$1
seconds=${2:-180}
shift
[ $# -gt 0 ] && shift
case "$target" in
  fuzz_kit_reader) corpus=tests/install/corpus ;;
  fuzz_journal_reader) corpus=tests/install/journal_corpus ;;
  fuzz_record_reader) corpus=tests/install/record_corpus ;;
  fuzz_generation_reader) corpus=tests/install/generation_corpus ;;
  fuzz_config_reader) corpus=tests/starter/corpus ;;
  *)
    echo "scripts/fuzz.sh: unknown target '$target'" >&2
    exit 2
    ;;
esac
build=${BUILD_DIR:-$root/build-fuzz}
program=$build/$target
if [ ! -x "$program" ]; then
  echo "scripts/fuzz.sh: not built: $program" >&2
  exit 2
fi
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

work=$(mktemp -d "${TMPDIR:-/tmp}/qrw5-fuzz.XXXXXX")
child=
cleanup() {
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# The fuzzer runs in the background so that a signal to this script is
# handled at once (bash runs a trap only between foreground commands), and
# it is asked to stop before its directory goes.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

mkdir "$work/corpus" "$work/tmp"
cp -R "$root/$corpus/." "$work/corpus/"
TMPDIR=$work/tmp "$program" -max_total_time="$seconds" -artifact_prefix="$artifacts/$target-" "$@" \
  "$work/corpus" &
child=$!
status=0
wait "$child" || status=$?
child=
exit "$status"
