#!/usr/bin/env bash
# Benchmarks against real peers, never part of the tests. Each part prints its figures and the
# ratios against its peer measured in the same run (medians of ROUNDS rounds).
#
#   scripts/bench.sh decode   descriptor loading vs pugixml (1, 10, 100 MB): cold, warm and whole
#                             process to a failure line; and start-up time
#   scripts/bench.sh http     wrk against the product, nginx (sendfile on and off), h2o and a
#                             fixed-response ceiling server, every scenario; the servers' user
#                             and system CPU per request; figures drawn to BENCH_DIR/http.png
#   scripts/bench.sh idle     resident memory at rest and per idle keep-alive connection
#   scripts/bench.sh calls    system calls per request by name, product vs nginx, with and without
#                             keep-alive (perf's system-call tracepoints)
#   scripts/bench.sh scale    the program, nginx (N workers, reuseport) and h2o (N threads) on the
#                             same 1, 2 and 4 cores, wrk on as many others: keep-alive and a
#                             connection per request, req/s, CPU per request, p99, speed-ups
#   scripts/bench.sh quota    the product under a one-CPU quota (cgroup) over all cores but wrk's,
#                             its group limited and then only its parent, vs pinned to one core
#   scripts/bench.sh all      decode, http, idle and calls in turn
#
# Settings (environment): ROUNDS (default 3), DURATION seconds per wrk run (default 5), ONLY (a
# space-separated list of http scenarios to run, e.g. ONLY="doc-small 404"; default all),
# SERVER_CPU and LOAD_CPU (the cores for the servers and for wrk, default 1 and 0), BUILD_DIR
# (default build-bench), BENCH_DIR (scratch files, default /tmp/apidoc-bench). Servers run in a
# private network namespace: the product on its port 8087, nginx, the ceiling and h2o on 8088-8091.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
work="${BENCH_DIR:-/tmp/apidoc-bench}"
rounds="${ROUNDS:-3}"
duration="${DURATION:-5}"
server_cpu="${SERVER_CPU:-1}"
load_cpu="${LOAD_CPU:-0}"
what="${1:-all}"

