#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands there: the
# layout, stripped binaries (unless the build is a debugging one), the
# pkg-config file and header that a program linking the runtime library needs,
# manual pages that render without a warning, and the bash completion. Then
# runs the installed binaries with the build folder out of reach: they must
# find the runtime library where it was installed.
set -euo pipefail
# Under pipefail a `readelf | grep -q` fails now and then: grep leaves at its
# first match and readelf dies writing the rest. The greps below read all.
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "$*" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(cache CMAKE_INSTALL_LIBDIR)
libdir=${libdir:-lib}
for f in bin/quillmar bin/notesctl bin/quillmar-report; do
  [ -x "$prefix/$f" ] || fail "missing $f"
done
for f in "$libdir/libnotesrt.so.1" "$libdir/libnotesrt.so" "$libdir/pkgconfig/notesrt.pc" \
  include/notesapi/notesapi.h include/notesrt/admin.h include/notesrt/status.h \
  share/man/man1/quillmar.1.gz share/man/man1/notesctl.1.gz share/man/man1/quillmar-report.1.gz \
  share/bash-completion/completions/notesctl share/bash-completion/completions/quillmar-report \
  share/bash-completion/completions/quillmar \
  share/doc/quillmar/README.md share/doc/quillmar/LICENSE share/doc/quillmar/copyright \
  share/doc/quillmar/changelog.gz \
  share/doc/libnotesrt1/copyright share/doc/libnotesrt1/changelog.gz \
  share/doc/libnotesrt-dev/copyright share/doc/libnotesrt-dev/changelog.gz \
  share/doc/quillmar/docs/command-line.md share/doc/quillmar/docs/notesctl.md \
  share/doc/quillmar/docs/quillmar-report.md; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
