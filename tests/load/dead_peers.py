#!/usr/bin/env python3
"""Connections that outlive their clients: the real program's descriptors after bursts of silent ones.

  dead_peers.py SERVER DESCRIPTOR

Runs in a network namespace of its own (it needs root for that and for iptables; without them it
exits 77, a skip). Two scenarios, each on a fresh program, each checking the program's sockets
against the baseline it had after ordinary traffic:
  closed    bursts of connections that send nothing and close: none may stay (they did when a
            burst overflowed the listener's deferred accepts into SYN cookies)
  vanished  a burst of silent connections whose client then goes away without a word: every
            packet to and from it dropped, as when its machine or network is gone. Keep-alive
            probes find them dead within idle + count x interval (30 s); the run allows 45 s.
"""
import os
import resource
import shutil
import socket
import subprocess
import sys
import time

HOST, PORT = "127.0.0.1", 8087
SKIP = 77
PROBE_WINDOW = 30  # seconds: the program's keep-alive idle time plus three probes five apart
ALLOWED = PROBE_WINDOW + 15  # the probes' own timers are not exact; the accepts take a while too


def enter_namespace():
    if os.environ.get("DEAD_PEERS_NETNS") == "1":
        return
    if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("iptables") is None:
        print("dead_peers: needs root, unshare and iptables; skipped")
        sys.exit(SKIP)
    env = dict(os.environ, DEAD_PEERS_NETNS="1")
    args = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv
    sys.exit(subprocess.call(args, env=env))


class Program:
    def __init__(self, binary, descriptor):
        self.proc = subprocess.Popen([binary, descriptor], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection((HOST, PORT), timeout=1).close()
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the program did not start listening")
                time.sleep(0.05)
        # Ordinary requests first, so that every thread's loop has made its own descriptors.
        for _ in range(100):
            with socket.create_connection((HOST, PORT), timeout=10) as c:
                c.sendall(b"GET /swagger.json HTTP/1.0\r\n\r\n")
                while c.recv(65536):
                    pass
        time.sleep(0.5)
        self.baseline = self.sockets()

    def sockets(self):
        """The program's open sockets: the listener and its connections."""
        fds = f"/proc/{self.proc.pid}/fd"
        count = 0
        for name in os.listdir(fds):
            try:
                count += os.readlink(f"{fds}/{name}").startswith("socket:")
            except OSError:
                pass
        return count

    def wait_for_baseline(self, seconds):
        """Seconds until the sockets are back to the baseline, or None after `seconds`."""
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            if self.sockets() <= self.baseline:
                return time.monotonic() - start
            time.sleep(0.5)
        return None

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def silent_burst(count):
    """`count` connections that send nothing (some may not get through a full queue)."""
    conns = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect((HOST, PORT))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            continue
        conns.append(s)
    time.sleep(1.0)  # handshakes done, the program has them
    return conns


def iptables(*args):
    subprocess.run(["iptables", *args], check=True)


def main():
    binary, descriptor = sys.argv[1], sys.argv[2]
    enter_namespace()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    # The bursts are sized by what this process may open; 10,000 overflow the listener's queue.
    burst = max(100, min(10_000, hard - 200))
    failed = False

    program = Program(binary, descriptor)
    peaks = []
    for _ in range(3):
        conns = silent_burst(burst)
        for s in conns:
            s.close()
        time.sleep(2.0)
        peaks.append(program.sockets() - program.baseline)
    back = program.wait_for_baseline(ALLOWED)
    left = program.sockets() - program.baseline
    print(f"dead_peers: closed: 3 bursts of {burst} silent connections; sockets over the baseline "
          f"2 s after each: {peaks}; back to it after {'never' if back is None else f'{back:.1f} s'}")
    if back is None:
        print(f"dead_peers: FAIL: {left} connections of closed clients stay")
        failed = True
    program.stop()

    program = Program(binary, descriptor)
    conns = silent_burst(burst)
    held = program.sockets() - program.baseline
    # The clients vanish: nothing of theirs reaches the program again, and nothing reaches them.
    iptables("-A", "INPUT", "-p", "tcp", "--dport", str(PORT), "-j", "DROP")
    iptables("-A", "INPUT", "-p", "tcp", "--sport", str(PORT), "-j", "DROP")
    gone = time.monotonic()
    try:
        for s in conns:
            s.close()
        back = program.wait_for_baseline(ALLOWED)
    finally:
        iptables("-F", "INPUT")
    after = time.monotonic() - gone
    print(f"dead_peers: vanished: {held} silent connections held, their clients gone; back to the "
          f"baseline {'never' if back is None else f'after {back:.1f} s'} (allowed {ALLOWED} s)")
    if back is None:
        print(f"dead_peers: FAIL: {program.sockets() - program.baseline} connections of vanished clients "
              f"stay after {after:.0f} s")
        failed = True
    elif held < min(100, burst):
        print(f"dead_peers: FAIL: only {held} of {burst} connections were held to begin with")
        failed = True
    program.stop()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
