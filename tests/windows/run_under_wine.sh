#!/bin/sh
# run_under_wine.sh <program.exe> [arguments...]
#
# Runs one test program of the Windows build under Wine, in a Wine prefix of
# its own that is made for this run and removed after it, and stops that
# prefix's wineserver (and with it anything the program left running) at
# the end; with TALMORA_WINE_XVFB=1 under an X server of its own, stopped
# with it. Exits with the program's status; 77 (skipped) when the Windows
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
# TALMORA_WINE_XVFB=1: a private X server for Wine's desktop (windows, the
# notification area), on the first free display number.
xvfb_pid=
if [ "${TALMORA_WINE_XVFB:-}" = 1 ]; then
  if ! command -v Xvfb >/dev/null; then
    rm -rf "$WINEPREFIX"
    echo "Xvfb is missing: run scripts/bootstrap --test" >&2
    exit 77
  fi
  Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >"$WINEPREFIX.display" 2>/dev/null &
  xvfb_pid=$!
  n=0
  while [ ! -s "$WINEPREFIX.display" ] && [ $n -lt 300 ] && kill -0 "$xvfb_pid" 2>/dev/null; do
    sleep 0.1
    n=$((n + 1))
  done
  DISPLAY=:$(head -n 1 "$WINEPREFIX.display")
  rm -f "$WINEPREFIX.display"
  if [ "$DISPLAY" = : ]; then
    kill "$xvfb_pid" 2>/dev/null
    rm -rf "$WINEPREFIX"
    echo "Xvfb did not start" >&2
    exit 1
  fi
fi
stop() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  rm -rf "$WINEPREFIX"
  # A server that was already going when -k came writes its registry files
  # on its way out; -w then waits for that one too.
  wineserver -w 2>/dev/null
  rm -rf "$WINEPREFIX"
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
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
