#!/usr/bin/env python3
"""A soak of the real program on 127.0.0.1:8087: not part of the suite, run by hand.

  soak.py SERVER DESCRIPTOR [--minutes 30] [--clients 1000]

Keep-alive clients fetch the document and every file of the tree in turn and compare every byte,
while malformed-request storms, mid-response resets, slow readers and many-range requests come
and go among them. Resident memory and descriptors are sampled every ten seconds; over the last
two thirds of the run (the last 20 minutes of 30) they must stay flat: the last minute's average at
most 5% above the first minute's. Exit
status 0 when every check held.
"""
import argparse
import asyncio
import os
import random
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_load  # noqa: E402  (the program, the response reader and the malformed requests)
from fault_load import HOST, PORT, MALFORMED, FOLLOW, Program, raw_exchange, read_response  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MAP = fault_load.MAP


def tree_files():
    """URL path -> bytes of every file the program serves from its tree."""
    files = {}
    dist = os.path.join(ROOT, "static", "dist")
    for name in sorted(os.listdir(dist)):
        with open(os.path.join(dist, name), "rb") as f:
            files["/dist/" + name] = f.read()
    files["/dist/"] = files.pop("/dist/index.html")
    return files


class Tally:
    def __init__(self):
        self.responses = 0
        self.bytes = 0
        self.errors = []

    def error(self, what):
        if len(self.errors) < 20:
            self.errors.append(what)
        else:
            self.errors[-1] = f"... and more ({what})"


async def keep_alive_client(expected, tally, stop, index):
    paths = list(expected)
    i = index
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection(HOST, PORT)
        except OSError as e:
            tally.error(f"connect: {e}")
            await asyncio.sleep(1)
            continue
        try:
            for _ in range(50):  # a connection carries 50 requests, then a fresh one
                if stop.is_set():
                    break
                path = paths[i % len(paths)]
                i += 1
                writer.write(f"GET {path} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
                status, _, body = await asyncio.wait_for(read_response(reader), 120)
                if status != 200 or body != expected[path]:
                    tally.error(f"{path}: status {status}, {len(body)} bytes, not the expected ones")
                tally.responses += 1
                tally.bytes += len(body)
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError) as e:
            tally.error(f"keep-alive client: {type(e).__name__}: {e}")
        finally:
            writer.close()


async def storms(tally, stop):
    """Every malformed request, 16 at once, every ten seconds."""
    while not stop.is_set():
        for name, request, statuses in MALFORMED:
            got = await raw_exchange(request + FOLLOW)
            if got != statuses:
                tally.error(f"malformed {name}: {got}, expected {statuses}")
        await asyncio.sleep(10)


async def resets(tally, stop):
    """Clients that reset the connection in the middle of the largest file."""
    loop = asyncio.get_running_loop()
    while not stop.is_set():
        def one():
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect((HOST, PORT))
            s.sendall(f"GET {MAP} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
            s.recv(4096)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
        await loop.run_in_executor(None, one)
        await asyncio.sleep(0.5)


async def slow_readers(expected, tally, stop):
    """A client that reads the bundle a little at a time, then compares it."""
    path = "/dist/swagger-ui-bundle.js"
    while not stop.is_set():
        reader, writer = await asyncio.open_connection(HOST, PORT, limit=1 << 16)
        writer.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
        writer.write(f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode())
        data = bytearray()
        while True:
            chunk = await reader.read(16384)
            if not chunk:
                break
            data += chunk
            await asyncio.sleep(0.01)
        writer.close()
        head, _, body = bytes(data).partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 200 ") or body != expected[path]:
            tally.error(f"slow reader: {len(body)} bytes, not the bundle")


async def many_ranges(expected, tally, stop):
    """Many-range requests: one read whole and checked, one left unread and dropped."""
    request = (f"GET {MAP} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nRange: bytes="
               + ",".join(["0-0"] * 50000) + "\r\n\r\n").encode()
    loop = asyncio.get_running_loop()
    while not stop.is_set():
        reader, writer = await asyncio.open_connection(HOST, PORT)
        writer.write(request)
        status, headers, body = await asyncio.wait_for(read_response(reader), 120)
        writer.close()
        parts = body.count(f"Content-Range: bytes 0-0/{len(expected[MAP])}\r\n".encode())
        if status != 206 or len(body) != int(headers.get("content-length", -1)) or parts != 50000 \
                or not body.endswith(b"--\r\n"):
            tally.error(f"many ranges: status {status}, {len(body)} bytes, {parts} parts")

        def unread():
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect((HOST, PORT))
            s.sendall(request)
            time.sleep(2)
            s.close()
        await loop.run_in_executor(None, unread)
        await asyncio.sleep(5)


async def soak(program, minutes, clients):
    expected = tree_files()
    _, _, document = await fault_load.get_once("/swagger.json")
    expected["/swagger.json"] = document
    tally = Tally()
    stop = asyncio.Event()
    tasks = [asyncio.create_task(keep_alive_client(expected, tally, stop, i)) for i in range(clients)]
    tasks += [asyncio.create_task(f) for f in (storms(tally, stop), resets(tally, stop),
                                               slow_readers(expected, tally, stop), many_ranges(expected, tally, stop))]
    samples = []
    start = time.monotonic()
    while time.monotonic() - start < minutes * 60:
        await asyncio.sleep(10)
        rss, fds = program.stats()
        samples.append((time.monotonic() - start, rss, fds))
        print(f"  {samples[-1][0]:6.0f} s: RSS {rss} KiB, {fds} fds, {tally.responses} responses, "
              f"{tally.bytes / 1e9:.1f} GB, {len(tally.errors)} errors", flush=True)
    stop.set()
    await asyncio.wait(tasks, timeout=180)

    # Growth is the last minute of the window against its first minute, each averaged: a trend,
    # not the swing of a single sample.
    window = [s for s in samples if s[0] >= minutes * 60 / 3]
    edge = max(1, min(6, len(window) // 2))
    mean = lambda rows, k: sum(r[k] for r in rows) / len(rows)  # noqa: E731
    rss_first, rss_last = mean(window[:edge], 1), mean(window[-edge:], 1)
    fds_first, fds_last = mean(window[:edge], 2), mean(window[-edge:], 2)
    rss_growth = (rss_last - rss_first) / rss_first
    fds_growth = (fds_last - fds_first) / fds_first
    print(f"soak: {tally.responses} byte-exact responses ({tally.bytes / 1e9:.1f} GB) in {minutes} min; "
          f"over the last {minutes * 2 / 3:.1f} min RSS {rss_first:.0f} -> {rss_last:.0f} KiB ({rss_growth:+.1%}, "
          f"max {max(s[1] for s in window)}), fds {fds_first:.0f} -> {fds_last:.0f} ({fds_growth:+.1%})")
    fail = fault_load.Failures()
    fail.check(not tally.errors, f"no error but the provoked ones: {tally.errors}")
    fail.check(rss_growth <= 0.05, "resident memory flat (growth at most 5%)")
    fail.check(fds_growth <= 0.05, "descriptors flat (growth at most 5%)")
    fail.check(program.alive(), "the program is still running")
    return fail


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("descriptor")
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--clients", type=int, default=1000)
    args = parser.parse_args()
    fault_load.raise_own_fd_limit()
    program = Program(args.server, args.descriptor, args.clients + 1000)
    try:
        fail = asyncio.run(soak(program, args.minutes, args.clients))
    finally:
        program.stop()
    for item in fail.items:
        print("soak: FAILED: " + item)
    sys.exit(1 if fail.items else 0)


if __name__ == "__main__":
    main()
