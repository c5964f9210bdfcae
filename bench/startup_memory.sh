#!/usr/bin/env bash
# Resident memory of the program at its start-up peak and at rest once serving, for generated
# descriptors (1, 10 and 120 MB from gen_descriptor) and one of 1,000,000 small controllers; the
# figures of the README's memory rule. Not a test: it prints a table.
#   bench/startup_memory.sh [PROGRAM]   (default build/src/apidoc-server)
# Scratch files in $BENCH_DIR (default /tmp/apidoc-memory). Runs in a network namespace of its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$(realpath "${1:-$root/build/src/apidoc-server}")"
work="${BENCH_DIR:-/tmp/apidoc-memory}"
gen="$work/gen_descriptor"
if [ -z "${APIDOC_MEMORY_NETNS:-}" ]; then
  exec unshare -n env APIDOC_MEMORY_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
mkdir -p "$work"
[ -x "$gen" ] || c++ -O2 -std=c++20 -o "$gen" "$root/bench/gen_descriptor.cpp"
for size in 1 10 120; do
  [ -f "$work/d$size.xml" ] || "$gen" "$size" "$work/d$size.xml"
done
# Many small elements: a record each, little text.
[ -f "$work/c1000000.xml" ] || awk 'BEGIN {
  print "<application name=\"many\" packagename=\"p\"><controllers>"
  for (i = 0; i < 1000000; i++)
    printf "<controller name=\"c%d\" desc=\"d\"><api name=\"a\" method=\"GET\"/></controller>\n", i
  print "</controllers></application>" }' >"$work/c1000000.xml"

mib() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
printf '| descriptor | file MiB | document MiB | peak MiB | at rest MiB | at rest − baseline, × document |\n'
printf '| --- | ---: | ---: | ---: | ---: | ---: |\n'
for name in d1 d10 d120 c1000000; do
  file="$work/$name.xml"
  "$program" "$file" >/dev/null 2>&1 &
  pid=$!
  until curl -s -o /dev/null http://127.0.0.1:8087/ 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "$name: the program ended" >&2; exit 1; }
    sleep 0.05
  done
  docsize=$(curl -s http://127.0.0.1:8087/swagger.json | wc -c)
  sleep 1
  rest=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  peak=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  # The baseline: the same program on the smallest descriptor there is, at rest.
  if [ -z "${baseline:-}" ]; then
    printf '<application name="b"/>\n' >"$work/base.xml"
    "$program" "$work/base.xml" >/dev/null 2>&1 &
    bpid=$!
    until curl -s -o /dev/null http://127.0.0.1:8087/ 2>/dev/null; do sleep 0.05; done
    curl -s -o /dev/null http://127.0.0.1:8087/swagger.json
    sleep 1
    baseline=$(awk '/^VmRSS/ {print $2}' "/proc/$bpid/status")
    kill "$bpid"
    wait "$bpid" 2>/dev/null || true
  fi
  ratio=$(awk -v r="$rest" -v b="$baseline" -v d="$docsize" 'BEGIN { printf "%.2f", (r - b) * 1024 / d }')
  printf '| %s | %s | %s | %s | %s | %s |\n' "$name" "$(mib $(($(stat -c %s "$file") / 1024)))" \
    "$(mib $((docsize / 1024)))" "$(mib "$peak")" "$(mib "$rest")" "$ratio"
done
echo "baseline at rest: $(mib "$baseline") MiB"
