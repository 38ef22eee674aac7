#!/bin/sh
# run_under_wine.sh <program.exe> [arguments...]
#
# Runs one test program of the Windows build under Wine, in a Wine prefix of
# its own that is made for this run and removed after it, and stops that
# prefix's wineserver (and with it anything the program left running) at
# the end. Exits with the program's status; 77 (skipped) when the Windows
# build has not been built.
set -u
exe=$1
shift
if [ ! -f "$exe" ]; then
  echo "$exe is not built: run 'make windows' first" >&2
  exit 77
fi
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/talmora-wine.XXXXXX") || exit 1
export WINEPREFIX
# No debug channels, no dialog boxes for crashes, no Mono or Gecko installs.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
stop() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  rm -rf "$WINEPREFIX"
  # A server that was already going when -k came writes its registry files
  # on its way out; -w then waits for that one too.
  wineserver -w 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap stop EXIT
trap 'exit 130' INT TERM HUP
# The prefix is made first and quietly: its set-up talks of the 32-bit side
# that the 64-bit programs do not need.
wine wineboot --init >/dev/null 2>&1
# In the background, so that a time-out's signal ends the wait at once and
# the trap stops the prefix, the program with it.
wine "$exe" "$@" &
wait $!