[ -z "$(find "$prefix" -path "$prefix/$libdir/debug*")" ] || fail "the debug symbols are installed by default"
# Each component is a Debian package of its own: the runtime holds the
# library under its soname, the development files the rest of what building
# against it takes, the programs everything else.
component_files() {
  local dir="$prefix/component-$1"
  cmake --install "$build" --prefix "$dir" --component "$1" >/dev/null
  (cd "$dir" && find . ! -type d | sed 's|^[.]/||' | sort | tr '\n' ' ')
  rm -rf "$dir"
}
expected="$libdir/libnotesrt.so.1 $libdir/libnotesrt.so.1.0 share/doc/libnotesrt1/changelog.gz share/doc/libnotesrt1/copyright "
[ "$(component_files runtime)" = "$expected" ] || fail "the runtime component holds: $(component_files runtime)"
expected="include/notesapi/notesapi.h include/notesrt/admin.h include/notesrt/status.h $libdir/libnotesrt.so $libdir/pkgconfig/notesrt.pc share/doc/libnotesrt-dev/changelog.gz share/doc/libnotesrt-dev/copyright "
[ "$(component_files development)" = "$expected" ] || fail "the development component holds: $(component_files development)"
programs=$(component_files programs)
[[ "$programs" == "bin/notesctl bin/quillmar bin/quillmar-report share/"* && "$programs" != *" $libdir/"* && "$programs" != *include/* ]] ||
  fail "the programs component holds: $programs"
# The library's soname is its major version.
readelf -d "$prefix/$libdir/libnotesrt.so.1" | grep 'SONAME.*\[libnotesrt[.]so[.]1\]' >/dev/null ||
  fail "libnotesrt.so.1 has no soname libnotesrt.so.1"

sanitized=$(cache QUILLMAR_SANITIZE)
build_type=$(cache CMAKE_BUILD_TYPE)
if [ "$sanitized" != ON ] && [[ "$build_type" != *Debug* ]]; then
  for f in bin/quillmar bin/notesctl bin/quillmar-report "$libdir/libnotesrt.so.1"; do
    if readelf -S "$prefix/$f" | grep -E '[.](symtab|debug_info)' >/dev/null; then
      fail "$f is not stripped"
    fi
  done
  # A build with debug information (RelWithDebInfo) keeps it apart; Release
  # has none to keep.
  for f in quillmar notesctl quillmar-report libnotesrt.so.1.0; do
    if readelf -S "$build/$f" | grep '[.]debug_info' >/dev/null; then
      readelf -S "$build/debug/$f.debug" 2>/dev/null | grep '[.]debug_info' >/dev/null ||
        fail "the debug symbols of $f are not kept in $build/debug"
    fi
  done
fi

# Every page is compressed and renders without a warning.
for page in "$prefix"/share/man/man*/*; do
  [[ "$page" == *.gz ]] || fail "$page is not compressed"
  warnings=$(gzip -dc "$page" | groff -ww -man -Tutf8 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
  [ "$(gzip -dc "$page" | groff -man -Tutf8 2>/dev/null | wc -l)" -gt 20 ] || fail "$page renders almost nothing"
done

# With the build folder on the PATH, as the README's walk-through puts it,
# man finds the pages the build made.
for program in quillmar notesctl quillmar-report; do
  found=$(cd / && PATH="$build:$PATH" MANPATH= man -w "$program" 2>/dev/null) || found=""
  [ "$found" = "$build/man/man1/$program.1" ] ||
    fail "man $program with $build on the PATH finds \"$found\", not $build/man/man1/$program.1"
done

# The completions load in bash and complete commands, options and values.
# complete_words COMMAND WORD... completes the last word of COMMAND WORD...
complete_words() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    "$(complete -p "$1" | sed "s/.*-F \([^ ]*\) .*/\1/")"
    printf "%s\n" "${COMPREPLY[@]}"' complete "$prefix/share/bash-completion/completions/$1" "$@"
}
expect_completion() {
  local want="$1"
  shift
  [ "$(complete_words "$@")" = "$want" ] || fail "'$*' does not complete to '$want' but to '$(complete_words "$@")'"
}
# The commands come from the installed programs' own tables (--list-commands).
PATH="$prefix/bin:$PATH" expect_completion show notesctl sh
expect_completion --json notesctl tasks --j
expect_completion dmy notesctl init --date-order d
expect_completion --date-order notesctl import log.nsf --date-o
expect_completion iso notesctl import log.nsf --console --date-order i
expect_completion --skip-bad notesctl import log.nsf --console --sk
PATH="$prefix/bin:$PATH" expect_completion trend quillmar-report tr
PATH="$prefix/bin:$PATH" expect_completion forget quillmar-report fo
PATH="$prefix/bin:$PATH" expect_completion tasks notesctl help tas
expect_completion --since quillmar-report trend reports.nsf --si
expect_completion json quillmar-report diff reports.nsf --format j
expect_completion --output quillmar-report html reports.nsf --o
# The page's file name completes as a file.
(cd "$prefix" && expect_completion share/man/man1/quillmar-report.1.gz quillmar-report html -o share/man/man1/quillmar-r)
unset LD_LIBRARY_PATH
# Each binary takes the runtime library from the prefix, and names no folder
# of the build.
for f in bin/quillmar bin/notesctl bin/quillmar-report; do
  lib=$(ldd "$prefix/$f" | awk '$1 ~ /^libnotesrt[.]so/ {print $3}')
  if [ "$(realpath -e "$lib")" != "$(realpath -e "$prefix/$libdir/libnotesrt.so.1")" ]; then
    fail "$f loads the runtime library from '$lib'"
  fi
  if readelf -d "$prefix/$f" | grep -F "$build" >/dev/null; then
    fail "$f names the build folder $build"
  fi
done
export NOTESRT_DATA="$prefix/data"
"$prefix/bin/notesctl" init --user "CN=Install Check" --date-order mdy --date-separator / >/dev/null
"$prefix/bin/quillmar" -v > "$prefix/version.txt"
printf '\nThis is version 1.0 of %s.\n\n' "$prefix/bin/quillmar" | cmp - "$prefix/version.txt"
"$prefix/bin/notesctl" create log.nsf --log
"$prefix/bin/quillmar" local log.nsf
grep -q "No documents found in view Miscellaneous Events!" "$NOTESRT_DATA/events.log"
# A day's console log, its tally stored, and read back by quillmar-report.
printf '12/22/2026 06:30:15 AM  Opened session for CN=Ann Lee/O=Acme (Release 6.5.4)\n' |
  "$prefix/bin/notesctl" import log.nsf --console -q
"$prefix/bin/notesctl" create reports.nsf
"$prefix/bin/quillmar" local log.nsf -dt -s 12/22/2026 -e 12/22/2026 -f reports.nsf >/dev/null
levels=$("$prefix/bin/quillmar-report" levels reports.nsf --format csv)
[[ "$levels" == *',Release 6.5.4,1,'* ]] || fail "installed quillmar-report levels printed: $levels"
# Database names complete in the data folder, as the programs take them,
# from any working folder; run ids from the databases on the line.
mkdir -p "$prefix/data/archive"
run=$("$prefix/bin/quillmar-report" runs reports.nsf --format csv | sed -n 2p | cut -d, -f1)
(
  cd /
  export PATH="$prefix/bin:$PATH"
  expect_completion reports.nsf quillmar local log.nsf -dt -f rep
  expect_completion log.nsf quillmar local lo
  expect_completion local quillmar loc
  expect_completion -dt quillmar local log.nsf -dt
  expect_completion archive/ quillmar local log.nsf -f arch
  expect_completion reports.nsf quillmar-report clients rep
  expect_completion reports.nsf notesctl show rep
  expect_completion "$run" quillmar-report levels reports.nsf --run "${run:0:3}"
  expect_completion "$run" quillmar-report diff reports.nsf --format csv --to "${run:0:3}"
  expect_completion --not-seen-for quillmar-report clients reports.nsf --not
  expect_completion --yes quillmar-report forget "$run" reports.nsf --y
  expect_completion check quillmar-report che
)
for command in runs levels trend diff clients progress check forget html; do
  usage=$("$prefix/bin/quillmar-report" "$command" --help)
  [[ "$usage" == *"quillmar-report $command"* ]] ||
    fail "installed quillmar-report $command --help does not show its usage"
done
for command in init settings server create import show generate tell tasks events; do
  [ -n "$("$prefix/bin/notesctl" "$command" --help)" ] ||
    fail "installed notesctl $command --help printed nothing"
done

# A program of one's own, built with what pkg-config says, runs against the
# installed library: it reads the installation's user through the runtime.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion notesrt)" = 1.0 ] || fail "pkg-config does not find notesrt 1.0"
cat > "$prefix/user.cc" <<'PROGRAM'
#include <cstdio>
#include <notesapi/notesapi.h>
#include <notesrt/admin.h>
int main(int argc, char** argv) {
  if (StartNotesRuntime(argc, argv) != NOTES_NOERROR) return 1;
  char user[NOTES_USER_NAME_SIZE];
  NotesStatus status = GetUserName(user);
  EndNotesRuntime();
  if (status != NOTES_NOERROR) return 1;
  std::printf("%s in %s\n", user, notesrt::admin::DataDirectory().c_str());
  return 0;
}
PROGRAM
flags=()
[ "$sanitized" = ON ] && flags=(-fsanitize=address,undefined)
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
c++ -std=c++20 "${flags[@]}" -o "$prefix/user" "$prefix/user.cc" $(pkg-config --cflags --libs notesrt) \
  -Wl,-rpath,"$prefix/$libdir"
[ "$("$prefix/user")" = "CN=Install Check in $NOTESRT_DATA" ] || fail "the program built with pkg-config did not run"
echo "installed binaries run from $prefix"
