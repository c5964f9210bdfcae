#!/usr/bin/env bash
# Starts the program on a descriptor and runs "Try it out" for a GET and a POST operation in
# headless Chromium against a stub of the described application on port 8086 (try_it_out.mjs):
# what the stub received and what the page showed of its reply. Leaves the stub's requests, a
# screenshot, a summary and the server's log in OUT_DIR.
#
# usage: try_it_out_test.sh SERVER DESCRIPTOR OUT_DIR MODULES_DIR
# Exit status 77 (skipped) when Chromium or node is not installed, or the npm packages
# (package-lock.json, installed into MODULES_DIR) cannot be had.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

server=$1
descriptor=$2
out=$3

command -v chromium >/dev/null || { echo "chromium is not installed (scripts/setup.sh installs it)"; exit 77; }
need_modules "$4"
mkdir -p "$out"
rm -f "$out"/received.json "$out"/summary.txt "$out"/screenshot.png "$out"/server.log

start_server "$server" "$descriptor" "$out/server.log"
home=$(mktemp -d)
cleanup_dirs+=("$home")
HOME=$home timeout 150 node "$here/try_it_out.mjs" http://127.0.0.1:8087/dist/ "$out" ||
  fail "\"Try it out\" did not reach the stub as expected (artifacts in $out)"
echo "PASS: \"Try it out\" reached the stub and showed its replies (artifacts in $out)"
