#!/usr/bin/env bash
# The Windows build of the real program under Wine, driven from the host: failed loads, the
# document and the front end on port 8087, a second instance on the taken port, and content
# types taken from the Windows registry. Runs in the Wine prefix of $WINEPREFIX, which
# scripts/test-windows.sh makes once per test run; needs curl.
#
# usage: program_test.sh apidoc-server.exe print_document.exe SOURCE_DIR
set -uo pipefail
server=$1
printer=$2
src=$3
export WINEDEBUG=-all
export LC_ALL=C.UTF-8  # Wine reads the command line in the locale's encoding

work=$(mktemp -d)
pid=
failures=0
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Whether file $2 holds exactly the bytes $3; reports under the name $1 if not.
same() {
  if ! printf '%s' "$3" | cmp -s - "$2"; then
    fail "$1: expected $(printf '%q' "$3"), got $(printf '%q' "$(cat "$2"; echo .)")"
  fi
}

# Runs the program to its end; its status, standard output and error land in $work.
run() {
  timeout 30 wine "$server" "$@" </dev/null >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
}

# GETs $1 from the program; the body lands in $work/body, the headers in $work/headers, and the
# status code is printed.
get() {
  curl -s --max-time 10 -o "$work/body" -D "$work/headers" -w '%{http_code}' "http://127.0.0.1:8087$1"
}

# The value of header $1 in $work/headers.
header() {
  tr -d '\r' <"$work/headers" | sed -n "s/^$1: //Ip"
}

start_server() {
  wine "$server" "$src/examples/shop.xml" </dev/null >"$work/server.out" 2>"$work/server.err" &
  pid=$!
  for _ in $(seq 150); do
    curl -s --max-time 1 -o /dev/null "http://127.0.0.1:8087/swagger.json" && return 0
    sleep 0.2
  done
  fail "the program did not listen on port 8087 within 30 s: $(cat "$work/server.err")"
  return 1
}

stop_server() {
  kill "$pid"
  wait "$pid" 2>/dev/null
  pid=
}

prefix='descriptor::decode(content, application) error '
embed_line='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} using embed mode$'

# --- Self-contained: the executable imports only DLLs that every Windows system has.
mapfile -t dlls < <(x86_64-w64-mingw32-objdump -p "$server" | sed -n 's/^\s*DLL Name: //p')
[ "${#dlls[@]}" -gt 0 ] || fail "no imported DLLs found in $server"
for dll in "${dlls[@]}"; do
  case "${dll,,}" in
    kernel32.dll | advapi32.dll | shell32.dll | msvcrt.dll | ws2_32.dll | mswsock.dll) ;;
    *) fail "imports $dll" ;;
  esac
done

# --- Failed loads: one line on standard output, nothing on standard error, status 0. The names
# are outside every ANSI code page, and the descriptor's CR LF line ends are counted as one.
name=$'\xd0\xb4\xd0\xb5\xd1\x81\xd0\xba-\xe6\x8f\x8f\xe8\xbf\xb0'
: >"$work/$name-empty.xml"
printf '<application>\r\n  <controllers>\r\n</application>' >"$work/$name.xml"
while IFS='|' read -r file message; do
  run "$work/$file"
  same "failed load of $file: output" "$work/out" "$prefix$message"$'\n'
  same "failed load of $file: errors" "$work/err" ""
  same "failed load of $file: status" "$work/status" $'0\n'
done <<EOF_CASES
missing.xml|EOF
$name-empty.xml|EOF
$name.xml|XML syntax error on line 3: element <controllers> closed by </application>
EOF_CASES

run
same "no argument: output" "$work/out" ""
same "no argument: status" "$work/status" $'2\n'
grep -q usage "$work/err" || fail "no argument: no usage line but $(cat "$work/err")"

# --- Serving.
if curl -s --max-time 1 -o /dev/null "http://127.0.0.1:8087/"; then
  echo "FAIL: something already serves port 8087"
  exit 1
fi
start_server || exit 1

wine "$printer" "$src/examples/shop.xml" </dev/null >"$work/expected.json"
code=$(get /swagger.json)
[ "$code" = 200 ] || fail "/swagger.json: status $code"
cmp -s "$work/expected.json" "$work/body" || fail "/swagger.json: not the document of examples/shop.xml"
[ "$(header Content-Type)" = "text/plain; charset=utf-8" ] || fail "/swagger.json: Content-Type $(header Content-Type)"
[ "$(header Content-Length)" = "$(stat -c %s "$work/expected.json")" ] || fail "/swagger.json: Content-Length $(header Content-Length)"

# Every file of the static tree comes out of the executable byte for byte.
count=0
while IFS= read -r -d '' file; do
  path=${file#"$src"/static}
  path=${path%index.html}  # an index page is served as its directory
  code=$(get "$path")
  [ "$code" = 200 ] || fail "$path: status $code"
  cmp -s "$file" "$work/body" || fail "$path: not the bytes of $file"
  count=$((count + 1))
done < <(find "$src/static" -type f -print0)
[ "$count" -gt 10 ] || fail "only $count files in the static tree"

# Content types with the prefix's own registry: Wine registers text/css for .css, nothing for .js.
while IFS='|' read -r path type; do
  get "$path" >/dev/null
  [ "$(header Content-Type)" = "$type" ] || fail "$path: Content-Type $(header Content-Type), expected $type"
done <<'EOF_TYPES'
/dist/swagger-ui.css|text/css; charset=utf-8
/dist/swagger-ui-bundle.js|text/javascript; charset=utf-8
/dist/favicon-32x32.png|image/png
EOF_TYPES

# --- A second instance finds the port taken: it ends at once, silently, with status 0.
run "$src/examples/shop.xml"
same "second instance: status" "$work/status" $'0\n'
same "second instance: output" "$work/out" ""
grep -Eq "$embed_line" "$work/err" && [ "$(wc -l <"$work/err")" = 1 ] ||
  fail "second instance: errors $(printf '%q' "$(cat "$work/err")")"
[ "$(get /swagger.json)" = 200 ] || fail "the first instance stopped serving"

stop_server
same "server: output" "$work/server.out" ""
grep -Eq "$embed_line" "$work/server.err" && [ "$(wc -l <"$work/server.err")" = 1 ] ||
  fail "server: errors $(printf '%q' "$(cat "$work/server.err")")"

# --- Registered content types come first, except text/plain for scripts.
reg() { wine reg "$@" </dev/null >/dev/null 2>&1 || fail "reg $*"; }
reg add 'HKCR\.css' /v 'Content Type' /d 'text/x-test' /f
reg add 'HKCR\.js' /v 'Content Type' /d 'text/plain' /f
reg add 'HKCR\.map' /v 'Content Type' /d 'application/x-map' /f
start_server || exit 1
while IFS='|' read -r path type; do
  get "$path" >/dev/null
  [ "$(header Content-Type)" = "$type" ] || fail "registered: $path: Content-Type $(header Content-Type), expected $type"
done <<'EOF_TYPES'
/dist/swagger-ui.css|text/x-test; charset=utf-8
/dist/swagger-ui.css.map|application/x-map
/dist/swagger-ui-bundle.js|text/javascript; charset=utf-8
/dist/favicon-32x32.png|image/png
EOF_TYPES
stop_server
reg add 'HKCR\.css' /v 'Content Type' /d 'text/css' /f
reg delete 'HKCR\.js' /f
reg delete 'HKCR\.map' /f

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed ($count files of the static tree)"
