#!/usr/bin/env bash
# The fuzz stage: builds the fuzz targets with clang, libFuzzer, ASan and UBSan (fuzz/run.sh, into
# build-fuzz/) and runs each for FUZZ_SECONDS (default 10) from its seeds, as many at once as there
# are cores. A change that breaks a target's build, or that a seed or a quick find crashes, fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
JOBS=${JOBS:-$(nproc)} fuzz/run.sh "${FUZZ_SECONDS:-10}"
echo "fuzz: targets built and run in $((SECONDS - start)) s"
