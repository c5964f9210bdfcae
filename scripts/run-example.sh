#!/usr/bin/env bash
# Sets up, builds and runs the program on the shipped example descriptor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh program
scripts/build.sh -DAPIDOC_BUILD_TESTS=OFF
exec build/src/apidoc-server examples/shop.xml
