#!/usr/bin/env bash
# Starts a build of the program, waits until it serves on port 8087, saves what it serves into
# OUT_DIR (swagger.json, dist/index for /dist/ and every other file of the front end under dist/),
# then stops it. The packaging stages compare such folders byte for byte across builds.
#
# usage: scripts/fetch-served.sh OUT_DIR COMMAND [ARG...]
#        scripts/fetch-served.sh OUT_DIR -     (only fetches from what serves on the port already)
#
# The port may be in use by another test run: then it waits for it to be free (up to 5 minutes),
# and starts again if another program took it in between. It never stops another program.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out=$1
shift
url=http://127.0.0.1:8087
log=$(mktemp)
pid=
cleanup() {
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  rm -f "$log"
}
trap cleanup EXIT

answers() { curl -s --max-time 2 -o /dev/null "$url/"; }

wait_for_free_port() {
  for _ in $(seq 300); do
    answers || return 0
    sleep 1
  done
  echo "fetch-served: port 8087 stayed in use for 5 minutes" >&2
  return 1
}

# Starts the command; fails when it ends before serving (the port was taken after all).
start() {
  "$@" </dev/null >/dev/null 2>"$log" &
  pid=$!
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; pid=; return 1; }
    answers && return 0
    sleep 0.2
  done
  echo "fetch-served: $* did not serve within a minute: $(cat "$log")" >&2
  return 2
}

# GETs path $1 into file $2; fails unless the answer is 200.
get() {
  [ "$(curl -s --max-time 60 -o "$2" -w '%{http_code}' "$url$1")" = 200 ] ||
    { echo "fetch-served: $1 did not answer 200" >&2; return 1; }
}

fetch_all() {
  rm -rf "$out"
  mkdir -p "$out/dist"
  get /swagger.json "$out/swagger.json" || return 1
  get /dist/ "$out/dist/index" || return 1  # index.html is served as its folder
  for file in "$root"/static/dist/*; do
    name=${file##*/}
    [ "$name" = index.html ] || get "/dist/$name" "$out/dist/$name" || return 1
  done
}

if [ "$1" = - ]; then
  fetch_all
  exit
fi

for attempt in 1 2 3 4 5; do
  wait_for_free_port || exit 1
  start "$@"
  case $? in
    0) ;;
    1) echo "fetch-served: port 8087 taken as $1 started; trying again ($attempt)" >&2; continue ;;
    *) exit 1 ;;
  esac
  fetch_all || exit 1
  # Answers count only if they came from our program, still running.
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null
    pid=
    exit 0
  fi
  pid=
done
echo "fetch-served: could not keep port 8087 for $*" >&2
exit 1
