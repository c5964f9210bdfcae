#!/usr/bin/env bash
# Sets up, builds and runs every test: the native suite, then the further stages below.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check-format.sh    # every C++ source as clang-format writes it
scripts/build.sh -DAPIDOC_BUILD_TESTS=ON  # on, even where the example's build turned them off
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)
# The tests that start the program, again on one core: one event loop there, one per core above.
one_core=$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')
(cd build && taskset -c "$one_core" ctest --output-on-failure -L program --timeout 300)
# Further stages (each a script of its own) follow here.
scripts/test-sanitizers.sh  # the suite again under ASan and UBSan, in build-asan/
scripts/test-fuzz.sh        # the fuzz targets built with clang and run briefly on their seeds, in build-fuzz/
scripts/test-windows.sh     # the Windows build under Wine, in build-win/
scripts/test-packages.sh    # the .deb installed, run and removed; the Windows zip run under Wine; SBOMs; both built twice, compared
scripts/test-service.sh     # the .deb's service run by systemd in a booted Debian container
scripts/test-arm64.sh       # the arm64 build and its tests under qemu, in build-arm64/
scripts/test-container.sh   # the amd64 and arm64 images built twice, run and compared; the Kubernetes manifests played
