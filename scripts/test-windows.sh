#!/usr/bin/env bash
# The Windows stage: cross-builds the program and its tests for 64-bit Windows with mingw-w64
# into build-win/ (or $WIN_BUILD_DIR) and runs them under Wine, in a Wine prefix made for this
# run alone and removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build_dir=${WIN_BUILD_DIR:-build-win}
source scripts/build-tree.sh
build_tree "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
/usr/bin/python3 - "$build_dir/src/apidoc-server.exe" "$version" <<'EOF_PY'
import sys
import pefile

exe, version = sys.argv[1:]
pe = pefile.PE(exe)
if not hasattr(pe, "VS_FIXEDFILEINFO"):
    sys.exit(f"windows: {exe} has no version resource")
fixed = pe.VS_FIXEDFILEINFO[0]
numbers = [int(n) for n in version.split(".")] + [0]
ms, ls = (numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3]
strings = {k.decode(): v.decode() for info in pe.FileInfo[0] if info.Key == b"StringFileInfo"
           for table in info.StringTable for k, v in table.entries.items()}
expected = {"CompanyName": "The apidoc-server developers", "FileVersion": version,
            "InternalName": "apidoc-server", "OriginalFilename": "apidoc-server.exe",
            "ProductName": "apidoc-server", "ProductVersion": version}
problems = [f"{k} is {strings.get(k)!r}, not {v!r}" for k, v in expected.items() if strings.get(k) != v]
problems += [f"no {k}" for k in ("FileDescription", "LegalCopyright") if not strings.get(k)]
for name, value in (("file", (fixed.FileVersionMS, fixed.FileVersionLS)),
                    ("product", (fixed.ProductVersionMS, fixed.ProductVersionLS))):
    if value != (ms, ls):
        problems.append(f"the fixed {name} version is {value[0]:#x},{value[1]:#x}, not {ms:#x},{ls:#x}")
if problems:
    sys.exit("windows: the version resource: " + "; ".join(problems))
print(f"windows: apidoc-server.exe's version resource: {strings['ProductName']} {strings['ProductVersion']},"
      f" {strings['CompanyName']}, {strings['OriginalFilename']}")
EOF_PY

source scripts/wine-prefix.sh
wine_prefix_start
trap wine_prefix_stop EXIT

# One test at a time: the program test changes the prefix's registry, which the file server's
# tests read.
(cd "$build_dir" && ctest --output-on-failure --timeout 300)
