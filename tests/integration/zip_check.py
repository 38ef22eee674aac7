#!/usr/bin/env python3
"""Checks a downloaded archive with Python's own ZIP reader.

Usage: zip_check.py ARCHIVE MANIFEST
MANIFEST is a JSON object mapping each expected entry name to the file whose
bytes it must hold. The archive must pass testzip, hold exactly those names,
and every entry must read back byte for byte (which also checks its CRC).
"""
import json
import sys
import zipfile

CHUNK = 1 << 20


def same_bytes(zf, name, source):
    with zf.open(name) as got, open(source, "rb") as want:
        while True:
            a = got.read(CHUNK)
            b = want.read(len(a) if a else CHUNK)
            if a != b:
                return False
            if not a:
                return True


def main():
    archive, manifest_path = sys.argv[1], sys.argv[2]
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    with zipfile.ZipFile(archive) as zf:
        bad = zf.testzip()
        if bad is not None:
            print("testzip: bad entry", bad)
            return 1
        names = [i.filename for i in zf.infolist()]
        if sorted(names) != sorted(manifest):
            print("names differ:", sorted(set(names) ^ set(manifest))[:10], len(names), len(manifest))
            return 1
        for name, source in manifest.items():
            if not same_bytes(zf, name, source):
                print("content differs:", name)
                return 1
    print("ok", len(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
