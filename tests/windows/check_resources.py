#!/usr/bin/env python3
"""check_resources.py <program.exe> <version>

Reads the resources of a Windows program with outside tools (wrestool from
icoutils, MinGW's objdump) and checks the icon group, the version block and
the manifest. Exits 77 (skipped) when the program has not been built."""
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

exe, version = sys.argv[1], sys.argv[2]
if not os.path.isfile(exe):
    print(f"{exe} is not built: run 'make windows' first", file=sys.stderr)
    sys.exit(77)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def resource(rtype, name):
    return subprocess.run(["wrestool", "-x", "--raw", f"--type={rtype}", f"--name={name}", exe],
                          check=True, capture_output=True).stdout


# The sections, as the linker left them.
sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", exe], check=True,
                          capture_output=True, text=True).stdout
check(re.search(r"^\s*\d+\s+\.rsrc\s", sections, re.M), "no .rsrc section")

# The icon group "APP": one entry per size, 256 px stored as PNG, the rest as bitmaps.
group = resource(14, "APP")
_, kind, count = struct.unpack_from("<HHH", group)
check(kind == 1, f"group type {kind}")
sizes = {}
for i in range(count):
    w, h, _, _, planes, bits, length, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
    w, h = w or 256, h or 256
    check(w == h, f"icon {ident} is {w}x{h}")
    check(bits == 32, f"icon {w}: {bits} bits")
    sizes[w] = resource(3, ident)
    check(len(sizes[w]) == length, f"icon {w}: {len(sizes[w])} bytes, the group says {length}")
check(sorted(sizes) == [16, 20, 24, 32, 40, 48, 64, 256], f"icon sizes {sorted(sizes)}")
for size, data in sizes.items():
    png = data.startswith(b"\x89PNG\r\n\x1a\n")
    if size == 256:
        check(png, "the 256 px icon is not a PNG")
    else:
        check(not png and struct.unpack_from("<I", data)[0] == 40, f"the {size} px icon is not a bitmap")
        check(struct.unpack_from("<i", data, 4)[0] == size, f"the {size} px bitmap's width")

# The version block: the fixed numbers, then the strings.
block = resource(16, 1)
at = block.find(struct.pack("<I", 0xFEEF04BD))
check(at >= 0, "no fixed file information")
file_ms, file_ls, prod_ms, prod_ls = struct.unpack_from("<IIII", block, at + 8)
numbers = [int(x) for x in version.split(".")] + [0, 0, 0]
want_file = ".".join(str(n) for n in numbers[:4])
got_file = f"{file_ms >> 16}.{file_ms & 0xFFFF}.{file_ls >> 16}.{file_ls & 0xFFFF}"
check(got_file == want_file, f"file version {got_file}, want {want_file}")
check((prod_ms >> 16, prod_ms & 0xFFFF, prod_ls) == (numbers[0], numbers[1], 0), "product version numbers")
text = block.decode("utf-16-le", errors="replace")
strings = dict(re.findall(r"([A-Za-z]+)\x00+([^\x00]+)\x00", text))
want = {
    "FileDescription": "Talmora Transfer",
    "ProductName": "Talmora Transfer",
    "InternalName": "Talmora-Transfer",
    "OriginalFilename": "Talmora-Transfer.exe",
    "FileVersion": want_file,
    "ProductVersion": f"{numbers[0]}.{numbers[1]}",
}
for key, value in want.items():
    check(strings.get(key) == value, f"{key} is {strings.get(key)!r}, want {value!r}")

# The manifest: as invoker, aware of the system's DPI, Windows 7 to 11.
root = ET.fromstring(resource(24, 1))
ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
      "c": "urn:schemas-microsoft-com:compatibility.v1",
      "ws": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}
level = root.find(".//v3:requestedExecutionLevel", ns)
check(level is not None and level.get("level") == "asInvoker", "execution level")
dpi = root.find(".//ws:dpiAware", ns)
check(dpi is not None and dpi.text.strip().lower() == "true", "DPI awareness")
oses = {e.get("Id") for e in root.findall(".//c:supportedOS", ns)}
for name, guid in {"7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                   "8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                   "10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}.items():
    check(guid in oses, f"Windows {name} is not among the supported systems")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
