#!/usr/bin/env bash
# Starts the program on a descriptor, opens the front end at /dist/ in headless Chromium and checks
# in the rendered page that Swagger UI shows the document built from examples/shop.xml, and that the
# page logged no console entry. Leaves the rendered DOM, a screenshot, Chromium's log and the
# server's log in OUT_DIR.
#
# usage: front_end_test.sh SERVER DESCRIPTOR OUT_DIR
# Exit status 77 (skipped) when Chromium is not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

server=$1
descriptor=$2
out=$3
base=http://127.0.0.1:8087

command -v chromium >/dev/null || { echo "chromium is not installed (scripts/setup.sh installs it)"; exit 77; }
mkdir -p "$out"
rm -f "$out"/dom.html "$out"/screenshot.png "$out"/server.log
profile=$(mktemp -d)
cleanup_dirs+=("$profile")

start_server "$server" "$descriptor" "$out/server.log"

chromium_flags=(--headless --disable-gpu --disable-background-networking
  --disable-component-update --disable-sync --no-first-run --disable-quic
  --user-data-dir="$profile" --virtual-time-budget=15000)
# Chromium's sandbox cannot start as root.
[ "$(id -u)" -ne 0 ] || chromium_flags+=(--no-sandbox)
# Its log on standard error carries console entries as lines with ":CONSOLE", the page's and those
# of Chromium's own chrome:// pages (which the checks pass over).
timeout 90 chromium "${chromium_flags[@]}" --enable-logging=stderr --v=0 --dump-dom "$base/dist/" \
  >"$out/dom.html" 2>"$out/chromium.log" ||
  fail "chromium could not render $base/dist/ (see $out/chromium.log)"
timeout 90 chromium "${chromium_flags[@]}" --screenshot="$out/screenshot.png" --window-size=1280,1400 \
  "$base/dist/" >/dev/null 2>>"$out/chromium.log" || fail "chromium could not take a screenshot"
[ -s "$out/screenshot.png" ] || fail "no screenshot was written"

check_dom "$out/dom.html"
checks=$?
if grep -F ':CONSOLE' "$out/chromium.log" | grep -v 'source: chrome://'; then
  echo "the page logged console entries (above)"
  checks=$((checks + 1))
fi
((checks == 0)) ||
  fail "$checks check(s) failed; the page is in $out/dom.html, the picture in $out/screenshot.png"
echo "PASS: Swagger UI shows the document (artifacts in $out)"
