#!/usr/bin/env python3
"""Hostile clients against the local web service, on loopback only, for a bounded time.

For each service binary given, one after the other: start it with a fresh data folder on
127.0.0.1, sign one user in, then for --seconds at once
  - slow senders: --slow connections that each send one more header line every 2 s and never end
    their head (a closed one is opened again),
  - header floods: connections that send up to 64 MB of header lines,
  - bombs: gzip bodies that inflate to about 640 MB, and 200 MB chunked bodies, to /telemetry/error,
  - the normal client: a signed-in GET /credits on a fresh connection every 100 ms,
while the service's resident memory is sampled. Prints, per binary, the peak RSS and the normal
client's successes and latencies. A service whose RSS passes --rss-cap is killed so the machine
stays safe; everything started here is stopped before the script ends.

    bench/service_hostile.py [--seconds 30] [--slow 500] build/server/orvix-service [other-binary ...]
"""
import argparse
import asyncio
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

HOST = "127.0.0.1"


def gzip_bomb(inflated_mb):
    """A gzip stream of zeros that inflates to `inflated_mb` megabytes."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(1024 * 1024)
    parts = [compressor.compress(block) for _ in range(inflated_mb)]
    parts.append(compressor.flush())
    return b"".join(parts)


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


async def request(port, raw, timeout):
    """Sends raw bytes on a fresh connection; answers (status, body) or None on no answer in time."""
    async def exchange():
        reader, writer = await asyncio.open_connection(HOST, port)
        try:
            writer.write(raw)
            await writer.drain()
            head = await reader.readuntil(b"\r\n\r\n")
            status = int(head.split(b" ", 2)[1])
            match = re.search(rb"(?i)content-length:\s*(\d+)", head)
            body = await reader.readexactly(int(match.group(1))) if match else b""
            return status, body
        finally:
            writer.close()
    try:
        return await asyncio.wait_for(exchange(), timeout)
    except (asyncio.TimeoutError, OSError, asyncio.IncompleteReadError, ValueError, IndexError):
        return None


def post(path, body, extra=""):
    return (f"POST {path} HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: application/json\r\n{extra}"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode() + body


async def sign_in(port, data_dir):
    answer = await request(port, post("/auth/login", b'{"email":"bench@example.com"}'), 10)
    if not answer or answer[0] != 200:
        raise RuntimeError(f"sign-in link refused: {answer}")
    outbox = os.path.join(data_dir, "outbox")
    mail = open(os.path.join(outbox, sorted(os.listdir(outbox))[0])).read()
    token = re.search(r"token=([A-Za-z0-9_-]+)", mail).group(1)
    answer = await request(port, post("/auth/verify", json.dumps({"token": token}).encode()), 10)
    if not answer or answer[0] != 200:
        raise RuntimeError(f"verify refused: {answer}")
    return json.loads(answer[1])["token"]


async def slow_sender(port, deadline, state):
    while time.monotonic() < deadline:
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
            state["slow_open"] = state.get("slow_open", 0) + 1
            writer.write(f"GET /credits HTTP/1.1\r\nHost: {HOST}\r\n".encode())
            line = 0
            while time.monotonic() < deadline:
                await asyncio.sleep(2)
                writer.write(f"X-Slow-{line}: {'s' * 20}\r\n".encode())
                await writer.drain()
                line += 1
                if reader.at_eof():
                    break
            state["slow_open"] -= 1
            state["slow_closed"] = state.get("slow_closed", 0) + (time.monotonic() < deadline)
            writer.close()
        except OSError:
            await asyncio.sleep(0.5)


async def header_flood(port, deadline, state):
    chunk = b"".join(b"X-Flood-%d: %s\r\n" % (i, b"f" * 1000) for i in range(64))
    while time.monotonic() < deadline:
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
            writer.write(f"GET /credits HTTP/1.1\r\nHost: {HOST}\r\n".encode())
            sent = 0
            while sent < 64 * 1024 * 1024 and time.monotonic() < deadline and not reader.at_eof():
                writer.write(chunk)
                await asyncio.wait_for(writer.drain(), 5)
                sent += len(chunk)
            reply = await asyncio.wait_for(reader.read(4096), 5)
            tally(state, "header flood", (int(reply.split(b" ", 2)[1]),) if reply.startswith(b"HTTP/") else None)
            writer.close()
        except (OSError, asyncio.TimeoutError, ValueError, IndexError):
            tally(state, "header flood", None)
        await asyncio.sleep(0.2)


def tally(state, kind, answer):
    key = f"{kind} {answer[0] if answer else 'cut off'}"
    state[key] = state.get(key, 0) + 1


async def gzip_bomber(port, deadline, bomb, state):
    raw = post("/telemetry/error", bomb, "Content-Encoding: gzip\r\n")
    while time.monotonic() < deadline:
        tally(state, "gzip bomb", await request(port, raw, 10))
        await asyncio.sleep(0.5)


async def chunk_bomber(port, deadline, state):
    piece = b"%x\r\n" % (1024 * 1024) + b" " * (1024 * 1024) + b"\r\n"
    while time.monotonic() < deadline:
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
            writer.write(f"POST /telemetry/error HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: application/json\r\n"
                         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n".encode())
            for _ in range(200):
                if time.monotonic() >= deadline:
                    break
                writer.write(piece)
                await asyncio.wait_for(writer.drain(), 5)
            writer.write(b"0\r\n\r\n")
            await asyncio.wait_for(writer.drain(), 5)
            reply = await asyncio.wait_for(reader.read(4096), 5)
            tally(state, "chunked bomb", (int(reply.split(b" ", 2)[1]),) if reply.startswith(b"HTTP/") else None)
            writer.close()
        except (OSError, asyncio.TimeoutError):
            tally(state, "chunked bomb", None)
        await asyncio.sleep(0.5)


async def normal_client(port, token, deadline, results):
    raw = (f"GET /credits HTTP/1.1\r\nHost: {HOST}\r\nAuthorization: Bearer {token}\r\n"
           "Connection: close\r\n\r\n").encode()
    while time.monotonic() < deadline:
        started = time.monotonic()
        answer = await request(port, raw, 5)
        elapsed = time.monotonic() - started
        results.append((elapsed, bool(answer and answer[0] == 200)))
        await asyncio.sleep(max(0.0, 0.1 - elapsed))


async def sample_rss(pid, deadline, cap_kb, state):
    while time.monotonic() < deadline + 2 and not state.get("ended"):
        kb = rss_kb(pid)
        state["peak_kb"] = max(state.get("peak_kb", 0), kb)
        if kb > cap_kb:
            os.kill(pid, signal.SIGKILL)
            state["capped"] = True
            return
        await asyncio.sleep(0.1)


def start(binary, work):
    data_dir = os.path.join(work, "data")
    log = open(os.path.join(work, "service.log"), "w+")
    process = subprocess.Popen([binary, "--listen", f"{HOST}:0", "--data-dir", data_dir],
                               stdout=log, stderr=subprocess.STDOUT)
    for _ in range(400):
        log.seek(0)
        match = re.search(r"listening on http://127\.0\.0\.1:(\d+)", log.read())
        if match:
            return process, int(match.group(1))
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    raise RuntimeError(f"{binary} did not start")


async def run_one(binary, seconds, slow, bomb, cap_kb):
    work = tempfile.mkdtemp(prefix="orvix-hostile-")
    data_dir = os.path.join(work, "data")
    process, port = start(binary, work)
    try:
        token = await sign_in(port, data_dir)
        deadline = time.monotonic() + seconds
        results, state = [], {}
        tasks = [asyncio.create_task(slow_sender(port, deadline, state)) for _ in range(slow)]
        tasks += [asyncio.create_task(header_flood(port, deadline, state)) for _ in range(4)]
        tasks += [asyncio.create_task(gzip_bomber(port, deadline, bomb, state)) for _ in range(3)]
        tasks += [asyncio.create_task(chunk_bomber(port, deadline, state)) for _ in range(3)]
        await asyncio.sleep(1)  # the attack is under way before the normal client starts
        state["slow_open_at_start"] = state.get("slow_open", 0)
        tasks.append(asyncio.create_task(normal_client(port, token, deadline, results)))
        sampler = asyncio.create_task(sample_rss(process.pid, deadline, cap_kb, state))
        await asyncio.sleep(max(0.0, deadline - time.monotonic() - 0.5))
        state["slow_open_at_end"] = state.get("slow_open", 0)
        await asyncio.wait(tasks, timeout=20)
        for task in tasks:
            task.cancel()
        state["ended"] = True
        await sampler
        alive = process.poll() is None
        return {"binary": binary, "results": results, "peak_mb": state.get("peak_kb", 0) / 1024, "state": state,
                "capped": state.get("capped", False), "alive": alive,
                "exit": None if alive else process.returncode}
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)


def report(run):
    latencies = sorted(elapsed for elapsed, ok in run["results"] if ok)
    count = len(run["results"])
    ok = len(latencies)

    def percentile(p):
        return latencies[min(len(latencies) - 1, int(p / 100 * len(latencies)))] * 1000 if latencies else float("nan")

    over = sum(1 for elapsed, good in run["results"] if not good or elapsed > 1.0)
    print(f"{run['binary']}")
    print(f"  peak RSS: {run['peak_mb']:.0f} MB" + ("  (killed at the RSS cap)" if run["capped"] else ""))
    print(f"  service at the end: {'running' if run['alive'] else 'ended, status ' + str(run['exit'])}")
    state = run["state"]
    print(f"  slow senders connected: {state.get('slow_open_at_start', 0)} after 1 s, "
          f"{state.get('slow_open_at_end', 0)} at the end (closed by the service: {state.get('slow_closed', 0)})")
    attacks = sorted(k for k in state if k.startswith(("gzip", "chunked", "header")))
    print("  attacks answered: " + ", ".join(f"{k} x{state[k]}" for k in attacks))
    print(f"  GET /credits: {ok}/{count} answered 200; not answered within 1 s: {over}")
    if latencies:
        print(f"  latency ms: median {percentile(50):.1f}, p99 {percentile(99):.1f}, max {latencies[-1] * 1000:.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--slow", type=int, default=500)
    parser.add_argument("--rss-cap-mb", type=int, default=3072)
    args = parser.parse_args()
    if not 1 <= args.seconds <= 120 or not 0 <= args.slow <= 900:
        sys.exit("service_hostile: --seconds from 1 to 120 and --slow from 0 to 900")
    bomb = gzip_bomb(640)
    print(f"gzip bomb: {len(bomb) // 1024} KB inflating to 640 MB; {args.slow} slow senders; {args.seconds:.0f} s each")
    for binary in args.binaries:
        report(asyncio.run(run_one(binary, args.seconds, args.slow, bomb, args.rss_cap_mb * 1024)))


if __name__ == "__main__":
    main()
