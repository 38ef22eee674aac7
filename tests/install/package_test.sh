#!/bin/sh
# Builds the Debian package into build/package-test/ (where the lintian test
# takes it from) and checks its control fields and that it holds what the
# installed tree holds below /usr.
set -eu
build=$1
out="$build/package-test"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package: $*" >&2; exit 1; }
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$out"/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = talmora-transfer ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 3.2.1 ] || fail "version $(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no library dependencies worked out"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$tmp/files"
for f in /usr/bin/talmora-transfer /usr/bin/talmora-transfer-firewall /usr/bin/talmora-update-tool \
  /usr/bin/talmora-desk-peer /usr/share/applications/talmora-transfer.desktop \
  /usr/bin/talmora-desk-companion /usr/share/applications/talmora-desk-companion.desktop \
  /usr/share/man/man1/talmora-desk-companion.1.gz \
  /usr/share/icons/hicolor/scalable/apps/talmora-transfer.svg /usr/share/icons/hicolor/256x256/apps/talmora-transfer.png \
  /usr/share/icons/hicolor/16x16/apps/talmora-transfer.png \
  /usr/share/man/man1/talmora-transfer.1.gz /usr/share/man/man1/talmora-transfer-firewall.1.gz \
  /usr/share/man/man1/talmora-update-tool.1.gz /usr/share/man/man1/talmora-desk-peer.1.gz \
  /usr/share/doc/talmora-transfer/copyright /usr/share/doc/talmora-transfer/changelog.gz \
  /usr/share/polkit-1/actions/example.talmora.transfer.firewall.policy; do
  grep -qx "$f" "$tmp/files" || fail "$f not in the package"
done
mkdir "$tmp/x"
dpkg-deb -x "$deb" "$tmp/x"
grep -qx 'Exec="/usr/bin/talmora-transfer" %F' "$tmp/x/usr/share/applications/talmora-transfer.desktop" || fail "launcher Exec"
desktop-file-validate "$tmp/x/usr/share/applications/talmora-transfer.desktop" || fail "launcher invalid"
grep -qx 'Exec="/usr/bin/talmora-desk-companion"' "$tmp/x/usr/share/applications/talmora-desk-companion.desktop" ||
  fail "companion launcher Exec"
desktop-file-validate "$tmp/x/usr/share/applications/talmora-desk-companion.desktop" || fail "companion launcher invalid"
grep -qx '    <annotate key="org.freedesktop.policykit.exec.path">/usr/bin/talmora-transfer-firewall</annotate>' \
  "$tmp/x/usr/share/polkit-1/actions/example.talmora.transfer.firewall.policy" || fail "polkit action names another helper"
zcat "$tmp/x/usr/share/doc/talmora-transfer/changelog.gz" | head -1 | grep -q "^talmora-transfer (3.2.1) " ||
  fail "the changelog's newest entry is not the package's version"
echo "package: ok"
