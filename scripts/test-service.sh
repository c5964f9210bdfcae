#!/usr/bin/env bash
# The service stage: boots a minimal Debian 12 under systemd-nspawn (with a network of its own),
# installs the Debian package from build/packages/ there (made with cpack when missing) and runs
# the shipped unit, unchanged, under the container's systemd:
#  - installing neither enables nor starts it; `systemctl start` serves what the build tree's
#    program serves, byte for byte, over IPv4 and IPv6, as an unprivileged, sandboxed process;
#  - 5,000 clients connected at once are all held and answered;
#  - the main process killed with SIGKILL is started again, and serves;
#  - a descriptor that does not load, and a port that is taken, leave the unit failed within about
#    ten seconds (restarted, then the start limit), listed by `systemctl --failed`; the broken
#    descriptor's failure line is in the journal;
#  - `systemctl stop` ends it; purging the package (while it runs) ends it and leaves nothing.
# The container's root comes from mmdebstrap, kept as a tarball under
# /var/cache/apidoc-server-test/ (named by what it holds) for the next run; each run unpacks a
# fresh copy. Commands run inside through nsenter (the container is not registered with machined).
# Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
start=$SECONDS
build=${BUILD_DIR:-build}
package=apidoc-server
unit=apidoc-server.service
conffile=/etc/apidoc-server/application.xml
failure_line='descriptor::decode(content, application) error'

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- The root, from the cache or made now.
suite=bookworm
include=systemd,systemd-sysv
cache=/var/cache/apidoc-server-test
key=$(echo "mmdebstrap --variant=minbase --include=$include $suite" | sha256sum | cut -c1-16)
tarball=$cache/root-$key.tar
mkdir -p "$cache"
(
  flock 9  # another run on this machine may be making it
  if [ ! -f "$tarball" ]; then
    made=$SECONDS
    rm -f "$cache"/root-*.tar "$cache"/root-*.tar.new  # the roots of other package lists, or unfinished
    mmdebstrap --quiet --format=tar --variant=minbase --include="$include" "$suite" "$tarball.new" </dev/null
    mv "$tarball.new" "$tarball"
    echo "service: made the root $tarball in $((SECONDS - made)) s"
  fi
) 9>"$cache/lock"

# --- The package, and what the build tree's program serves, to compare with.
deb=$(echo "$build"/packages/"$package"_*_amd64.deb)
if [ ! -f "$deb" ]; then
  source scripts/build-tree.sh
  build_tree --if-missing --configure-only "$build" -DCMAKE_BUILD_TYPE=Release -DAPIDOC_BUILD_TESTS=OFF \
    -DAPIDOC_BUILD_BENCH=OFF
  (cd "$build" && cpack -G DEB >/dev/null)
  deb=$(echo "$build"/packages/"$package"_*_amd64.deb)
fi
nspawn=
leader=
work=$(mktemp -d /var/tmp/apidoc-service.XXXXXX)
cleanup() {
  [ -d "$work" ] || return 0
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    kill -TERM "$nspawn"  # systemd-nspawn asks the container to power off
    for _ in $(seq 25); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
    # The root is thrown away: no need to wait for a slow shutdown. Killing the container's init
    # ends every process in it, and then systemd-nspawn.
    [ -z "$leader" ] || kill -KILL "$leader" 2>/dev/null || true
    wait "$nspawn" 2>/dev/null || true
  fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
unshare -n bash -c 'ip link set lo up && scripts/fetch-served.sh "$1" "$2" examples/shop.xml' _ \
  "$work/tree" "$build/src/$package"

# --- Boot the container.
root=$work/root

mkdir "$root"
tar -C "$root" -xf "$tarball"
cp "$deb" "$root/root/"
systemd-nspawn --register=no --keep-unit --private-network --console=passive -D "$root" --boot \
  >"$work/console" 2>&1 </dev/null &
nspawn=$!
# The container's init is the child of systemd-nspawn.
for _ in $(seq 150); do
  leader=$(ps -o pid= --ppid "$nspawn" | tr -d ' ' || true)
  [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] && break
  kill -0 "$nspawn" 2>/dev/null || { cat "$work/console"; exit 1; }
  sleep 0.2
done
inside() { nsenter -t "$leader" -a -r -w "$@"; }
# The container's network alone, with this machine's tools.
in_net() { nsenter -t "$leader" -n "$@"; }
# Until boot has ended (systemctl answers without a system bus only once systemd's own socket
# is up, so no --wait).
for _ in $(seq 600); do
  state=$(inside systemctl is-system-running 2>/dev/null || true)
  case $state in running | degraded | maintenance | stopping | offline) break ;; esac
  sleep 0.2
done
echo "service: the container booted in $((SECONDS - start)) s since the stage began ($state)"
[ "$state" = running ] || inside systemctl --failed --no-pager || true