# The peers and tools, installed here only: the tests never need them.
need=()
command -v nginx >/dev/null || need+=(nginx)
command -v wrk >/dev/null || need+=(wrk)
[ -f /usr/include/pugixml.hpp ] || need+=(libpugixml-dev)
command -v curl >/dev/null || need+=(curl)
command -v h2o >/dev/null || need+=(h2o)
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
command -v perf >/dev/null || need+=(linux-perf)
if [ ${#need[@]} -gt 0 ]; then
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  # Keep the packages' own nginx and h2o services from starting: runlevel 1 for invoke-rc.d, and
  # a policy that refuses every start while we install, unless the machine has one already.
  policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod +x "$policy"
  fi
  status=0
  RUNLEVEL=1 DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${need[@]}" >/dev/null || status=$?
  [ -z "$policy" ] || rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
fi

source "$root/scripts/build-tree.sh"
build_tree --quiet "$build" -DCMAKE_BUILD_TYPE=Release -DAPIDOC_BUILD_TESTS=OFF -DAPIDOC_BUILD_BENCH=ON \
  --target apidoc-server gen_descriptor decode_bench pugi_load fixed_server idle_conns

# The rest runs in a network namespace of its own, so that the product's fixed port cannot meet
# another program's (a test run, a copy already serving) and nothing outside can reach ours.
if [ -z "${APIDOC_BENCH_NETNS:-}" ]; then
  exec unshare -n env APIDOC_BENCH_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
server="$build/src/apidoc-server"
mkdir -p "$work"
ulimit -n "$(ulimit -Hn)"  # 5,000 idle connections and 1,000 busy ones need descriptors

for size in 1 10 100; do
  [ -f "$work/d$size.xml" ] || "$build/bench/gen_descriptor" "$size" "$work/d$size.xml"
done
# A descriptor whose document is about 1 MB.
[ -f "$work/d1m.xml" ] || "$build/bench/gen_descriptor" 1.45 "$work/d1m.xml"

children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

product_pid=""
# Starts the product on DESCRIPTOR, pinned to SERVER_CPU (or to the cores CORES), inside the
# cgroup directory GROUP if one is given, and waits until it serves.
start_product() {
  local cores="${2:-$server_cpu}" group="${3:-}"
  if [ -n "$group" ]; then
    bash -c 'echo $$ >"$1/cgroup.procs" && exec taskset -c "$2" "$3" "$4"' _ "$group" "$cores" "$server" "$1" \
      >/dev/null 2>&1 &
  else
    taskset -c "$cores" "$server" "$1" >/dev/null 2>&1 &
  fi
  product_pid=$!
  children+=("$product_pid")
  for _ in $(seq 500); do
    if curl -sf -o /dev/null http://127.0.0.1:8087/swagger.json; then
      kill -0 "$product_pid" 2>/dev/null && return 0
      echo "port 8087 is taken by another program" >&2
      exit 1
    fi
    kill -0 "$product_pid" 2>/dev/null || { echo "the product did not start (port 8087 taken?)" >&2; exit 1; }
    sleep 0.01
  done
  echo "the product did not answer" >&2
  exit 1
}
stop_product() {
  kill "$product_pid" 2>/dev/null || true
  wait "$product_pid" 2>/dev/null || true
}

median() { sort -g | awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

run_decode() {
  echo "== Descriptor loading: decode, build, serialise vs pugixml parsing the same bytes"
  for size in 1 10 100; do
    local r=$rounds
    [ "$size" -lt 100 ] || r=$(( rounds < 3 ? rounds : 3 ))
    taskset -c "$server_cpu" "$build/bench/decode_bench" "$work/d$size.xml" "$((size == 1 ? 5 * rounds : r))" \
      "$server" "$build/bench/pugi_load"
  done
  echo "== Start-up to the first served document, 10 MB descriptor"
  local times=()
  for _ in $(seq "$rounds"); do
    local start end
    start=$(date +%s%N)
    start_product "$work/d10.xml"
    end=$(date +%s%N)
    stop_product
    times+=("$(( (end - start) / 1000000 ))")
  done
  printf '  start-up %s ms (median of: %s)\n' "$(printf '%s\n' "${times[@]}" | median)" "${times[*]}"
}

nginx_pids=()
nginx_workers=1
nginx_reuseport=""
# Two nginx instances over the same files: sendfile on (8088) and off (8089).
start_nginx() {
  local www="$1"
  nginx_pids=()
  for variant in "8088 on" "8089 off"; do
    set -- $variant
    local prefix="$work/nginx-$1"
    mkdir -p "$prefix"
    sed -e "s|@PORT@|$1|; s|@SENDFILE@|$2|; s|@ROOT@|$www|; s|@PREFIX@|$prefix|g" \
      -e "s|@WORKERS@|$nginx_workers|; s|@REUSEPORT@|$nginx_reuseport|" \
      "$root/bench/nginx.conf.in" >"$prefix/nginx.conf"
    taskset -c "$server_cpu" nginx -c "$prefix/nginx.conf" -p "$prefix" 2>"$prefix/stderr" &
    nginx_pids+=("$!")
    children+=("$!")
  done
  for port in 8088 8089; do
    for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.02; done
  done
}
stop_nginx() {
  for pid in "${nginx_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}

h2o_pid=""
h2o_threads=1
# h2o over the same files as nginx (8091): its defaults, but h2o_threads threads, no access log and no
# entity tags, as nginx sends none here either.
start_h2o() {
  local www="$1" dir="$work/h2o"
  mkdir -p "$dir"
  cat >"$dir/h2o.conf" <<EOF
num-threads: $h2o_threads
listen:
  host: 127.0.0.1
  port: 8091
error-log: $dir/error.log
file.etag: OFF
hosts:
  default:
    paths:
      /:
        file.dir: $www
EOF
  taskset -c "$server_cpu" h2o -c "$dir/h2o.conf" 2>"$dir/stderr" &
  h2o_pid=$!
  children+=("$h2o_pid")
  for _ in $(seq 200); do curl -s -o /dev/null http://127.0.0.1:8091/ && return 0; sleep 0.02; done
  echo "h2o did not answer (see $dir/error.log)" >&2
  exit 1
}
stop_h2o() {
  kill "$h2o_pid" 2>/dev/null || true
  wait "$h2o_pid" 2>/dev/null || true
}

# User and system CPU time (all threads) that the processes PIDS have used so far, in clock
# ticks: "user system".
cpu_ticks() {
  local user=0 system=0 pid stat
  for pid in "$@"; do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }  # the fields after the command name
    set -- $stat
    user=$((user + ${12}))  # utime
    system=$((system + ${13}))  # stime
  done
  echo "$user $system"
}
clock_ticks=$(getconf CLK_TCK)

# One wrk run against URL, the server being the processes PIDS (after the first three
# arguments); prints "requests_per_s MB_per_s p99_ms errors non2xx user_us system_us", the
# last two per request. The p99 is read from wrk's latency histogram (the one --latency prints).
wrk_once() {
  local url="$1" connections="$2" close="$3" extra=()
  shift 3
  local pids=("$@")
  [ "$close" = close ] && extra=(-H "Connection: close")
  local line before after
  before=$(cpu_ticks "${pids[@]}")
  line=$(taskset -c "$load_cpu" wrk -t"${wrk_threads:-1}" -c"$connections" -d"${duration}s" --timeout 5s --latency \
    "${extra[@]}" -s "$root/bench/wrk_report.lua" "$url" | grep '^RESULT') || { echo "0 0 0 1 0 0 0"; return; }
  after=$(cpu_ticks "${pids[@]}")
  echo "$line" | awk -v before="$before" -v after="$after" -v hz="$clock_ticks" '{
    split(before, b, " "); split(after, a, " ")
    per = ($2 > 0 ? 1e6 / hz / $2 : 0)
    printf "%.0f %.1f %.2f %d %d %.2f %.2f\n", $2/$4, $3/$4/1e6, $5/1000, $6+$7+$8+$9, $10,
      (a[1] - b[1]) * per, (a[2] - b[2]) * per
  }'
}

# Runs one scenario against every server; prints its rows and adds them to the results table.
scenario() {
  local name="$1" path="$2" body="$3"
  if [ -n "${ONLY:-}" ] && [[ " $ONLY " != *" $name "* ]]; then return; fi
  taskset -c "$server_cpu" "$build/bench/fixed_server" 8090 "$body" &
  local fixed=$!
  children+=("$fixed")
  sleep 0.2
  for mode in "64 keep" "1000 keep" "64 close"; do
    set -- $mode
    local label="$1 keep-alive"
    [ "$2" = close ] && label="64 no keep-alive"
    local out="$work/runs"
    : >"$out"
    for _ in $(seq "$rounds"); do
      for target in "product 8087 $product_pid" "nginx-sf 8088 ${nginx_pids[0]}" \
        "nginx-nosf 8089 ${nginx_pids[1]}" "h2o 8091 $h2o_pid" "ceiling 8090 $fixed"; do
        set -- $target
        # nginx's master forks the worker that does the work: count both (and h2o's helper).
        local pids=("$3" $(pgrep -P "$3" || true))
        echo "$1 $(wrk_once "http://127.0.0.1:$2$path" "${mode%% *}" "${mode##* }" "${pids[@]}")" >>"$out"
      done
      set -- $mode
    done
    report_rows "$name" "$label" "$1-$2" "$out"
  done
  kill "$fixed" 2>/dev/null || true
  wait "$fixed" 2>/dev/null || true
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

# Medians per server over the rounds in OUT; nginx counts with the faster of its two sendfile
# settings. The total CPU is the sum of the user and system medians, as the figure stacks them.
report_rows() {
  local name="$1" label="$2" mode="$3" out="$4"
  field() { awk -v s="$1" -v f="$2" '$1 == s {print $f}' "$out" | median; }
  local nginx=nginx-sf sf=on
  if awk -v a="$(field nginx-nosf 2)" -v b="$(field nginx-sf 2)" 'BEGIN {exit !(a > b)}'; then
    nginx="nginx-nosf"
    sf=off
  fi
  echo "$name, $label"
  local server key shown rps mb p99 user sys total errors
  local -A cpu_user cpu_sys cpu_total req_s lat
  for server in product "$nginx" h2o ceiling; do
    key=${server%-*}
    [ "$key" = product ] && key=program
    shown=$key
    [ "$key" = nginx ] && shown="nginx sf $sf"
    rps=$(field "$server" 2); mb=$(field "$server" 3); p99=$(field "$server" 4)
    user=$(field "$server" 7); sys=$(field "$server" 8)
    total=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')
    errors=$(awk -v s="$server" '$1 == s {e += $5; n += $6} END {printf "%d/%d", e, n}' "$out")
    printf '  %-13s %8.0f %8.1f %8.2f %8.2f %8.2f %8.2f  %s\n' "$shown" "$rps" "$mb" "$p99" "$user" "$sys" \
      "$total" "$errors"
    cpu_user[$key]=$user; cpu_sys[$key]=$sys; cpu_total[$key]=$total; req_s[$key]=$rps; lat[$key]=$p99
    [ "$key" = ceiling ] || printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$mode" "$key" "$rps" "$p99" \
      "$user" "$sys" "$errors" >>"$results"
  done
  local peer
  for peer in nginx h2o; do
    printf '  program/%-5s user %s  system %s  total %s  req/s %s  p99 %s\n' "$peer" \
      "$(ratio "${cpu_user[program]}" "${cpu_user[$peer]}")" "$(ratio "${cpu_sys[program]}" "${cpu_sys[$peer]}")" \
      "$(ratio "${cpu_total[program]}" "${cpu_total[$peer]}")" "$(ratio "${req_s[program]}" "${req_s[$peer]}")" \
      "$(ratio "${lat[program]}" "${lat[$peer]}")"
  done
  printf '  program/ceiling req/s %s\n' "$(ratio "${req_s[program]}" "${req_s[ceiling]}")"
}

# One line naming the machine the figures come from.
machine() {
  local cpu
  cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
  printf '%s, %s cores, %s, Linux %s, %s' "${cpu:-unknown cpu}" "$(nproc)" \
    "$(. /etc/os-release && echo "$PRETTY_NAME")" "$(uname -r)" "$(date -u +%Y-%m-%d)"
}

run_http() {
  if [ "$duration" -lt 4 ] || [ "$rounds" -lt 3 ]; then
    # The CPU counters tick every 10 ms: shorter runs make the per-request figures coarse.
    echo "http needs DURATION >= 4 and ROUNDS >= 3" >&2
    exit 2
  fi
  echo "== HTTP serving: wrk on core $load_cpu, servers on core $server_cpu, ${duration}s runs, medians of $rounds"
  printf '  %-13s %8s %8s %8s %8s %8s %8s  %s\n' server "req/s" "MB/s" "p99 ms" "user us" "sys us" "total us" \
    "errors/non-2xx"
  results="$work/http.tsv"
  printf 'scenario\tmode\tserver\treq_s\tp99_ms\tuser_us\tsys_us\terrors\n' >"$results"
  local www="$work/www"
  rm -rf "$www"
  mkdir -p "$www/dist"
  cp "$root/static/dist/index.html" "$root/static/dist/swagger-ui-bundle.js" "$www/dist/"
  local notfound="$work/notfound.txt"
  for doc in small large; do
    local descriptor="$root/examples/shop.xml"
    [ "$doc" = large ] && descriptor="$work/d1m.xml"
    start_product "$descriptor"
    curl -sf -o "$www/swagger.json" http://127.0.0.1:8087/swagger.json
    start_nginx "$www"
    start_h2o "$www"
    scenario "doc-$doc" /swagger.json "$www/swagger.json"
    if [ "$doc" = small ]; then
      curl -s -o "$notfound" http://127.0.0.1:8087/nope || true
      scenario bundle /dist/swagger-ui-bundle.js "$www/dist/swagger-ui-bundle.js"
      scenario index /dist/ "$www/dist/index.html"
      scenario 404 /nope "$notfound"
    fi
    stop_h2o
    stop_nginx
    stop_product
  done
  echo "  (us: the server's CPU time per request from its own counters in /proc/PID/stat, user and"
  echo "   system, medians of the rounds; total = user + system; nginx with its faster sendfile setting;"
  echo "   errors/non-2xx summed over the rounds; the ceiling answers with fixed bytes and no parsing)"
  gnuplot -e "data='$results'; out='$work/http.png'; machine='$(machine)'" "$root/bench/plot.gp"
  echo "  table: $results  figure: $work/http.png"
}

run_idle() {
  echo "== Idle keep-alive connections: 5000, each after one request for the small document"
  local www="$work/www"
  mkdir -p "$www"
  start_product "$root/examples/shop.xml"
  curl -sf -o "$www/swagger.json" http://127.0.0.1:8087/swagger.json
  stop_product
  start_product "$root/examples/shop.xml"
  sleep 0.5
  printf '  product: '
  "$build/bench/idle_conns" 8087 5000 /swagger.json "$product_pid"
  stop_product
  start_nginx "$www"
  sleep 0.5
  local workers
  workers=$(pgrep -P "${nginx_pids[0]}" | tr '\n' ' ')
  printf '  nginx master + worker at rest: %s KiB\n' \
    "$(awk '/VmRSS/ {s += $2} END {print s}' /proc/"${nginx_pids[0]}"/status $(for w in $workers; do echo /proc/$w/status; done))"
  printf '  nginx worker: '
  "$build/bench/idle_conns" 8088 5000 /swagger.json $workers
  stop_nginx
}

# System calls per request by name while wrk runs, counted by perf's system-call tracepoints. The
# counts hardly depend on the machine's speed, as timings do; only on how the client's and the
# server's steps interleave (whether a request has come by the time its connection is accepted).
run_calls() {
  echo "== System calls per request: /swagger.json of the example, wrk -c64 on core $load_cpu, ${duration}s"
  local www="$work/www"
  mkdir -p "$www"
  start_product "$root/examples/shop.xml"
  curl -sf -o "$www/swagger.json" http://127.0.0.1:8087/swagger.json
  start_nginx "$www"
  local worker out="$work/calls"
  worker=$(pgrep -P "${nginx_pids[0]}")
  for mode in keep-alive "no keep-alive"; do
    : >"$out"
    local extra=()
    [ "$mode" = keep-alive ] || extra=(-H "Connection: close")
    for target in "program 8087 $product_pid" "nginx 8088 $worker"; do
      set -- $target
      perf stat -x, -e 'raw_syscalls:sys_enter,syscalls:sys_enter_*' -p "$3" -o "$work/perf-$1" &
      local perf_pid=$! requests
      sleep 1
      requests=$(taskset -c "$load_cpu" wrk -t1 -c64 -d"${duration}s" "${extra[@]}" -s "$root/bench/wrk_report.lua" \
        "http://127.0.0.1:$2/swagger.json" | awk '/^RESULT/ {print $2}')
      kill -INT "$perf_pid"
      wait "$perf_pid" || true
      awk -F, -v server="$1" -v n="$requests" '$1 ~ /^[0-9]+$/ && $1 > 0 {
        name = $3; sub(/^syscalls:sys_enter_/, "", name); sub(/^raw_syscalls:sys_enter$/, "(all)", name)
        print server, name, $1 / n }' "$work/perf-$1" >>"$out"
    done
    printf '  %-28s %8s %8s\n' "$mode" program nginx
    awk '{v[$2, $1] = $3; names[$2] = 1}
      END {for (n in names) printf "  %-28s %8.3f %8.3f\n", n, v[n, "program"], v[n, "nginx"]}' "$out" | sort -k1,1
  done
  stop_nginx
  stop_product
}

# Each server on the same N cores (the program sizes its loops to them), wrk with N threads on N
# other cores, for N of 1, 2 and 4 as far as the machine has twice as many cores (SCALE_CORES
# overrides the list): /swagger.json of the example, 64 connections, keep-alive and a connection
# per request. Prints req/s, CPU per request (user + system) and p99 per server, each server's
# speed-up over its own one-core rate, and the program's ratios to nginx and h2o.
run_scale() {
  local cores=($(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))'))
  local counts=() n
  for n in ${SCALE_CORES:-1 2 4}; do [ $((2 * n)) -le ${#cores[@]} ] && counts+=("$n"); done
  echo "== Scaling over cores: $(machine); ${duration}s runs, medians of $rounds"
  printf '  %-5s %-16s %-6s %9s %9s %8s %9s\n' cores mode server "req/s" "cpu us" "p99 ms" "speed-up"
  local www="$work/www" out="$work/scale.tsv"
  mkdir -p "$www"
  : >"$out"
  for n in "${counts[@]}"; do
    server_cpu=$(IFS=,; echo "${cores[*]:0:n}")
    load_cpu=$(IFS=,; echo "${cores[*]:n:n}")
    wrk_threads=$n nginx_workers=$n nginx_reuseport=" reuseport" h2o_threads=$n
    start_product "$root/examples/shop.xml"
    curl -sf -o "$www/swagger.json" http://127.0.0.1:8087/swagger.json
    start_nginx "$www"
    start_h2o "$www"
    local mode
    for mode in keep close; do
      for _ in $(seq "$rounds"); do
        local target
        for target in "program 8087 $product_pid" "nginx 8088 ${nginx_pids[0]}" "h2o 8091 $h2o_pid"; do
          set -- $target
          local pids=("$3" $(pgrep -P "$3" || true))
          echo "$n $mode $1 $(wrk_once "http://127.0.0.1:$2/swagger.json" 64 "$mode" "${pids[@]}")" >>"$out"
        done
      done
    done
    stop_h2o
    stop_nginx
    stop_product
  done
  wrk_threads=1 nginx_workers=1 nginx_reuseport="" h2o_threads=1
  local mode server
  for n in "${counts[@]}"; do
    for mode in keep close; do
      local label="64 keep-alive"
      [ "$mode" = close ] && label="64 per request"
      local -A rps p99
      for server in program nginx h2o; do
        field() { awk -v n="$1" -v m="$2" -v s="$3" -v f="$4" '$1 == n && $2 == m && $3 == s {print $f}' "$out" | median; }
        rps[$server]=$(field "$n" "$mode" "$server" 4)
        p99[$server]=$(field "$n" "$mode" "$server" 6)
        local cpu one
        cpu=$(awk -v u="$(field "$n" "$mode" "$server" 9)" -v s="$(field "$n" "$mode" "$server" 10)" 'BEGIN {printf "%.2f", u + s}')
        one=$(field "${counts[0]}" "$mode" "$server" 4)
        printf '  %-5s %-16s %-6s %9.0f %9s %8.2f %9s\n' "$n" "$label" "$server" "${rps[$server]}" "$cpu" \
          "${p99[$server]}" "$(ratio "${rps[$server]}" "$one")"
      done
      printf '  %-5s %-16s program/nginx req/s %s p99 %s; program/h2o req/s %s p99 %s\n' "$n" "$label" \
        "$(ratio "${rps[program]}" "${rps[nginx]}")" "$(ratio "${p99[program]}" "${p99[nginx]}")" \
        "$(ratio "${rps[program]}" "${rps[h2o]}")" "$(ratio "${p99[program]}" "${p99[h2o]}")"
    done
  done
  echo "  (cpu us: the server's user + system CPU per request from /proc/PID/stat; speed-up: req/s"
  echo "   over the same server's at ${counts[0]} core(s))"
}

# The cores in a list such as "0-3,8", one a line.
expand_cores() {
  local part
  for part in ${1//,/ }; do
    if [[ "$part" == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

# The cores one a line (ascending) as a list such as "1-14".
compress_cores() {
  awk 'NR == 1 {first = last = $1; next}
    $1 == last + 1 {last = $1; next}
    {out = out (out ? "," : "") (first == last ? first : first "-" last); first = last = $1}
    END {if (NR) print out (out ? "," : "") (first == last ? first : first "-" last)}'
}

quota_base=""
# Makes the cgroup directories QUOTA_BASE (the parent) and QUOTA_BASE/own (the product's) under
# the CPU controller, cgroup v1 where the machine has it, else v2; sets quota_version.
make_quota_groups() {
  local mount
  mount=$(awk '$9 == "cgroup" && $NF ~ /(^|,)cpu(,|$)/ {print $5; exit}' /proc/self/mountinfo)
  if [ -n "$mount" ]; then
    quota_version=1
  else
    mount=$(awk '$9 == "cgroup2" {print $5; exit}' /proc/self/mountinfo)
    quota_version=2
    # v2: the controller must be handed down to each level; the top level may hold processes.
    [ -n "$mount" ] && echo +cpu >"$mount/cgroup.subtree_control" 2>/dev/null || mount=""
  fi
  [ -n "$mount" ] || { echo "no cgroup CPU controller to set a quota with" >&2; exit 2; }
  quota_base="$mount/apidoc-bench-quota-$$"
  mkdir -p "$quota_base"
  [ "$quota_version" = 1 ] || echo +cpu >"$quota_base/cgroup.subtree_control"
  mkdir -p "$quota_base/own"
}
# Sets the quota of the group GROUP to one CPU ("one") or none ("none").
set_quota() {
  if [ "$quota_version" = 1 ]; then
    echo 100000 >"$1/cpu.cfs_period_us"
    if [ "$2" = one ]; then echo 100000 >"$1/cpu.cfs_quota_us"; else echo -1 >"$1/cpu.cfs_quota_us"; fi
  else
    if [ "$2" = one ]; then echo "100000 100000" >"$1/cpu.max"; else echo "max 100000" >"$1/cpu.max"; fi
  fi
}
remove_quota_groups() {
  [ -z "$quota_base" ] || rmdir "$quota_base/own" "$quota_base" 2>/dev/null || true
}
# "periods throttled" of the group GROUP so far.
throttle_counts() {
  awk '$1 == "nr_periods" {p = $2} $1 == "nr_throttled" {t = $2} END {print p + 0, t + 0}' "$1/cpu.stat"
}

# The product under a CPU quota of one CPU with every core but wrk's in its affinity, as a
# container limited to one CPU runs it, beside the product pinned to one core: the program should
# size itself to the quota, not to the cores it sees.
run_quota() {
  local server_cores
  server_cores=$(expand_cores "$(taskset -pc $$ | awk '{print $NF}')" | grep -vxF -f <(expand_cores "$load_cpu") |
    sort -n | compress_cores)
  make_quota_groups
  trap 'cleanup; remove_quota_groups' EXIT
  echo "== CPU quota: /swagger.json of the example, wrk -c64 keep-alive on core $load_cpu, ${duration}s runs," \
    "medians of $rounds (cgroup v$quota_version, $(nproc) cores)"
  local out="$work/quota" setting
  : >"$out"
  for _ in $(seq "$rounds"); do
    for setting in own parent pinned; do
      local cores="$server_cores" group="" limited=""
      case "$setting" in
        own) set_quota "$quota_base" none; set_quota "$quota_base/own" one; limited="$quota_base/own" ;;
        parent) set_quota "$quota_base/own" none; set_quota "$quota_base" one; limited="$quota_base" ;;
        pinned) cores="$server_cpu" ;;
      esac
      [ -z "$limited" ] || group="$quota_base/own"
      start_product "$root/examples/shop.xml" "$cores" "$group"
      local threads before=(0 0) after=(0 0)
      threads=$(ls "/proc/$product_pid/task" | wc -l)
      [ -z "$limited" ] || before=($(throttle_counts "$limited"))
      local line
      line=$(wrk_once http://127.0.0.1:8087/swagger.json 64 keep "$product_pid")
      [ -z "$limited" ] || after=($(throttle_counts "$limited"))
      echo "$setting $threads $line $((after[1] - before[1])) $((after[0] - before[0]))" >>"$out"
      stop_product
    done
  done
  field() { awk -v s="$1" -v f="$2" '$1 == s {print $f}' "$out" | median; }
  printf '  %-50s %7s %8s %8s %8s %8s  %s
' setting threads "req/s" "p99 ms" "user us" "sys us" "throttled periods"
  local label
  for setting in own parent pinned; do
    case "$setting" in
      own) label="quota 1 CPU on its group, cores $server_cores" ;;
      parent) label="quota 1 CPU on the parent only, cores $server_cores" ;;
      pinned) label="no quota, pinned to core $server_cpu" ;;
    esac
    printf '  %-50s %7s %8.0f %8.2f %8.2f %8.2f  %s
' "$label" "$(field "$setting" 2)" "$(field "$setting" 3)" \
      "$(field "$setting" 5)" "$(field "$setting" 8)" "$(field "$setting" 9)" \
      "$(awk -v s="$setting" '$1 == s {t += $10; p += $11} END {printf (p ? t "/" p : "-")}' "$out")"
  done
  for setting in own parent; do
    printf '  %-6s/pinned  p99 %s  req/s %s  (target: p99 at most 1.50)
' "$setting" \
      "$(ratio "$(field "$setting" 5)" "$(field pinned 5)")" "$(ratio "$(field "$setting" 3)" "$(field pinned 3)")"
  done
  echo "  (errors over the rounds: $(awk '{e += $6 + $7} END {print e + 0}' "$out"); throttled periods summed over" \
    "the rounds, of the group holding the quota)"
}

case "$what" in
  decode) run_decode ;;
  http) run_http ;;
  idle) run_idle ;;
  calls) run_calls ;;
  scale) run_scale ;;
  quota) run_quota ;;
  all) run_decode; run_http; run_idle; run_calls ;;
  *) echo "usage: scripts/bench.sh [decode|http|idle|calls|scale|quota|all]" >&2; exit 2 ;;
esac
