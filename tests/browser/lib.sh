# Shared by the browser tests (sourced): failing, starting the program on port 8087 and stopping
# it on exit, and the checks of a rendered /dist/ page.

fail() {
  echo "FAIL: $*"
  exit 1
}

server_pid=
cleanup_dirs=()
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  ((${#cleanup_dirs[@]} == 0)) || rm -rf "${cleanup_dirs[@]}"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# start_server SERVER DESCRIPTOR LOG: runs the program in the background and waits until it answers
# on port 8087; fails when something else answers there first, or the program ends or stays silent.
start_server() {
  local base=http://127.0.0.1:8087 up=
  # Another process on the port would answer in our place.
  if curl -s -o /dev/null --max-time 2 "$base/"; then
    fail "something already listens on port 8087"
  fi
  # The time limit ends the server even if the test is killed before its cleanup can run.
  timeout 200 "$1" "$2" 2>"$3" &
  server_pid=$!
  for _ in $(seq 1 100); do
    kill -0 "$server_pid" 2>/dev/null || fail "the server ended early: $(cat "$3")"
    if curl -s -o /dev/null --max-time 2 "$base/swagger.json"; then up=1; break; fi
    sleep 0.1
  done
  [ -n "$up" ] || fail "the server did not answer on port 8087 within 10 s"
}

# check_dom FILE: whether the rendered /dist/ page in FILE shows the document built from
# examples/shop.xml; prints each missing or unexpected part and returns how many there were.
check_dom() {
  local dom errors=0 get post operations
  # React leaves comment markers between text pieces; drop them so texts read as shown.
  dom=$(tr '\n' ' ' <"$1" | sed -e 's/<!--[^>]*-->//g')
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
  return "$errors"
}

# need_modules DIR: installs the npm packages the node-driven tests use into DIR and exports
# BROWSER_TEST_MODULES for them; exits 77 (skipped), as for a missing browser, when node is not
# installed or the packages are neither in DIR nor in npm's cache (the test never goes online).
need_modules() {
  if ! command -v node >/dev/null; then
    echo "node is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
  if ! "$here/npm-install.sh" --offline "$1" 2>&1; then
    echo "skipped: no npm packages for the browser tests"
    exit 77
  fi
  export BROWSER_TEST_MODULES=$1
}
