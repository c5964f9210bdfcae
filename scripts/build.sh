#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR), with as many jobs as there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-tree.sh
build_tree "${BUILD_DIR:-build}" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "$@"
