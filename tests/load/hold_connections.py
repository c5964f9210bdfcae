#!/usr/bin/env python3
"""Opens N connections to a server at once, then, with all of them still open, sends a request
on each and reads its status line: every one must answer 200. A server that stops accepting
(for instance at its open-files limit) leaves the later ones unanswered. Within 60 seconds.

usage: hold_connections.py HOST PORT N
"""
import resource
import selectors
import socket
import sys
import time

host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# Room for every connection: root may raise the hard limit too.
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
try:
    hard = max(hard, count + 64)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
except (ValueError, OSError):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
deadline = time.monotonic() + 60
request = b"GET /swagger.json HTTP/1.1\r\nHost: " + host.encode() + b"\r\n\r\n"


def wait(selector, pending, on_ready):
    while pending and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1):
            if on_ready(key.fileobj):
                selector.unregister(key.fileobj)
                pending.discard(key.fileobj)


# Connect them all.
selector = selectors.DefaultSelector()
sockets = []
for _ in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    s.connect_ex((host, port))
    selector.register(s, selectors.EVENT_WRITE)
    sockets.append(s)
pending = set(sockets)
failed = []


def connected(s):
    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
        failed.append(s)
    return True


wait(selector, pending, connected)
if pending or failed:
    sys.exit(f"{len(pending)} connections not made and {len(failed)} refused, of {count}")

# With every one open, a request on each.
heads = {}
for s in sockets:
    s.sendall(request)
    heads[s] = b""
    selector.register(s, selectors.EVENT_READ)
pending = set(sockets)


def answered(s):
    data = s.recv(4096)
    if not data:
        failed.append(s)
        return True
    heads[s] += data
    return b"\r\n" in heads[s]


wait(selector, pending, answered)
ok = sum(1 for s in sockets if heads[s].startswith(b"HTTP/1.1 200 "))
for s in sockets:
    s.close()
print(f"held {count} connections at once; {ok} answered 200, {len(failed)} closed, {len(pending)} unanswered")
sys.exit(0 if ok == count else 1)
