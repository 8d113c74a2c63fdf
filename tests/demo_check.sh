#!/usr/bin/env bash
# The demo leaves the administrator's installation alone: run twice in a shell
# whose NOTESRT_DATA names a folder holding a database, that folder is the
# same byte for byte and entry for entry afterwards; and the demo removes no
# folder in its own place that it did not make.
#   tests/demo_check.sh BUILD
set -euo pipefail
build="$(realpath "$1")"
source="$(cd "$(dirname "$0")/.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export NOTESRT_DATA="$work/admin"
"$build/notesctl" init --user "CN=Admin" --date-order mdy --date-separator / >/dev/null
"$build/notesctl" generate mine.nsf --documents 20 >/dev/null
snapshot() {
  (cd "$work/admin" && find . -printf '%y %m %s %T@ %p\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
before=$(snapshot)

for run in 1 2; do
  out=$(QUILLMAR_DEMO_BUILD="$build" "$source/scripts/demo")
  grep -qF "(installation: $build/demo-data)" <<<"$out" || {
    echo "run $run: the demo did not use its own folder:" >&2
    echo "$out" >&2
    exit 1
  }
  grep -q "^Release" <<<"$out" || { echo "run $run: no report" >&2; echo "$out" >&2; exit 1; }
done
[ "$NOTESRT_DATA" = "$work/admin" ] || { echo "NOTESRT_DATA changed" >&2; exit 1; }
after=$(snapshot)
if [ "$before" != "$after" ]; then
  echo "the demo changed the administrator's installation:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi

# A folder in the demo's place that the demo did not make stays as it is.
# shellcheck source=../scripts/demo
source "$source/scripts/demo"
mkdir -p "$work/other/demo-data"
echo keep >"$work/other/demo-data/notes.txt"
if demo_data_folder "$work/other" 2>"$work/err"; then
  echo "the demo took over a folder it did not make" >&2
  exit 1
fi
grep -qF "was not made by the demo" "$work/err" || { cat "$work/err" >&2; exit 1; }
[ "$(cat "$work/other/demo-data/notes.txt")" = keep ] || { echo "notes.txt changed" >&2; exit 1; }
mkdir -p "$work/link" && ln -s "$work/admin" "$work/link/demo-data"
if demo_data_folder "$work/link" 2>/dev/null; then
  echo "the demo followed a link in its place" >&2
  exit 1
fi
[ "$(snapshot)" = "$before" ] || { echo "the administrator's installation changed" >&2; exit 1; }
echo "demo check: two runs, the administrator's installation untouched"
