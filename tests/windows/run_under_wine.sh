#!/bin/sh
# run_under_wine.sh [--xvfb] <program.exe> [arguments...]
#
# Runs one test program of the Windows build under Wine, in a Wine prefix of
# its own that is made for this run and removed after it, and stops that
# prefix's wineserver (and with it anything the program left running) at
# the end. With --xvfb (or TALMORA_WINE_XVFB=1 in the environment), Wine
# draws on an Xvfb of its own (1280x1024), which is ended by its pid after
# the wineserver; without, there is no display. Exits with the program's
# status; 77 (skipped) when the Windows build has not been built or Xvfb is
# missing.
set -u
xvfb=${TALMORA_WINE_XVFB:-}
[ "$xvfb" = 1 ] || xvfb=
if [ "${1:-}" = "--xvfb" ]; then
  xvfb=1
  shift
fi
exe=$1
shift
if [ ! -f "$exe" ]; then
  echo "$exe is not built: run 'make windows' first" >&2
  exit 77
fi
if [ -n "$xvfb" ] && ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is missing: run scripts/bootstrap --test" >&2
  exit 77
fi
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/talmora-wine.XXXXXX") || exit 1
export WINEPREFIX
# No debug channels, no dialog boxes for crashes, no Mono or Gecko installs.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
xpid=
stop() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  rm -rf "$WINEPREFIX"
  # A server that was already going when -k came writes its registry files
  # on its way out; -w then waits for that one too.
  wineserver -w 2>/dev/null
  rm -rf "$WINEPREFIX"
  rm -f "$WINEPREFIX.display"
  if [ -n "$xpid" ]; then
    kill "$xpid" 2>/dev/null
    wait "$xpid" 2>/dev/null
  fi
}
trap stop EXIT
if [ -n "$xvfb" ]; then
  # Xvfb picks a free display and writes its number to the file.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WINEPREFIX.display" >/dev/null 2>&1 &
  xpid=$!
  n=0
  while [ ! -s "$WINEPREFIX.display" ] && [ $n -lt 300 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  disp=$(cat "$WINEPREFIX.display" 2>/dev/null)
  rm -f "$WINEPREFIX.display"
  if [ -z "$disp" ]; then
    echo "Xvfb did not come up" >&2
    exit 1
  fi
  export DISPLAY=":$disp"
fi
trap 'exit 130' INT TERM HUP
# The prefix is made first and quietly: its set-up talks of the 32-bit side
# that the 64-bit programs do not need.
wine wineboot --init >/dev/null 2>&1
# In the background, so that a time-out's signal ends the wait at once and
# the trap stops the prefix, the program with it.
wine "$exe" "$@" &
wait $!
