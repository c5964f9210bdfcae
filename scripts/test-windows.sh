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

source scripts/wine-prefix.sh
wine_prefix_start
trap wine_prefix_stop EXIT

# One test at a time: the program test changes the prefix's registry, which the file server's
# tests read.
(cd "$build_dir" && ctest --output-on-failure --timeout 300)
