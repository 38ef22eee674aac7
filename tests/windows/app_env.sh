#!/bin/sh
# app_env.sh <locale> <program.exe> [arguments...]
#
# Runs a test program of the Windows build under Wine (run_under_wine.sh) as
# a user of the given locale, such as en_US.UTF-8 or ru_RU.UTF-8: Wine
# reports an interface language only when the machine has its locale, so a
# missing one is made with localedef into a folder of this run's own
# (LOCPATH) and removed afterwards. The program learns what to expect from
# TALMORA_EXPECT_UI_LANG ("ru" or "en") and the machine's IPv4 addresses from
# TALMORA_HOST_IPV4; TALMORA_WINE_STUBS tells it that the Wine prefix is
# its own, so it may put stubs in the place of system programs.
set -u
want=$1
shift
here=$(dirname "$0")
case $want in
  ru_*|uk_*|be_*|kk_*) TALMORA_EXPECT_UI_LANG=ru ;;
  *) TALMORA_EXPECT_UI_LANG=en ;;
esac
loc=$(mktemp -d "${TMPDIR:-/tmp}/talmora-locale.XXXXXX") || exit 1
trap 'rm -rf "$loc"' EXIT
trap 'exit 130' INT TERM HUP
norm=$(printf '%s' "$want" | sed 's/UTF-8$/utf8/')
if ! locale -a 2>/dev/null | grep -qx "$norm"; then
  if ! localedef -i "${want%%.*}" -f UTF-8 "$loc/$want" >/dev/null 2>&1; then
    echo "localedef could not make $want" >&2
    exit 77
  fi
  export LOCPATH="$loc"
fi
unset LC_ALL LC_MESSAGES
export LANG="$want" TALMORA_EXPECT_UI_LANG TALMORA_WINE_STUBS=1
host=$(ip -4 -o addr show up scope global 2>/dev/null | awk '{ sub("/.*", "", $4); printf "%s ", $4 }')
# Without ip (or addresses) the adapter test says it could not compare.
[ -n "$host" ] && export TALMORA_HOST_IPV4="$host"
sh "$here/run_under_wine.sh" "$@" &
child=$!
# Stopped (a time-out, the terminal of script(1) going away): the run stops
# its prefix before the locale goes.
trap 'kill -TERM $child 2>/dev/null; wait $child; exit 130' INT TERM HUP
wait $child
