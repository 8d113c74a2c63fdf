#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed binaries from
# there, with the build folder out of reach: they must find the runtime
# library beside them, in ../lib.
set -euo pipefail
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/quillmar bin/notesctl; do
  [ -x "$prefix/$f" ] || { echo "missing $f" >&2; exit 1; }
done
ls "$prefix"/lib/libnotesrt.so* >/dev/null
export NOTESRT_DATA="$prefix/data"
"$prefix/bin/notesctl" init --user "CN=Install Check" --date-order mdy --date-separator / >/dev/null
"$prefix/bin/quillmar" -v > "$prefix/version.txt"
printf '\nThis is version 1.0 of %s.\n\n' "$prefix/bin/quillmar" | cmp - "$prefix/version.txt"
"$prefix/bin/notesctl" create log.nsf --log
"$prefix/bin/quillmar" local log.nsf
grep -q "No documents found in view Miscellaneous Events!" "$NOTESRT_DATA/events.log"
echo "installed binaries run from $prefix"
