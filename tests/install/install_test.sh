#!/bin/sh
# Installs the build into a staged prefix whose name needs quoting and
# checks what a desktop needs: the programs, the launchers of the program
# and of the companion (valid, naming the installed programs) and the icon
# in every size.
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="/opt/it's 100% talmora"
DESTDIR="$tmp/stage" cmake --install "$build" --prefix "$prefix" >/dev/null
root="$tmp/stage$prefix"
fail() { echo "install: $*" >&2; exit 1; }

programs="talmora-transfer talmora-transfer-firewall talmora-update-tool talmora-desk-peer talmora-desk-companion"
for p in $programs; do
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

# The companion's launcher opens a terminal, where it asks for the PIN.
desktop="$root/share/applications/talmora-desk-companion.desktop"
[ -f "$desktop" ] || fail "companion launcher missing"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
grep -qx "Exec=env \"/opt/it's 100%% talmora/bin/talmora-desk-companion\"" "$desktop" ||
  fail "companion launcher does not start the installed companion: $(grep '^Exec=' "$desktop")"
for line in 'Icon=talmora-transfer' 'Terminal=true' 'Name\[ru\]=.+' 'Comment\[ru\]=.+' 'Keywords=.+'; do
  grep -qxE "$line" "$desktop" || fail "companion launcher has no line $line"
done
# No other program in bin/ goes without a manual page, nor a launcher
# without a program.
for f in "$root/bin/"*; do
  [ -f "$root/share/man/man1/${f##*/}.1.gz" ] || fail "no manual page for bin/${f##*/}"
done
for f in "$root/share/applications/"*.desktop; do
  n=${f##*/}
  [ -x "$root/bin/${n%.desktop}" ] || fail "launcher $n names no program in bin/"
done

for p in $programs; do
  man="$root/share/man/man1/$p.1.gz"
  gzip -t "$man" 2>/dev/null || fail "manual page of $p missing or not gzip"
  zcat "$man" | grep -q "^$p \\\\- " || fail "manual page of $p does not name it"
done
[ -s "$root/share/doc/talmora-transfer/copyright" ] || fail "copyright file missing"
gzip -t "$root/share/doc/talmora-transfer/changelog.gz" 2>/dev/null || fail "changelog missing"

# pkexec picks the action whose path is exactly the one it runs, and the
# prompt shows its message in the user's language.
policy="$root/share/polkit-1/actions/example.talmora.transfer.firewall.policy"
[ -f "$policy" ] || fail "polkit action missing"
python3 - "$policy" "$prefix/bin/talmora-transfer-firewall" <<'PY' || fail "polkit action"
import sys, xml.etree.ElementTree as ET
action = ET.parse(sys.argv[1]).getroot().find("action")
lang = "{http://www.w3.org/XML/1998/namespace}lang"
path = {a.get("key"): a.text for a in action.findall("annotate")}.get("org.freedesktop.policykit.exec.path")
assert path == sys.argv[2], f"exec.path is {path!r}"
messages = {m.get(lang): m.text for m in action.findall("message")}
assert messages.get(None) and messages.get("ru"), f"messages {messages}"
defaults = {d.tag: d.text for d in action.find("defaults")}
assert defaults == dict(allow_any="auth_admin", allow_inactive="auth_admin", allow_active="auth_admin"), defaults
PY

# The helper that pkexec would run refuses to start without a port.
"$root/bin/talmora-transfer-firewall" 2>/dev/null && fail "firewall helper took no port"
echo "install: ok"
