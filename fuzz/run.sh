#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan into build-fuzz/ (or $BUILD_DIR)
# and runs each for SECONDS seconds, at most JOBS at a time, at the lowest priority.
#   fuzz/run.sh [SECONDS] [TARGET...]     e.g. fuzz/run.sh 600, fuzz/run.sh 60 range path
# A target's working corpus grows in BUILD_DIR/corpus/TARGET (seeded from fuzz/corpus/TARGET);
# crashing inputs land in BUILD_DIR/findings/TARGET/. A finding, once fixed, is copied into
# fuzz/regressions/TARGET/, where the ordinary test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(descriptor serialize http_request range path)
build_dir=${BUILD_DIR:-build-fuzz}
jobs=${JOBS:-2}

packages=(clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# "function" is left out: clang 14 cannot assemble its checks for some of the Asio code.
# -fsized-deallocation: clang 14 leaves the sized operator delete out unless asked, and the
# product calls it (as g++ has it by default).
flags="-O1 -g -fno-omit-frame-pointer -fsized-deallocation -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=all"
source scripts/build-tree.sh
JOBS=$jobs build_tree "$build_dir" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DAPIDOC_BUILD_TESTS=OFF -DAPIDOC_BUILD_FUZZ=ON --target "${targets[@]/#/fuzz_}"

run_one() {
  local target=$1
  local corpus="$build_dir/corpus/$target" findings="$build_dir/findings/$target/"
  mkdir -p "$corpus" "$findings"
  cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  local log="$build_dir/$target.log"
  local status=0 started=$SECONDS
  # -rss_limit_mb: the HTTP target holds a server; -timeout: a hang is a finding too.
  nice -n 19 "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -artifact_prefix="$findings" -print_final_stats=1 "$corpus" >"$log" 2>&1 || status=$?
  local execs
  execs=$(awk '/stat::number_of_executed_units/ {print $2; exit}' "$log")
  echo "fuzz: $target: ${execs:-?} executions in $((SECONDS - started)) s, exit $status ($log)"
  return "$status"
}

failed=0
running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
