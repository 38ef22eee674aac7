#!/bin/sh
# Debian's own checks on the package that the package test built: no error
# and no warning (the informational tags may stay).
set -eu
build=$1
deb=$(ls "$build"/package-test/*.deb 2>/dev/null) || { echo "lintian: no package built" >&2; exit 1; }
command -v lintian >/dev/null || { echo "lintian: not installed (scripts/bootstrap --test)" >&2; exit 1; }
# --no-cfg: a developer's own lintian settings must not change the verdict.
out=$(lintian --no-cfg --fail-on none "$deb" 2>&1) || { printf '%s\n' "$out" >&2; exit 1; }
if printf '%s\n' "$out" | grep -qE '^[EW]: '; then
  printf '%s\n' "$out" >&2
  exit 1
fi
echo "lintian: ok"