property() { inside systemctl show -p "$1" --value "$unit"; }
answers() { in_net curl -s -g --max-time 5 -o /dev/null -w '%{http_code}' "http://$1:8087/swagger.json" || true; }
# Waits (up to 30 s) until the unit's active state is $1, or until it also serves when $1 is
# "serving".
wait_for() {
  for _ in $(seq 150); do
    case $1 in
      serving) [ "$(property ActiveState)" = active ] && [ "$(answers 127.0.0.1)" = 200 ] && return 0 ;;
      *) [ "$(property ActiveState)" = "$1" ] && return 0 ;;
    esac
    sleep 0.2
  done
  return 1
}
# Files and folders of the container's root file system (not /proc, /run, /tmp and the like),
# without those that change by themselves or only record what dpkg did.
root_files() {
  inside find / -xdev | grep -Ev '^/var/(log|cache)/|^/var/lib/dpkg/|^/var/lib/systemd/(random-seed|catalog)|^/etc/ld\.so\.cache$' |
    sort
}

# --- Install: neither enabled nor started.
root_files >"$work/before"
inside dpkg -i "/root/${deb##*/}" >/dev/null
cmp -s "$root/usr/lib/systemd/system/$unit" "dist/$unit" ||
  fail "the installed unit is not dist/$unit: the package is older than the tree; make it again"
[ "$(inside systemctl is-enabled "$unit" || true)" = disabled ] || fail "installing enabled the service"
[ "$(property ActiveState)" = inactive ] || fail "installing started the service"

# --- The shipped unit's rating, by the measure of the tool (at most 2.0, "OK").
inside systemd-analyze security --offline=true --threshold=20 "/usr/lib/systemd/system/$unit" >"$work/security" 2>&1 ||
  fail "systemd-analyze security rates the unit above 2.0: $(grep -v '✓' "$work/security")"
echo "service: $(grep -o 'Overall exposure level.*' "$work/security")"

# --- Start: it serves the build tree's bytes, as a sandboxed process of its own user.
inside systemctl start "$unit"
if wait_for serving; then
  in_net scripts/fetch-served.sh "$work/served" - || fail "the service did not serve every file"
  diff -r "$work/tree" "$work/served" >/dev/null || fail "the service serves other bytes than the build tree's program"
  [ "$(answers '[::1]')" = 200 ] || fail "the service does not answer over IPv6"
  pid=$(property MainPID)
  status=$(inside cat "/proc/$pid/status")
  uid=$(awk '/^Uid:/ {print $2}' <<<"$status")
  [ "$uid" -ne 0 ] || fail "the service runs as root"
  grep -q '^NoNewPrivs:[[:space:]]*1$' <<<"$status" || fail "the service may gain privileges"
  grep -q '^Seccomp:[[:space:]]*2$' <<<"$status" || fail "the service has no system-call filter"
  grep -q '^CapEff:[[:space:]]*0*$' <<<"$status" || fail "the service has capabilities"
  # systemd tells of a sandbox setting it could not apply with a warning.
  warnings=$(inside journalctl -u "$unit" -p warning -o cat --no-pager)
  [ -z "$warnings" ] || fail "warnings of the unit's start: $warnings"
  for ns in mnt user ipc uts; do
    [ "$(inside readlink "/proc/$pid/ns/$ns")" != "$(inside readlink "/proc/1/ns/$ns")" ] ||
      fail "the service shares the $ns namespace of the container's init"
  done
  # The unit's 65,536, unless the container's own hard limit is lower: without CAP_SYS_RESOURCE
  # systemd sets the closest it can.
  read -r soft hard < <(inside grep 'Max open files' "/proc/$pid/limits" | awk '{print $4, $5}')
  ceiling=$(inside grep 'Max open files' /proc/1/limits | awk '{print $5}')
  expected=$((ceiling < 65536 ? ceiling : 65536))
  echo "service: running as uid $uid; open files: $soft soft, $hard hard (the container's init: $ceiling hard)"
  [ "$soft" = "$expected" ] || fail "the service may open $soft files, not $expected"
  in_net python3 tests/load/hold_connections.py 127.0.0.1 8087 5000 || fail "5,000 connections at once"

  # --- The main process killed: systemd starts it again.
  inside sh -c "kill -KILL $pid"
  for _ in $(seq 150); do
    new=$(property MainPID)
    [ "$new" != 0 ] && [ "$new" != "$pid" ] && break
    sleep 0.2
  done
  if [ "$new" != 0 ] && [ "$new" != "$pid" ] && wait_for serving; then
    echo "service: killed main process $pid, restarted as $new ($(property NRestarts) restart)"
  else
    fail "the killed service was not started again ($(property ActiveState), main process $new)"
  fi

  # --- Under the unit's system-call filter the program raises its soft open-files limit to the
  # hard one itself: a drop-in of the test's (in /run, gone with the container) lowers the soft one.
  dropin=/run/systemd/system/$unit.d
  inside mkdir -p "$dropin"
  inside sh -c "printf '[Service]\\nLimitNOFILE=1024:$expected\\n' >$dropin/limit.conf"
  inside systemctl daemon-reload
  inside systemctl restart "$unit"
  if wait_for serving; then
    pid=$(property MainPID)
    read -r soft hard < <(inside grep 'Max open files' "/proc/$pid/limits" | awk '{print $4, $5}')
    echo "service: started with a soft limit of 1,024 open files, the program raised it to $soft ($hard hard)"
    [ "$soft" = "$hard" ] || fail "the program did not raise its soft open-files limit ($soft, $hard hard)"
  else
    fail "the service did not serve with a lowered open-files limit"
  fi
  inside rm -r "$dropin"
  inside systemctl daemon-reload

  # --- Installing the package again (what an upgrade runs) restarts a running service...
  inside systemctl restart "$unit"
  wait_for serving || fail "the service did not serve before the reinstall"
  pid=$(property MainPID)
  inside dpkg -i "/root/${deb##*/}" >/dev/null
  new=$(property MainPID)
  [ "$new" != 0 ] && [ "$new" != "$pid" ] && wait_for serving ||
    fail "reinstalling did not restart the running service ($pid, now $new)"
  # ... and leaves a stopped one stopped.
  inside systemctl stop "$unit"
  inside dpkg -i "/root/${deb##*/}" >/dev/null
  [ "$(property ActiveState)" = inactive ] || fail "reinstalling started a stopped service"
  echo "service: reinstalling restarted the running service ($pid, then $new) and left the stopped one stopped"
