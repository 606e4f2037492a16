#!/bin/sh
# A stand-in of the platform's HLSL compiler for the bytecode recipe's test. Called as
#   stand-in-fxc.sh /nologo /T <profile> /E <entry> /I <dir> /Fo <object> <file.hlsl>
# it checks that the profile is cs_5_0, the include directory holds the shared headers and
# the file defines the entry, and writes known bytes for the entry to <object>:
# "DXBC", the entry's name, a NUL, the profile, a NUL, then every byte value 0 to 255.
# Like the platform's compiler it would read a path that starts with `/` or `-` as a
# switch: it refuses one where a path is meant.
set -eu
fail() { echo "stand-in-fxc: $*" >&2; exit 1; }
path() {
  case "$1" in
    /* | -*) fail "path '$1' (after $2) would be read as a switch" ;;
  esac
}
profile= entry= include= object= input=
while [ $# -gt 0 ]; do
  case "$1" in
    /nologo) ;;
    /T) profile=$2; shift ;;
    /E) entry=$2; shift ;;
    /I) path "$2" /I; include=$2; shift ;;
    /Fo) path "$2" /Fo; object=$2; shift ;;
    /* | -*) fail "unknown switch '$1' (a path there would be read as a switch)" ;;
    *) input=$1 ;;
  esac
  shift
done
[ "$profile" = cs_5_0 ] || fail "profile '$profile', expected cs_5_0"
[ -f "$include/TapeloomWindowsPrelude.h" ] || fail "include directory '$include' lacks the shared headers"
[ -n "$object" ] || fail "no /Fo"
grep -q "^TL_ENTRY($entry)" "$input" || fail "'$input' has no entry '$entry'"
{
  printf 'DXBC%s\000%s\000' "$entry" "$profile"
  i=0
  while [ $i -lt 256 ]; do
    printf "\\$(printf %03o $i)"
    i=$((i + 1))
  done
} >"$object"
