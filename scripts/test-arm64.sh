#!/usr/bin/env bash
# The arm64 stage: cross-builds the program and its unit tests for 64-bit ARM Linux into
# build-arm64/ (or $ARM64_BUILD_DIR) with Debian's g++-aarch64-linux-gnu, runs the tests under
# qemu-user, makes the arm64 Debian package and checks it (lintian included), and runs the ARM program once on the
# example: what it serves must be byte for byte what the amd64 build in build/ serves.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
start=$SECONDS
build=${BUILD_DIR:-build}
arm=${ARM64_BUILD_DIR:-build-arm64}
root=/usr/aarch64-linux-gnu  # the target's loader and libraries, for qemu

source scripts/build-tree.sh
build_tree "$arm" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}"
(cd "$arm" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# The package names of a Depends field, sorted, on one line.
depends_names() { echo "$1" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sort | paste -sd ' '; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- The package: the amd64 package's files, for arm64.
rm -rf "$arm/packages"
(cd "$arm" && cpack -G DEB >/dev/null)
deb=$(echo "$arm"/packages/apidoc-server_*_arm64.deb)
[ -f "$deb" ] || { echo "arm64: no package in $arm/packages" >&2; exit 1; }
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "architecture $(dpkg-deb -f "$deb" Architecture)"
# The target's own packages, not the cross root's copies (libc6-arm64-cross, libc6:arm64), at the
# versions the binary needs, as the amd64 package (not the cross libraries' own 2.36).
depends=$(dpkg-deb -f "$deb" Depends)
[ "$(depends_names "$depends")" = "libc6 libgcc-s1 libstdc++6" ] || fail "Depends: $depends"
[ "$depends" = "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)" ] || fail "Depends: $depends"
dpkg-deb -x "$deb" "$work/root"
file -b "$work/root/usr/bin/apidoc-server" | grep -q 'ARM aarch64' ||
  fail "/usr/bin/apidoc-server is $(file -b "$work/root/usr/bin/apidoc-server")"
lintian --fail-on error,warning "$deb" || fail "lintian finds errors or warnings in $(basename "$deb")"

# --- One run of the packaged ARM program under qemu against the amd64 build's.
[ -x "$build/src/apidoc-server" ] || build_tree "$build" -DCMAKE_BUILD_TYPE=Release --target apidoc-server
qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64)
scripts/fetch-served.sh "$work/amd64" "$build/src/apidoc-server" examples/shop.xml
scripts/fetch-served.sh "$work/arm64" "$qemu" -L "$root" "$work/root/usr/bin/apidoc-server" examples/shop.xml
diff -r "$work/amd64" "$work/arm64" >/dev/null || fail "the arm64 program serves other bytes than the amd64 one"
[ -s "$work/arm64/swagger.json" ] || fail "nothing served"

echo "arm64: $(basename "$deb") $(stat -c %s "$deb") bytes, Depends: $depends"
if [ "$failures" -ne 0 ]; then
  echo "arm64: $failures check(s) failed"
  exit 1
fi
echo "arm64: all checks passed in $((SECONDS - start)) s"
