#!/bin/sh
# Builds the Debian package into a temporary folder and checks its control
# fields and that it holds what the installed tree holds below /usr.
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package: $*" >&2; exit 1; }
(cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$tmp"/out/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = talmora-transfer ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 3.2.1 ] || fail "version $(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no library dependencies worked out"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$tmp/files"
for f in /usr/bin/talmora-transfer /usr/bin/talmora-transfer-firewall /usr/bin/talmora-update-tool \
  /usr/bin/talmora-desk-peer /usr/share/applications/talmora-transfer.desktop \
  /usr/share/icons/hicolor/scalable/apps/talmora-transfer.svg /usr/share/icons/hicolor/256x256/apps/talmora-transfer.png \
  /usr/share/icons/hicolor/16x16/apps/talmora-transfer.png; do
  grep -qx "$f" "$tmp/files" || fail "$f not in the package"
done
mkdir "$tmp/x"
dpkg-deb -x "$deb" "$tmp/x"
grep -qx 'Exec="/usr/bin/talmora-transfer" %F' "$tmp/x/usr/share/applications/talmora-transfer.desktop" || fail "launcher Exec"
desktop-file-validate "$tmp/x/usr/share/applications/talmora-transfer.desktop" || fail "launcher invalid"
echo "package: ok"
