#!/bin/sh
# Installs the build into a staged prefix whose name needs quoting and
# checks what a desktop needs: the programs, the launcher (valid, naming the
# installed program) and the icon in every size.
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="/opt/it's 100% talmora"
DESTDIR="$tmp/stage" cmake --install "$build" --prefix "$prefix" >/dev/null
root="$tmp/stage$prefix"
fail() { echo "install: $*" >&2; exit 1; }

for p in talmora-transfer talmora-transfer-firewall talmora-update-tool talmora-desk-peer; do
  [ -x "$root/bin/$p" ] || fail "bin/$p missing or not executable"
done
[ -f "$root/share/icons/hicolor/scalable/apps/talmora-transfer.svg" ] || fail "SVG icon missing"
for size in 16 22 24 32 48 64 128 256; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/talmora-transfer.png"
  [ -f "$png" ] || fail "$size px icon missing"
  # The PNG signature, then IHDR's width and height as 32-bit big-endian numbers.
  sig=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
  [ "$sig" = 89504e470d0a1a0a ] || fail "$size px icon is no PNG"
  w=$(od -An -tu1 -j16 -N4 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  h=$(od -An -tu1 -j20 -N4 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "$size px icon is ${w}x$h"
done

desktop="$root/share/applications/talmora-transfer.desktop"
[ -f "$desktop" ] || fail "launcher missing"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
grep -qx "Exec=env \"/opt/it's 100%% talmora/bin/talmora-transfer\" %F" "$desktop" ||
  fail "launcher does not start the installed program: $(grep '^Exec=' "$desktop")"
grep -qx 'Icon=talmora-transfer' "$desktop" || fail "launcher icon"

# The helper that pkexec would run refuses to start without a port.
"$root/bin/talmora-transfer-firewall" 2>/dev/null && fail "firewall helper took no port"
echo "install: ok"
