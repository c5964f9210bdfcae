#!/usr/bin/env bash
# Starts the program on a descriptor, opens the front end at /dist/ in headless Firefox ESR
# (Debian's, driven over WebDriver BiDi by render.mjs) and checks the rendered page as the Chromium
# test does, and that the page logged nothing and threw nothing. Leaves the rendered DOM, a
# screenshot, the console entries, the requests and the server's log in OUT_DIR.
#
# usage: firefox_test.sh SERVER DESCRIPTOR OUT_DIR MODULES_DIR
# Exit status 77 (skipped) when Firefox ESR or node is not installed, or the npm packages
# (package-lock.json, installed into MODULES_DIR) cannot be had.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

server=$1
descriptor=$2
out=$3

if ! command -v firefox-esr >/dev/null; then
  echo "firefox-esr is not installed (scripts/setup.sh installs it)"
  exit 77
fi
need_modules "$4"
mkdir -p "$out"
rm -f "$out"/dom.html "$out"/screenshot.png "$out"/console.txt "$out"/requests.txt "$out"/server.log

start_server "$server" "$descriptor" "$out/server.log"
# Firefox keeps its caches under HOME; a throw-away one leaves the user's alone.
home=$(mktemp -d)
cleanup_dirs+=("$home")
HOME=$home timeout 150 node "$here/render.mjs" firefox http://127.0.0.1:8087/dist/ "$out"
rendered=$?
[ -s "$out/dom.html" ] || fail "firefox rendered nothing (status $rendered)"

check_dom "$out/dom.html"
checks=$?
((rendered == 0 && checks == 0)) ||
  fail "$checks check(s) failed; the page is in $out/dom.html, the picture in $out/screenshot.png"
echo "PASS: Swagger UI shows the document in Firefox ESR (artifacts in $out)"
