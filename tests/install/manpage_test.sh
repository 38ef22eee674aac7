#!/bin/sh
# The manual pages, the README and the programs' own usage texts name the
# same flags and subcommands, so that none of the three falls behind.
set -eu
build=$1
src=$2
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Lines of one "## Heading" section of the README.
readme_section() { awk -v h="## $1" '$0 == h {on = 1; next} /^## / {on = 0} on' "$src/README.md"; }
# The roff of one section of a manual page, named by its .SH line.
man_section() { zcat "$build/man/$1.1.gz" | awk -v h=".SH $2" '$0 == h {on = 1; next} /^\.SH / {on = 0} on'; }
# The tag lines of .TP paragraphs.
tags() { awk 'tp {print; tp = 0} /^\.TP/ {tp = 1}'; }
# Flag names, one a line, whether written -name or --name (both are
# accepted); roff's escaped hyphens and font changes are undone first.
flags() {
  sed 's/\\-/-/g; s/\\f[BIRP]//g' | grep -oE '(^|[^A-Za-z0-9_-])--?[a-z][a-z-]*' | sed 's/^[^-]*-*//' | sort -u || true
}
# The subcommand after the program's name on usage lines.
subcommands() { sed -n "s/^[.B ]*$1 \([a-z][a-z]*\).*/\1/p" | sort -u; }
usage() { "$build/$1" -h 2>&1 || true; }

# agree WHAT PROGRAM: compares the lists $tmp/usage, $tmp/man and $tmp/readme.
agree() {
  for other in man readme; do
    [ -f "$tmp/$other" ] || continue
    if ! cmp -s "$tmp/usage" "$tmp/$other"; then
      echo "$2: the $1 of $other differ from the usage text's (< usage, > $other):" >&2
      diff "$tmp/usage" "$tmp/$other" | grep '^[<>]' >&2 || true
      fail=1
    fi
  done
  rm -f "$tmp/usage" "$tmp/man" "$tmp/readme"
}

p=talmora-transfer
usage $p | flags >"$tmp/usage"
man_section $p OPTIONS | tags | flags >"$tmp/man"
readme_section Running | flags >"$tmp/readme"
[ -s "$tmp/usage" ] || { echo "$p: no flags in the usage text" >&2; fail=1; }
agree flags $p

p=talmora-desk-peer
usage $p | flags >"$tmp/usage"
man_section $p OPTIONS | tags | flags >"$tmp/man"
readme_section "Shared-desk stand-in" | flags >"$tmp/readme"
agree flags $p
usage $p | subcommands $p >"$tmp/usage"
man_section $p SYNOPSIS | subcommands $p >"$tmp/man"
readme_section "Shared-desk stand-in" | subcommands $p >"$tmp/readme"
agree subcommands $p

p=talmora-update-tool
usage $p | flags >"$tmp/usage"
man_section $p OPTIONS | tags | flags >"$tmp/man"
agree flags $p
usage $p | subcommands $p >"$tmp/usage"
man_section $p SYNOPSIS | subcommands $p >"$tmp/man"
# The README lists them as `keygen`, `sign`, ... after the tool's name.
readme_section Releases | grep -oE '`[a-z]+`' | tr -d '`' | sort -u >"$tmp/readme"
agree subcommands $p

p=talmora-desk-companion
usage $p | flags >"$tmp/usage"
man_section $p OPTIONS | tags | flags >"$tmp/man"
readme_section "Companion on a second computer" | flags >"$tmp/readme"
[ -s "$tmp/usage" ] || { echo "$p: no flags in the usage text" >&2; fail=1; }
agree flags $p
# The README's table lists each flag once more, in the first column.
readme_section "Companion on a second computer" | sed -n 's/^| `\([^`]*\)`.*/\1/p' | flags >"$tmp/readme"
usage $p | flags >"$tmp/usage"
agree "flags of the table" $p
usage $p | subcommands $p >"$tmp/usage"
man_section $p SYNOPSIS | subcommands $p >"$tmp/man"
readme_section "Companion on a second computer" | subcommands $p >"$tmp/readme"
[ -s "$tmp/usage" ] || { echo "$p: no subcommands in the usage text" >&2; fail=1; }
agree subcommands $p

# The firewall helper takes one port and no flags.
p=talmora-transfer-firewall
usage $p | flags >"$tmp/usage"
man_section $p OPTIONS | tags | flags >"$tmp/man"
agree flags $p
usage $p | grep -q "$p PORT" || { echo "$p: the usage text names no PORT" >&2; fail=1; }
man_section $p SYNOPSIS | grep -qx '.I PORT' || { echo "$p: the manual page names no PORT" >&2; fail=1; }

[ $fail = 0 ] || exit 1
echo "manpage: ok"
