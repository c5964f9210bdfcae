#!/usr/bin/env bash
# Starts the program on a descriptor, opens the front end at /dist/ in headless Chromium and checks
# in the rendered page that Swagger UI shows the document built from examples/shop.xml. Leaves the
# rendered DOM, a screenshot and the server's log in OUT_DIR.
#
# usage: front_end_test.sh SERVER DESCRIPTOR OUT_DIR
# Exit status 77 (skipped) when Chromium is not installed.
set -uo pipefail

server=$1
descriptor=$2
out=$3
base=http://127.0.0.1:8087

command -v chromium >/dev/null || { echo "chromium is not installed (scripts/setup.sh installs it)"; exit 77; }
mkdir -p "$out"
rm -f "$out"/dom.html "$out"/screenshot.png "$out"/server.log
profile=$(mktemp -d)
server_pid=

cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$profile"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  exit 1
}

# Another process on the port would answer in our place.
if curl -s -o /dev/null --max-time 2 "$base/"; then
  fail "something already listens on port 8087"
fi

# The time limit ends the server even if this script is killed before its cleanup can run.
timeout 200 "$server" "$descriptor" 2>"$out/server.log" &
server_pid=$!
up=
for _ in $(seq 1 100); do
  kill -0 "$server_pid" 2>/dev/null || fail "the server ended early: $(cat "$out/server.log")"
  if curl -s -o /dev/null --max-time 2 "$base/swagger.json"; then up=1; break; fi
  sleep 0.1
done
[ -n "$up" ] || fail "the server did not answer on port 8087 within 10 s"

chromium_flags=(--headless --no-sandbox --disable-gpu --disable-background-networking
  --disable-component-update --disable-sync --no-first-run --disable-quic
  --user-data-dir="$profile" --virtual-time-budget=15000)
timeout 90 chromium "${chromium_flags[@]}" --dump-dom "$base/dist/" >"$out/dom.html" 2>"$out/chromium.log" ||
  fail "chromium could not render $base/dist/ (see $out/chromium.log)"
timeout 90 chromium "${chromium_flags[@]}" --screenshot="$out/screenshot.png" --window-size=1280,1400 \
  "$base/dist/" >/dev/null 2>>"$out/chromium.log" || fail "chromium could not take a screenshot"
[ -s "$out/screenshot.png" ] || fail "no screenshot was written"

# React leaves comment markers between text pieces; drop them so texts read as shown.
dom=$(tr '\n' ' ' <"$out/dom.html" | sed -e 's/<!--[^>]*-->//g')
errors=0
expect() {  # expect DESCRIPTION REGEX: the rendered page matches REGEX
  if ! grep -Eq -- "$2" <<<"$dom"; then
    echo "missing: $1"
    errors=$((errors + 1))
  fi
}
expect_not() {
  if grep -Eq -- "$2" <<<"$dom"; then
    echo "unexpected: $1"
    errors=$((errors + 1))
  fi
}

get='opblock-summary-method">GET</span><span class="opblock-summary-path" data-path="/user/list"'
post='opblock-summary-method">POST</span><span class="opblock-summary-path" data-path="/login/check"'
expect "the title Shop" '<h2 class="title">Shop<'
expect "tag user with its description" \
  'id="operations-tag-user"[^>]*><a [^>]*><span>user</span></a><small><div class="markdown"><p>Users,Dir:sys,SkipLogin:false</p>'
expect "tag login with its description" \
  'id="operations-tag-login"[^>]*><a [^>]*><span>login</span></a><small><div class="markdown"><p>Sign-in,Dir:auth,SkipLogin:true</p>'
# Sections follow each other, so an operation between two tag headings belongs to the first.
expect "GET /user/list under user" "id=\"operations-tag-user\".*$get.*id=\"operations-tag-login\""
expect "POST /login/check under login" "id=\"operations-tag-login\".*$post"
expect_not "an operation on /user/sync" 'data-path="/user/sync"'
expect_not "a load error" 'Failed to load API definition|Fetch error'
operations=$(grep -o 'class="opblock-summary-method"' <<<"$dom" | wc -l)
[ "$operations" -eq 2 ] || { echo "expected 2 operations, found $operations"; errors=$((errors + 1)); }

((errors == 0)) || fail "$errors check(s) failed; the page is in $out/dom.html, the picture in $out/screenshot.png"
echo "PASS: Swagger UI shows the document (artifacts in $out)"
