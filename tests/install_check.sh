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
unset LD_LIBRARY_PATH
# Each binary takes the runtime library from the prefix, and names no folder
# of the build.
for f in bin/quillmar bin/notesctl; do
  lib=$(ldd "$prefix/$f" | awk '$1 ~ /^libnotesrt[.]so/ {print $3}')
  if [ "$(realpath -e "$lib")" != "$(realpath -e "$prefix/lib/libnotesrt.so.1")" ]; then
    echo "$f loads the runtime library from '$lib'" >&2
    exit 1
  fi
  if command -v readelf >/dev/null && readelf -d "$prefix/$f" | grep -qF "$build"; then
    echo "$f names the build folder $build" >&2
    exit 1
  fi
done
export NOTESRT_DATA="$prefix/data"
"$prefix/bin/notesctl" init --user "CN=Install Check" --date-order mdy --date-separator / >/dev/null
"$prefix/bin/quillmar" -v > "$prefix/version.txt"
printf '\nThis is version 1.0 of %s.\n\n' "$prefix/bin/quillmar" | cmp - "$prefix/version.txt"
"$prefix/bin/notesctl" create log.nsf --log
"$prefix/bin/quillmar" local log.nsf
grep -q "No documents found in view Miscellaneous Events!" "$NOTESRT_DATA/events.log"
for command in init settings server create import show generate tell tasks events; do
  [ -n "$("$prefix/bin/notesctl" "$command" --help)" ] ||
    { echo "installed notesctl $command --help printed nothing" >&2; exit 1; }
done
echo "installed binaries run from $prefix"
