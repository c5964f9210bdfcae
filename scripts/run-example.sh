#!/usr/bin/env bash
# Sets up, builds and runs the program on the shipped example descriptor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec build/src/apidoc-server examples/shop.xml
