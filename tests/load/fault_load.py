#!/usr/bin/env python3
"""Load and fault runs against the real program on 127.0.0.1:8087.

Each scenario starts the program afresh, drives it with bounded traffic on the loopback address
only, checks what it must, and prints its figures. Exit status 0 when every scenario passed.

  fault_load.py SERVER DESCRIPTOR [--short] [--only NAME...]

--short shrinks counts and durations for CI; the full run holds 1,000 keep-alive clients for 30 s
and 10,000 idle connections. FAULT_LOAD_SANITIZED=1 marks a sanitized program (see below).
"""
import argparse
import asyncio
import os
import re
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import time

HOST, PORT = "127.0.0.1", 8087
# Set by the sanitizer stage: the program then runs under AddressSanitizer, whose quarantine keeps
# freed memory resident and whose runtime needs descriptors of its own.
SANITIZED = os.environ.get("FAULT_LOAD_SANITIZED") == "1"
BUNDLE = "/dist/swagger-ui-bundle.js"
MAP = "/dist/swagger-ui-bundle.js.map"  # the largest file


# --- the program under test -------------------------------------------------------------------

class Program:
    def __init__(self, binary, descriptor, nofile=None):
        try:
            socket.create_connection((HOST, PORT), timeout=1).close()
            raise RuntimeError(f"something else already listens on port {PORT}")
        except OSError:
            pass
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        limit = f"ulimit -n {nofile} && " if nofile else ""
        self.proc = subprocess.Popen(["/bin/sh", "-c", limit + 'exec "$0" "$1"', binary, descriptor],
                                     stdout=self.out, stderr=self.err, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection((HOST, PORT), timeout=1).close()
                if self.proc.poll() is None:
                    break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the program did not start listening: " + self.stderr())
                time.sleep(0.05)

    def stdout(self):
        self.out.seek(0)
        return self.out.read().decode(errors="replace")

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def stats(self):
        """(resident KiB, open descriptors) of the program."""
        if not self.alive():
            raise RuntimeError(f"the program ended with status {self.proc.returncode}")
        with open(f"/proc/{self.proc.pid}/status") as f:
            rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        return rss, len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# --- HTTP over asyncio streams --------------------------------------------------------------------

async def read_response(reader):
    """(status, headers dict with lower-case names, body) of one response to a GET."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        if line:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
    if headers.get("transfer-encoding", "").lower() == "chunked":
        body = bytearray()
        while True:
            size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
            chunk = await reader.readexactly(size + 2)
            if size == 0:
                break
            body += chunk[:-2]
        return status, headers, bytes(body)
    if "content-length" in headers:
        return status, headers, await reader.readexactly(int(headers["content-length"]))
    return status, headers, await reader.read()


async def get_once(path, timeout=10, close=True):
    reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, PORT), timeout)
    try:
        extra = "Connection: close\r\n" if close else ""
        writer.write(f"GET {path} HTTP/1.1\r\nHost: localhost\r\n{extra}\r\n".encode())
        return await asyncio.wait_for(read_response(reader), timeout)
    finally:
        writer.close()


async def raw_exchange(request, timeout=10):
    """Sends raw bytes, reads until the server closes, and returns the status of each response."""
    reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, PORT), timeout)
    received = b""
    try:
        writer.write(request)
        try:
            await writer.drain()
            writer.write_eof()
        except (ConnectionError, OSError):
            pass
        received = await asyncio.wait_for(reader.read(), timeout)
    except ConnectionError:
        pass  # a reset after the answer: what arrived before it still counts
    finally:
        writer.close()
    return [int(m) for m in re.findall(rb"HTTP/1\.[01] (\d{3}) ", received)]


def raise_own_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        if not ok:
            self.items.append(what)
            print(f"  FAILED: {what}", flush=True)
        return ok


# --- scenarios -----------------------------------------------------------------------------------

async def keep_alive_clients(program, fail, clients, seconds):
    """`clients` keep-alive connections alternate between the document and the bundle."""
    expected = {}
    for path in ("/swagger.json", BUNDLE):
        status, _, body = await get_once(path)
        fail.check(status == 200, f"GET {path} answers 200")
        expected[path] = body
    served = 0
    errors = []
    deadline = time.monotonic() + seconds

    async def client(i):
        nonlocal served
        try:
            reader, writer = await asyncio.open_connection(HOST, PORT)
        except OSError as e:
            errors.append(f"connect: {e}")
            return
        paths = ["/swagger.json", BUNDLE] if i % 2 else [BUNDLE, "/swagger.json"]
        n = 0
        try:
            while time.monotonic() < deadline:
                path = paths[n % 2]
                n += 1
                writer.write(f"GET {path} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
                status, _, body = await asyncio.wait_for(read_response(reader), 60)
                if status != 200 or body != expected[path]:
                    errors.append(f"{path}: status {status}, {len(body)} bytes")
                    return
                served += 1
        except Exception as e:  # noqa: BLE001 - every failure counts as one
            errors.append(f"{type(e).__name__}: {e}")
        finally:
            writer.close()

    start = time.monotonic()
    await asyncio.gather(*(client(i) for i in range(clients)))
    elapsed = time.monotonic() - start
    rss, fds = program.stats()
    print(f"  {clients} keep-alive clients, {elapsed:.1f} s: {served} responses complete and correct, "
          f"{len(errors)} failed; server RSS {rss} KiB, {fds} fds")
    fail.check(not errors, f"every response complete and correct ({errors[:3]})")
    fail.check(served >= clients, "every client was served")


async def settled_stats(program):
    """The server's figures once its descriptor count has stopped moving: connections of an
    earlier step (the start-up probe among them) may still be closing, slower under the
    sanitizers."""
    deadline = time.monotonic() + 10
    last = program.stats()
    steady = 0
    while steady < 3 and time.monotonic() < deadline:
        await asyncio.sleep(0.2)
        now = program.stats()
        steady = steady + 1 if now[1] == last[1] else 0
        last = now
    return last


async def idle_connections(program, fail, count):
    """`count` connections held open without a byte sent, then ordinary clients."""
    rss0, fds0 = await settled_stats(program)
    held = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(True)
        s.connect((HOST, PORT))
        held.append(s)
    # The server accepts them in the background: wait until it holds them all.
    deadline = time.monotonic() + 60
    while program.stats()[1] < fds0 + count and time.monotonic() < deadline:
        await asyncio.sleep(0.1)
    rss1, fds1 = program.stats()
    ok = 0
    for _ in range(50):
        status, _, body = await get_once("/swagger.json")
        ok += status == 200 and len(body) > 0
    for s in held:
        s.close()
    deadline = time.monotonic() + 30
    while program.stats()[1] > fds0 and time.monotonic() < deadline:
        await asyncio.sleep(0.1)
    rss2, fds2 = program.stats()
    print(f"  {count} idle connections held: server fds {fds0} -> {fds1} -> {fds2} after closing, "
          f"RSS {rss0} -> {rss1} -> {rss2} KiB; {ok}/50 ordinary requests served meanwhile")
    fail.check(fds1 >= fds0 + count, "the server holds every idle connection")
    fail.check(ok == 50, "ordinary clients are served while idle connections are held")
    fail.check(fds2 == fds0, "descriptors return to the baseline once the idle clients leave")


async def slow_clients(program, fail):
    """A client that sends its header a byte at a time and one that never reads its response."""
    stuck = socket.socket()
    stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stuck.connect((HOST, PORT))
    # Pipelined requests for the bundle that are never read: the server's writes block.
    stuck.sendall(f"GET {BUNDLE} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode() * 8)

    async def trickle():
        reader, writer = await asyncio.open_connection(HOST, PORT)
        for b in b"GET /swagger.json HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n":
            writer.write(bytes([b]))
            await writer.drain()
            await asyncio.sleep(0.03)
        status, _, _ = await asyncio.wait_for(read_response(reader), 10)
        writer.close()
        return status

    async def ordinary():
        worst, served = 0.0, 0
        while not trickler.done():
            t = time.monotonic()
            status, _, body = await get_once("/swagger.json", timeout=5)
            worst = max(worst, time.monotonic() - t)
            served += status == 200 and len(body) > 0
        return served, worst

    trickler = asyncio.ensure_future(trickle())
    served, worst = await ordinary()
    status = await trickler
    stuck.close()
    print(f"  byte-at-a-time client answered {status}; {served} ordinary requests meanwhile, "
          f"slowest {worst * 1000:.0f} ms")
    fail.check(status == 200, "the byte-at-a-time client is answered")
    fail.check(served > 0, "ordinary clients are served beside slow ones")


async def out_of_descriptors(program, fail, clients):
    """More clients than the program's descriptor limit allows, then they leave."""
    held = []
    for _ in range(clients):
        s = socket.socket()
        s.connect((HOST, PORT))
        held.append(s)
    deadline = time.monotonic() + 10
    pattern = re.compile(r"http: Accept error: Too many open files; retrying in \d+m?s")
    while not pattern.search(program.stderr()) and time.monotonic() < deadline:
        await asyncio.sleep(0.05)
    lines = len(pattern.findall(program.stderr()))
    for s in held:
        s.close()
    status, _, body = await get_once("/swagger.json", timeout=15)
    print(f"  {clients} clients against ulimit -n 32: {lines} accept back-off lines; after they left: "
          f"status {status}, alive {program.alive()}")
    fail.check(lines > 0, "the accept back-off lines appear")
    fail.check(program.alive(), "the program survives running out of descriptors")
    fail.check(status == 200 and len(body) > 0, "service resumes once clients leave")


async def mid_response_disconnects(program, fail, count):
    """Clients that reset the connection after the first bytes of a large document."""
    _, _, whole = await get_once("/swagger.json")
    await asyncio.sleep(1)  # that connection's close has finished
    rss0, fds0 = program.stats()
    for _ in range(count):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect((HOST, PORT))
        s.sendall(b"GET /swagger.json HTTP/1.1\r\nHost: localhost\r\n\r\n")
        s.recv(1024)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    await asyncio.sleep(1)
    status, _, body = await get_once("/swagger.json")
    await asyncio.sleep(1)
    lines = [l for l in program.stdout().splitlines() if l]
    rss1, fds1 = program.stats()
    print(f"  {count} resets mid-document ({len(whole)} bytes): {len(lines)} write-failure lines "
          f"({sorted(set(lines))}); fds {fds0} -> {fds1}, RSS {rss0} -> {rss1} KiB")
    fail.check(len(lines) > 0, "the write-failure line appears on standard output")
    fail.check(all(re.fullmatch(r"(Connection reset by peer|Broken pipe)", l) for l in lines),
               "standard output holds nothing but write-failure lines")
    fail.check(status == 200 and body == whole, "the server keeps serving the whole document")
    fail.check(fds1 == fds0, "no descriptor is left behind")


# A follow-up request rides behind each one: after a fault the connection must end, so it is
# never answered.
FOLLOW = b"GET /swagger.json HTTP/1.1\r\nHost: a\r\n\r\n"
MALFORMED = [
    ("bad request line", b"GARBAGE\r\n\r\n", [400]),
    ("no Host", b"GET / HTTP/1.1\r\n\r\n", [400]),
    ("two Hosts", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", [400]),
    ("version 2.0", b"GET / HTTP/2.0\r\nHost: a\r\n\r\n", [505]),
    ("oversized header", b"GET / HTTP/1.1\r\nHost: a\r\nX: " + b"a" * ((1 << 20) + 8192) + b"\r\n\r\n", [431]),
    # The handler answers before the body is read; the broken body then ends the connection.
    ("bad chunk size", b"POST /swagger.json HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", [200]),
    ("unknown coding", b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", [501]),
    ("bad escape", b"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", [400]),
    ("absurd length", b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999999\r\n\r\n", [400]),
    ("two lengths", b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", [400]),
    ("control byte", b"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01b\r\n\r\n", [400]),
    ("bad name", b"GET / HTTP/1.1\r\nHost: a\r\nX Y: z\r\n\r\n", [400]),
]


async def malformed_storm(program, fail, rounds):
    """Every malformed request `rounds` times, 16 at once; resources before and after."""
    for _ in range(2):  # warm up: the first of each allocates what every later one reuses
        await asyncio.gather(*(raw_exchange(r + FOLLOW) for _, r, _ in MALFORMED))
    rss0, fds0 = await settled_stats(program)
    wrong = {}
    sem = asyncio.Semaphore(16)

    async def one(name, request, expected):
        async with sem:
            statuses = await raw_exchange(request + FOLLOW)
        if statuses != expected:
            wrong[name] = statuses

    start = time.monotonic()
    await asyncio.gather(*(one(*case) for _ in range(rounds) for case in MALFORMED))
    elapsed = time.monotonic() - start
    rss1, fds1 = await settled_stats(program)
    total = rounds * len(MALFORMED)
    print(f"  {total} malformed requests ({len(MALFORMED)} kinds) in {elapsed:.1f} s: "
          f"RSS {rss0} -> {rss1} KiB, fds {fds0} -> {fds1}")
    fail.check(not wrong, f"each malformed request gets its error status (wrong: {wrong})")
    fail.check(fds1 == fds0, "descriptors back to the baseline")
    # Freed memory need not go back to the system; growth beyond a few MiB would be a leak.
    if not SANITIZED:  # AddressSanitizer holds freed memory back in its quarantine
        fail.check(rss1 - rss0 < 16 * 1024, "memory back near the baseline")
    fail.check(program.alive(), "the program survives the storm")


def clients_that_never_read(request, count):
    """`count` connections that each send `request` and then read nothing, with a small receive
    buffer, so that the server's writes soon block and it holds the request."""
    held = []
    for _ in range(count):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect((HOST, PORT))
        s.sendall(request)
        held.append(s)
    return held


async def many_ranges(program, fail, clients=3, ranges=250_000):
    """Clients that each ask for `ranges` overlapping one-byte ranges of the largest file (a
    multipart answer of about 36 MB) and never read it."""
    await get_once(MAP)  # the largest file, once, so that the baseline has seen it
    rss0, fds0 = await settled_stats(program)
    request = (f"GET {MAP} HTTP/1.1\r\nHost: localhost\r\nRange: bytes=" + ",".join(["0-0"] * ranges)
               + "\r\n\r\n").encode()
    held = clients_that_never_read(request, clients)
    peak, served = rss0, 0
    for _ in range(20):  # two seconds of attack, with ordinary clients served throughout
        status, _, body = await get_once("/swagger.json")
        served += status == 200 and len(body) > 0
        peak = max(peak, program.stats()[0])
        await asyncio.sleep(0.1)
    for s in held:
        s.close()
    await asyncio.sleep(1)
    rss1, fds1 = program.stats()
    print(f"  {clients} clients asking for {ranges} ranges each, never reading: RSS {rss0} -> peak {peak} -> "
          f"{rss1} KiB a second after they left; fds {fds0} -> {fds1}; {served}/20 ordinary requests served")
    if not SANITIZED:  # AddressSanitizer holds freed memory back in its quarantine
        fail.check(peak - rss0 <= 16 * 1024, "memory grows by no more than 16 MiB during the attack")
        fail.check(rss1 - rss0 <= 16 * 1024, "memory is back near the baseline a second after")
    fail.check(served == 20, "other clients are served throughout")
    deadline = time.monotonic() + 10
    while program.stats()[1] > fds0 and time.monotonic() < deadline:
        await asyncio.sleep(0.1)
    fail.check(program.stats()[1] == fds0, "descriptors back to the baseline")


async def large_heads(program, fail, clients=3):
    """Clients that each send a head of about 1 MiB of short fields for the largest file and never
    read the answer, so that the server holds their requests: each costs at most a small multiple
    of its head."""
    await get_once(MAP)
    rss0, _ = await settled_stats(program)
    start = f"GET {MAP} HTTP/1.1\r\nHost: localhost\r\n"
    fields = "a:b\r\n" * (((1 << 20) - len(start) - 2) // 5)
    request = (start + fields + "\r\n").encode()
    held = clients_that_never_read(request, clients)
    peak = rss0
    for _ in range(10):
        await asyncio.sleep(0.1)
        peak = max(peak, program.stats()[0])
    for s in held:
        s.close()
    ratio = (peak - rss0) * 1024 / (clients * len(request))
    print(f"  {clients} heads of {len(request)} bytes held: RSS {rss0} -> peak {peak} KiB, "
          f"{ratio:.2f} times the heads")
    if not SANITIZED:
        fail.check(ratio <= 3, "a held request costs at most three times its head")


def large_descriptor(path, controllers):
    """A descriptor whose document (about 10 MB) outgrows the socket buffers on both sides."""
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<application name="Big"><controllers>\n')
        for c in range(controllers):
            f.write(f'<controller name="c{c}" desc="Controller {c}" dir="d{c}">\n')
            for a in range(20):
                f.write(f'<api name="a{a}" desc="{"Api " * 20}{a}" function="f{a}" method="GET">'
                        f'<param name="p" type="string" trans-type="query" desc="{"Param " * 20}"/>'
                        f'<return><success ref="R" desc="ok"/><failure ref="E" desc="no"/></return></api>\n')
            f.write("</controller>\n")
        f.write("</controllers></application>\n")


# --- driver --------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("descriptor")
    parser.add_argument("--short", action="store_true")
    parser.add_argument("--only", nargs="*")
    args = parser.parse_args()
    short = args.short
    hard = raise_own_fd_limit()
    idle = 2000 if short else 10000
    if hard < idle + 1000:
        if not short:
            sys.exit(f"fault_load: the descriptor limit {hard} is too low for {idle} idle connections")
        idle = max(100, hard - 1000)

    workdir = tempfile.mkdtemp(prefix="apidoc-load-")
    big = os.path.join(workdir, "big.xml")
    large_descriptor(big, 1000)

    scenarios = [
        ("keep-alive", args.descriptor, None,
         lambda p, f: keep_alive_clients(p, f, 200 if short else 1000, 5 if short else 30)),
        ("idle", args.descriptor, min(hard, idle + 1000), lambda p, f: idle_connections(p, f, idle)),
        ("slow", args.descriptor, None, slow_clients),
        ("out-of-descriptors", args.descriptor, 32, lambda p, f: out_of_descriptors(p, f, 60)),
        ("disconnects", big, None, lambda p, f: mid_response_disconnects(p, f, 20 if short else 200)),
        ("malformed", args.descriptor, None, lambda p, f: malformed_storm(p, f, 20 if short else 200)),
        ("many-ranges", args.descriptor, None, many_ranges),
        ("large-heads", args.descriptor, None, large_heads),
    ]
    failures = []
    for name, descriptor, nofile, run in scenarios:
        if args.only and name not in args.only:
            continue
        if SANITIZED and name == "out-of-descriptors":
            print(f"{name}: skipped under the sanitizers")
            continue
        print(f"{name}:", flush=True)
        program = Program(args.server, descriptor, nofile)
        fail = Failures()
        try:
            asyncio.run(run(program, fail))
            fail.check(program.alive(), "the program is still running")
        except Exception as e:  # noqa: BLE001 - a scenario that breaks is a failure, not a crash
            fail.check(False, f"{type(e).__name__}: {e}")
            if not program.alive():
                print(f"  the program ended with status {program.proc.returncode}:\n{program.stderr()[-3000:]}")
        finally:
            program.stop()
        failures += [f"{name}: {item}" for item in fail.items]
    print("fault_load: " + ("all scenarios passed" if not failures else f"{len(failures)} failures"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
