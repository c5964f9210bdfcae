#!/usr/bin/env bash
# Measures the program's resident memory for generated descriptors, the figures a memory limit is
# set from (README, deploy/kubernetes/deployment.yaml):
#  - the peak at start (VmHWM once /swagger.json first answers): what a limit must cover;
#  - at rest (VmRSS then);
#  - while serving 1,000 connections at once, half of them fetching /swagger.json and half the
#    Swagger UI bundle, each answer read 64 KiB in and then held (so every one is in flight):
#    the largest VmRSS sampled while they are held, and beside it what the kernel then holds in
#    the server's socket buffers (ss's skmem r + w), which a container's memory counts too.
# Descriptors: bench/gen_descriptor's 1, 10 and 50 MB, and small controllers of one api each:
# 1,000,000 of them, and the 9,000 that fit in a ConfigMap's 1 MiB (memory grows with the number
# of elements more than with the bytes). Figures in MiB. Runs in a private network namespace; needs root (unshare).
#
#   scripts/measure-memory.sh            # BUILD_DIR (default build/) holds the program
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BUILD_DIR:-build}")
if [ "${1:-}" != --in-namespace ]; then
  source scripts/build-tree.sh
  build_tree --quiet "$build" -DAPIDOC_BUILD_BENCH=ON --target apidoc-server gen_descriptor
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  for size in 1 10 50; do "$build/bench/gen_descriptor" "$size" "$work/d$size.xml"; done
  small() {  # count, file
    python3 - "$1" "$2" <<'PY'
import sys
with open(sys.argv[2], "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<application name="Many" packagename="many" desc="Many small controllers">\n  <controllers>\n')
    for i in range(int(sys.argv[1])):
        f.write(f'    <controller name="c{i}" desc="C{i}" dir="d"><api name="a" desc="A" function="f{i}" method="GET"/></controller>\n')
    f.write('  </controllers>\n</application>\n')
PY
  }
  small 9000 "$work/small9000.xml"
  small 1000000 "$work/small1000000.xml"
  unshare -n env MEASURE_WORK="$work" "$0" --in-namespace
  exit
fi

ip link set lo up
ulimit -n "$(ulimit -Hn)"
work=$MEASURE_WORK
mib() { awk -v k="$1" '$1 == k":" {printf "%.0f", $2 / 1024}' "/proc/$2/status"; }
row='%-28s %8s %10s %8s %11s %8s\n'
# shellcheck disable=SC2059
printf "$row" descriptor "file" "start peak" "at rest" "1,000 conns" sockets
for name in d1 d10 d50 small9000 small1000000; do
  file=$work/$name.xml
  # Its output: a line per answer cut short when the measuring client closes.
  "$build/src/apidoc-server" "$file" >/dev/null &
  pid=$!
  for _ in $(seq 600); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8087/swagger.json)" = 200 ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the program ended on $file" >&2; exit 1; }
    sleep 0.1
  done
  peak=$(mib VmHWM "$pid")
  rest=$(mib VmRSS "$pid")
  read -r serving sockets < <(python3 - "$pid" <<'PY'
import re, selectors, socket, subprocess, sys, time
pid = sys.argv[1]
def rss():
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
paths = ["/swagger.json", "/dist/swagger-ui-bundle.js"]
sockets = [socket.create_connection(("127.0.0.1", 8087)) for _ in range(1000)]
for i, s in enumerate(sockets):
    s.sendall(f"GET {paths[i % 2]} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
selector = selectors.DefaultSelector()
got = {}
for s in sockets:
    s.setblocking(False)
    selector.register(s, selectors.EVENT_READ)
    got[s] = 0
high = 0
deadline = time.monotonic() + 60
while got and time.monotonic() < deadline:
    for key, _ in selector.select(timeout=0.1):
        got[key.fileobj] += len(key.fileobj.recv(65536))
        if got[key.fileobj] >= 65536:
            selector.unregister(key.fileobj)
            del got[key.fileobj]
    high = max(high, rss())
for _ in range(20):  # all held, the server's send buffers full
    high = max(high, rss())
    time.sleep(0.05)
held = subprocess.run(["ss", "-tmnH", "state", "established", "( sport = :8087 )"],
                      capture_output=True, text=True).stdout
buffers = sum(int(r) + int(w) for r, w in re.findall(r"skmem:\(r(\d+),.*?,w(\d+),", held))
print(f"{round(high / 1024)} {round(buffers / 1048576)}" if not got else "unanswered -")
PY
  )
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  case $name in
    d*) label="generated ${name#d} MB" ;;
    *) label="$(sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"${name#small}") small controllers" ;;
  esac
  # shellcheck disable=SC2059
  printf "$row" "$label" "$(awk -v b="$(stat -c %s "$file")" 'BEGIN {printf "%.1f", b / 1048576}')" "$peak" "$rest" "$serving" "$sockets"
done