else
  fail "systemctl start: the service does not serve ($(property ActiveState))"
  inside journalctl -u "$unit" --no-pager | tail -20
fi

# --- A start that cannot succeed: the unit is failed within about ten seconds (the unit's
# restarts and start limit), listed by `systemctl --failed`. Prints the time and, for the broken
# descriptor, what `systemctl status` shows.
fails() {  # what
  local began=$EPOCHREALTIME
  inside systemctl restart "$unit" || true
  if ! wait_for failed; then
    fail "$1: the unit is $(property ActiveState), not failed, after 30 s"
    return 1
  fi
  local took
  took=$(awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.1f", b - a}')
  echo "service: $1: failed after $took s, $(property NRestarts) restarts ($(property Result))"
  awk -v t="$took" 'BEGIN {exit !(t <= 12)}' || fail "$1: the unit took $took s to fail"
  [ "$(property Result)" = start-limit-hit ] || fail "$1: the unit's result is $(property Result)"
  inside systemctl --failed --plain --no-legend --no-pager | grep -q "^$unit " ||
    fail "$1: systemctl --failed does not list the unit"
  [ "$(answers 127.0.0.1)" = 000 ] || fail "$1: something answers"
}
inside cp "$conffile" /root/application.xml
inside sh -c "echo '<application' >$conffile"
if fails "a broken descriptor"; then
  inside journalctl -u "$unit" -o cat --no-pager | grep -qF "$failure_line" ||
    fail "the journal has no failure line"
  inside systemctl status "$unit" --no-pager -n 8 | sed 's/^/service:   /' || true
fi
inside mv /root/application.xml "$conffile"
inside systemctl reset-failed "$unit"

# A port that is taken: the program ends silently, and the unit is failed the same way.
nsenter -t "$leader" -n python3 -c 'import socket, time
s = socket.socket(); s.bind(("0.0.0.0", 8087)); s.listen(); time.sleep(60)' &
holder=$!
for _ in $(seq 50); do in_net ss -Hltn 'sport = :8087' | grep -q . && break; sleep 0.1; done
fails "port 8087 taken" || true
kill "$holder"
wait "$holder" 2>/dev/null || true
inside systemctl reset-failed "$unit"

# --- Stop ends it.
inside systemctl start "$unit"
wait_for serving || fail "the service did not serve again with the descriptor restored"
inside systemctl stop "$unit"
[ "$(property ActiveState)" = inactive ] && [ "$(property MainPID)" = 0 ] || fail "systemctl stop did not end it"
[ "$(answers 127.0.0.1)" = 000 ] || fail "something answers after systemctl stop"

# --- Purge, while it runs: it ends, and the file system is as before the install.
inside systemctl start "$unit"
wait_for serving || fail "the service did not start before the purge"
inside dpkg --purge "$package" >/dev/null
[ "$(answers 127.0.0.1)" = 000 ] || fail "the service still serves after the purge"
inside dpkg-query -W "$package" >/dev/null 2>&1 && fail "purge left the package known to dpkg"
[ "$(property LoadState)" = not-found ] || fail "systemd still knows the unit after the purge"
root_files >"$work/after"
diff -u "$work/before" "$work/after" || fail "the purge left the file system changed (above)"

echo "service: $(basename "$deb") under $(inside systemctl --version | head -1)"
stopped=$SECONDS
cleanup
echo "service: the container stopped and removed in $((SECONDS - stopped)) s"
if [ "$failures" -ne 0 ]; then
  echo "service: $failures check(s) failed"
  exit 1
fi
echo "service: all checks passed in $((SECONDS - start)) s"
