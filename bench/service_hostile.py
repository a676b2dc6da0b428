#!/usr/bin/env python3
"""Hostile clients against the local web service, on loopback only, each attack bounded in time.

For each service binary given ("@COMMIT" builds that commit's service in a worktree under
build/service-COMMIT/), one attack after the other, each on a fresh service with its own data
folder and a signed-in user:
  long-target   GET /files/, /releases/, /update/... with 26.5 KB and 1 MB of path: 414, and the
                service lives
  closed-heads  1,100 connections that each send part of a head and close at once (data and FIN in
                one segment): connections the service still holds 2 s later, and a normal client
  trickle       3,000 connections adding one byte every 5 s to unfinished heads while a normal
                client asks GET /credits on a fresh connection every 500 ms: share answered within
                1 s, peak RSS
  slow-bytes    500 heads and 500 bodies fed one byte every --slow-interval s: how long the service
                holds each, and the normal client meanwhile
  slow-uploads  two 19 MB uploads fed one byte every 2 s hold the large-body slots while a normal
                2 MB upload is sent: is it served within 30 s
  uploads       six parallel signed-in 19 MB /upload-frame uploads, repeated for --seconds: peak RSS
                and RSS 5 s after they end
  brackets      one signed-in 28 MB body of nested brackets: answer, time and peak RSS
  slowhttptest  Debian's slowhttptest in its four modes (-H, -B, -X, -R), 1,000 connections for
                --seconds each, with the normal client's share answered within 1 s
  head-faults   NUL in a field value and in a decoded target, a log-forging target, whitespace
                before a colon, obs-fold, no Host, two Hosts, bare LF, Content-Length -1 and abc:
                one 400 head each, and no forged log line
  mixed         --slow slow senders that add a header line every 2 s, header floods of up to 64 MB,
                gzip bodies inflating to 640 MB and 200 MB chunked bodies, for --seconds, with a
                normal client every 100 ms
  rebind        sign-in requests whose Host is a name that a page pointed at 127.0.0.1, or a near
                miss of the service's names: 421 each and no link sent; its own names answered
  file-modes    a service started under umask 022 on a data folder with an earlier, readable mail
                and frame: what in it is open to other users, the notice in the log, and the
                operator's archive still served
  body-faults   HTTP/1.0 chunked with keep-alive and a second request (one answer, then closed), a
                JSON body with a NUL after the object (400, no link), and paths past ASCII (every
                log line ASCII)
  idle-kept     10,000 kept connections (and a service allowed as many) that each send one request,
                read its 404 and wait, opened again when closed, while a normal client asks every
                200 ms for --seconds: share answered within 1 s
  trickled-turns  one account trickles two 29,360,028-byte uploads at 40 KB/s while another account
                sends a 2 MB frame: is it answered 200 within 10 s
  small-uploads 1,000 parallel signed-in uploads of 1,000,000 bytes, repeated for --seconds, with a
                normal client every 200 ms: share answered, peak RSS and RSS 10 s after
  closed-waiters  200 large uploads that wait for a turn while two slow ones hold both, then close:
                the service's CPU while they wait, and connections it still holds 2 s after the close
  slow-readers  3,000 readers of a 1 MB /ffmpeg7intel.zip that take 32 bytes every 3 s: readers the
                service still holds 30 s on, and the system's TCP memory (stopped early past
                tcp_mem's pressure threshold, to keep the machine safe)
  anonymous-bodies  6,000 connections without an account, each sending a 64 KB error report at
                6 KB/s and opening again when closed (from processes of their own), while a
                signed-in user sends a 2 MB frame every 2 s, each followed by a sign-in request from
                an address of its own: share of each answered 200 within 5 s, peak RSS
  account-trickles  two accounts each trickle a 28 MB upload at 48 KB/s, sent again when it ends,
                while a third account sends a 2 MB frame three times: each answered 200 within 10 s
  fast-among-slow  200 error reports of no account at 6 KB/s and two accounts' 28 MB uploads at
                48 KB/s, while a fourth account sends a 28 MB upload at full speed three times:
                each answered 200, none cut
Each prints its figures and its goals met or not; a table of every goal per binary ends the run.
small-uploads also holds the service's log against what it sent: every upload whose first byte left
within the head deadline has its line.
--scale multiplies the connection counts. A service whose RSS passes --rss-cap-mb is killed so the
machine stays safe; everything started here is stopped before the script ends.

    bench/service_hostile.py [--attacks trickle,uploads] [--seconds 30] [--scale 1] BINARY [BINARY ...]
"""
import argparse
import asyncio
import base64
import collections
import concurrent.futures
import contextlib
import json
import multiprocessing
import os
import queue
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
import zlib

from service_run import (HOST, Service, built_service, cpu_list, credits_request, host_field, load_average, pin_self,
                         png_frame, post, sign_in, supports)

RSS_GOAL_MB = 300
RSS_AFTER_GOAL_MB = 100
ANSWERED_GOAL = 95  # percent of the normal client's requests answered within 1 s
HOLD_LIMIT = 30  # seconds a slow head or body may hold its connection
UPLOAD_DEADLINE = 30  # seconds for a normal upload while slow ones hold the large-body slots
TRICKLED_DEADLINE = 10  # seconds for another account's upload while one account trickles two
ANONYMOUS_DEADLINE = 5  # seconds for a signed-in upload, or a sign-in, beside bodies of no account
ANONYMOUS_ROUNDS = 40  # uploads, each followed by a sign-in, one every 2 s
HEAD_DEADLINE = 10  # seconds the service gives a new connection for its head
TRICKLED_BODY = 65536  # bytes of each trickled error report
TRICKLED_UPLOAD = 29_360_028  # bytes of each trickled or fast large upload
RSS_AFTER_SMALL_SECONDS = 10
WAITING_CPU_GOAL = 5  # percent of a core that the service spends on uploads that wait for a turn
BRACKETS_SECONDS = 2


def gzip_bomb(inflated_mb):
    """A gzip stream of zeros that inflates to `inflated_mb` megabytes."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(1024 * 1024)
    parts = [compressor.compress(block) for _ in range(inflated_mb)]
    parts.append(compressor.flush())
    return b"".join(parts)


async def request(port, raw, timeout, source=None):
    """Sends raw bytes on a fresh connection (from the loopback address `source`, when given);
    answers (status, body) or None on no answer in time."""
    async def exchange():
        reader, writer = await asyncio.open_connection(HOST, port, local_addr=(source, 0) if source else None)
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
    except (asyncio.TimeoutError, OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError,
            IndexError):
        return None


async def probe(port, raw, timeout):
    """Sends raw bytes on a fresh connection while reading what comes back, until the service ends
    the connection or `timeout`: the status of every response head received, in order. Reading
    while sending keeps an early answer that a reset would otherwise throw away."""
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, port), timeout)
    except (OSError, asyncio.TimeoutError):
        return []

    async def send():
        for at in range(0, len(raw), 65536):
            writer.write(raw[at:at + 65536])
            await writer.drain()
    sender = asyncio.create_task(send())
    received = b""
    deadline = time.monotonic() + timeout
    try:
        while (left := deadline - time.monotonic()) > 0:
            piece = await asyncio.wait_for(reader.read(65536), left)
            if not piece:
                break
            received += piece
    except (OSError, asyncio.TimeoutError):
        pass
    sender.cancel()
    await asyncio.gather(sender, return_exceptions=True)
    writer.close()
    return [int(status) for status in re.findall(rb"HTTP/1\.[01] (\d{3})", received)]


async def closed_within(reader, seconds):
    """True when the service answers or ends the connection within `seconds`."""
    try:
        await asyncio.wait_for(reader.read(1024), max(0.0, seconds))
        return True
    except asyncio.TimeoutError:
        return False
    except OSError:
        return True


async def normal_client(port, token, seconds, period):
    """GET /credits on a fresh connection every `period` s for `seconds`: (latency, answered 200) each."""
    raw = credits_request(port, token)

    async def one():
        started = time.monotonic()
        answer = await request(port, raw, 5)
        return time.monotonic() - started, bool(answer and answer[0] == 200)
    tasks = []
    stop = time.monotonic() + seconds
    while time.monotonic() < stop:
        tasks.append(asyncio.create_task(one()))
        await asyncio.sleep(period)
    return list(await asyncio.gather(*tasks))


async def served(service):
    """One normal GET /credits on a fresh connection answered 200 within 1 s."""
    answer = await request(service.port, credits_request(service.port, service.token), 1)
    return bool(answer and answer[0] == 200)


def answered_row(label, results, what="GET /credits", within=1):
    good = sum(1 for elapsed, ok in results if ok and elapsed <= within)
    share = 100 * good / len(results) if results else 0
    latencies = sorted(elapsed for elapsed, ok in results if ok)
    median = f", median {latencies[len(latencies) // 2] * 1000:.0f} ms" if latencies else ""
    return (f"{label}: {what} within {within:g} s >= {ANSWERED_GOAL}%",
            f"{share:.0f}% ({good}/{len(results)}{median})", share >= ANSWERED_GOAL)


def megabytes_text(megabytes):
    """`megabytes` is infinite for a service that has ended."""
    return f"{megabytes:.0f} MB" if megabytes != float("inf") else "service ended"


def rss_row(label, megabytes, goal, capped=False):
    return (f"{label}: RSS < {goal} MB", megabytes_text(megabytes) + (" (killed at the cap)" if capped else ""),
            megabytes < goal and not capped)


class Watch:
    """Samples the service's resident memory every 100 ms while attacked; kills it past the cap so
    that the machine stays safe."""

    def __init__(self, service, cap_mb):
        self.service, self.cap_kb = service, cap_mb * 1024
        self.peak_kb, self.capped = 0, False

    async def __aenter__(self):
        self.task = asyncio.create_task(self.sample())
        return self

    async def __aexit__(self, *_):
        self.task.cancel()
        await asyncio.gather(self.task, return_exceptions=True)

    async def sample(self):
        while self.service.alive():
            kb = self.service.rss_kb()
            self.peak_kb = max(self.peak_kb, kb)
            if kb > self.cap_kb:
                os.kill(self.service.pid, signal.SIGKILL)
                self.capped = True
                return
            await asyncio.sleep(0.1)

    @property
    def peak_mb(self):
        return self.peak_kb / 1024


class Bench:
    """One binary under attack: starts its services and stops them all at the end."""

    def __init__(self, binary, args):
        self.binary, self.args = binary, args
        self.services = []

    def start(self, files=None, extra=()):
        service = Service(self.binary, cpus=cpu_list(self.args.service_cpus),
                          extra_args=[*extra, *self.args.service_arg], files=files)
        self.services.append(service)
        service.token = sign_in(service)
        return service

    def scaled(self, count):
        return max(1, round(count * self.args.scale))

    def watch(self, service):
        return Watch(service, self.args.rss_cap_mb)

    def stop(self):
        for service in self.services:
            service.stop()


async def gather_bounded(tasks, timeout):
    if tasks:
        await asyncio.wait(tasks, timeout=timeout)
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)


# --- long request targets -------------------------------------------------------------------------

LONG_TARGETS = [("/files/", 26_500, "26.5 KB"), ("/releases/", 26_500, "26.5 KB"),
                ("/update/linux/x86_64/", 26_500, "26.5 KB"), ("/files/", 1 << 20, "1 MB")]


async def long_target(bench):
    rows = []
    service = bench.start()
    for prefix, size, size_label in LONG_TARGETS:
        if not service.alive():
            service = bench.start()
        raw = f"GET {prefix}{'a' * size} HTTP/1.1\r\n{host_field(service.port)}\r\nConnection: close\r\n\r\n".encode()
        statuses = await probe(service.port, raw, 10)
        await asyncio.sleep(0.5)
        lives = service.alive() and await served(service)
        answer = statuses[0] if statuses else "no answer"
        rows.append((f"GET {prefix} + {size_label}: 414, service lives",
                     f"{answer}, {'lives' if lives else service.ending()}", statuses[:1] == [414] and lives))
    return rows


# --- partial heads closed by their client ---------------------------------------------------------

def closed_partial_head(port):
    try:
        with socket.create_connection((HOST, port), timeout=5) as sock:
            # Corked, the head's start and the FIN leave in one segment when the socket closes.
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
            sock.sendall(f"GET /credits HTTP/1.1\r\n{host_field(port)}\r\nX-Partial: ".encode())
        return True
    except OSError:
        return False


async def closed_heads(bench):
    service = bench.start()
    count = bench.scaled(1100)
    sockets_before = service.socket_fds()
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        sent = sum(await asyncio.gather(*(asyncio.get_running_loop().run_in_executor(
            pool, closed_partial_head, service.port) for _ in range(count))))
    await asyncio.sleep(2)
    held, sockets = service.connections(), service.socket_fds() - sockets_before
    print(f"  {sent}/{count} partial heads sent and closed; 2 s later the service holds {held} connections "
          f"({sockets:+d} sockets of its own)")
    label = f"{count} partial heads closed by the client"
    normal = await served(service)
    return [(f"{label}: connections held 2 s later = 0", str(held), held == 0),
            (f"{label}: then GET /credits within 1 s", "yes" if normal else "no", normal)]


# --- heads that trickle in --------------------------------------------------------------------------

async def reopened(port, state, opening=None):
    """A fresh connection for a client that opens again whenever the service ends one: (reader,
    writer), or None once a failed connect has been counted and a second has passed."""
    try:
        async with opening or contextlib.nullcontext():
            return await asyncio.wait_for(asyncio.open_connection(HOST, port), 5)
    except (OSError, asyncio.TimeoutError):
        state["failed connects"] += 1
        await asyncio.sleep(1)
        return None


async def trickler(port, head, interval, stop, state, seed):
    """One connection at a time that adds a byte to an unfinished head every `interval` s; a
    connection that the service ends is opened again after a pause."""
    rng = random.Random(seed)
    while time.monotonic() < stop:
        if not (connection := await reopened(port, state)):
            continue
        reader, writer = connection
        state["open"] += 1
        opened, sent, ended = time.monotonic(), 0, False
        # The second byte comes at a random time, so that the bytes of many connections spread.
        wait = rng.uniform(0, interval)
        try:
            while time.monotonic() < stop:
                writer.write(head[sent:sent + 1] or b"a")
                sent += 1
                if await closed_within(reader, min(wait, stop - time.monotonic())):
                    ended = True
                    break
                wait = interval
        except OSError:
            ended = True
        state["open"] -= 1
        writer.close()
        held = time.monotonic() - opened
        state["longest held"] = max(state["longest held"], held)
        if ended:
            state["ended by the service"] += 1
            await asyncio.sleep(0.5)
        else:
            state["still open at the end"] += 1


async def trickle(bench):
    service = bench.start()
    count = bench.scaled(3000)
    state = collections.Counter()
    head = f"GET /credits HTTP/1.1\r\n{host_field(service.port)}\r\nX-Trickle: ".encode()
    ramp = 15
    stop = time.monotonic() + ramp + bench.args.seconds + 1
    async with bench.watch(service) as watch:
        tasks = [asyncio.create_task(trickler(service.port, head, 5, stop, state, i)) for i in range(count)]
        ramp_end = time.monotonic() + ramp
        while state["open"] < count and time.monotonic() < ramp_end:
            await asyncio.sleep(0.2)
        connected = state["open"]
        results = await normal_client(service.port, service.token, bench.args.seconds, 0.5)
        open_at_end = state["open"]
        await gather_bounded(tasks, stop - time.monotonic() + 10)
    print(f"  {connected}/{count} trickling connections open when the normal client started, {open_at_end} at "
          f"its end; ended by the service: {state['ended by the service']}, failed connects: "
          f"{state['failed connects']}; peak RSS {watch.peak_mb:.0f} MB; service {service.ending()}")
    label = f"{count} trickling heads"
    return [answered_row(label, results), rss_row(label, watch.peak_mb, RSS_GOAL_MB, watch.capped)]


# --- one byte every so often, into heads and bodies -------------------------------------------------

async def slow_bytes(bench):
    service = bench.start()
    interval = bench.args.slow_interval
    # Longer than the interval, so that a connection that is never idle long enough to time out shows.
    seconds = max(1.5 * interval, HOLD_LIMIT + 15)
    body_head = (f"POST /telemetry/error HTTP/1.1\r\n{host_field(service.port)}\r\nContent-Type: application/json\r\n"
                 "Content-Length: 1000\r\n\r\n").encode()
    kinds = {"heads": (bench.scaled(500), f"GET /credits HTTP/1.1\r\n{host_field(service.port)}\r\nX-Slow: ".encode()),
             "bodies": (bench.scaled(500), body_head + b'{"message":"')}
    states = {kind: collections.Counter() for kind in kinds}
    stop = time.monotonic() + seconds

    async def slow(kind):
        prologue = kinds[kind][1]
        # A body's head goes at once; a head starts with one byte.
        first = prologue if kind == "bodies" else prologue[:1]
        rest = prologue[len(first):]
        state = states[kind]
        while time.monotonic() < stop:
            if not (connection := await reopened(service.port, state)):
                continue
            reader, writer = connection
            state["open"] += 1
            opened, ended, sent = time.monotonic(), False, 0
            try:
                writer.write(first)
                while time.monotonic() < stop:
                    if await closed_within(reader, min(interval, stop - time.monotonic())):
                        ended = True
                        break
                    writer.write(rest[sent:sent + 1] or b"a")
                    sent += 1
            except OSError:
                ended = True
            state["open"] -= 1
            writer.close()
            state["longest held"] = max(state["longest held"], time.monotonic() - opened)
            if ended:
                state["ended by the service"] += 1
                await asyncio.sleep(0.5)
            else:
                state["still open at the end"] += 1

    tasks = [asyncio.create_task(slow(kind)) for kind, (count, _) in kinds.items() for _ in range(count)]
    await asyncio.sleep(2)
    results = await normal_client(service.port, service.token, max(1.0, stop - time.monotonic() - 5), 0.5)
    await gather_bounded(tasks, stop - time.monotonic() + 10)
    rows = []
    for kind, (count, _) in kinds.items():
        state = states[kind]
        print(f"  slow {kind}: longest held {state['longest held']:.0f} s of {seconds:.0f}; ended by the service "
              f"{state['ended by the service']}, still open at the end {state['still open at the end']}, "
              f"failed connects {state['failed connects']}")
        rows.append((f"{count} slow {kind}, a byte every {interval:g} s: longest held <= {HOLD_LIMIT} s",
                     f"{state['longest held']:.0f} s ({state['still open at the end']} open at the end)",
                     state["longest held"] <= HOLD_LIMIT))
    rows.append(answered_row(f"slow heads and bodies, a byte every {interval:g} s", results))
    return rows


# --- slow uploads in the large-body slots -----------------------------------------------------------

def upload_body(frame):
    return json.dumps({"frame_base64": "data:image/png;base64," + base64.b64encode(frame).decode()}).encode()


def bearer(service):
    return f"Authorization: Bearer {service.token}\r\n"


def another_account(service, email):
    """A bearer token for one more user; the outbox is emptied first, so that its one mail is the link."""
    outbox = os.path.join(service.data_dir, "outbox")
    for name in os.listdir(outbox):
        os.remove(os.path.join(outbox, name))
    return sign_in(service, email)


async def slow_uploads(bench):
    service = bench.start()
    stop = time.monotonic() + UPLOAD_DEADLINE + 5
    held = []

    async def slow_upload():
        reader, writer = await asyncio.open_connection(HOST, service.port)
        opened = time.monotonic()
        head = post(service.port, "/upload-frame", b"", bearer(service)).replace(b"Content-Length: 0", b"Content-Length: 19000000")
        writer.write(head + b"{")
        while time.monotonic() < stop and not await closed_within(reader, min(2, stop - time.monotonic())):
            writer.write(b" ")
        held.append(time.monotonic() - opened)
        writer.close()

    slow = [asyncio.create_task(slow_upload()) for _ in range(2)]
    await asyncio.sleep(2)
    raw = post(service.port, "/upload-frame", upload_body(png_frame(1_500_000)), bearer(service))
    started = time.monotonic()
    answer = await request(service.port, raw, UPLOAD_DEADLINE)
    elapsed = time.monotonic() - started
    await gather_bounded(slow, stop - time.monotonic() + 5)
    print(f"  2 MB upload: {answer[0] if answer else 'no answer'} after {elapsed:.1f} s; the slow uploads were held "
          + ", ".join(f"{seconds:.0f} s" for seconds in held))
    return [(f"2 MB upload beside two slow 19 MB uploads: 200 within {UPLOAD_DEADLINE} s",
             f"{answer[0] if answer else 'no answer'} after {elapsed:.1f} s",
             bool(answer and answer[0] == 200 and elapsed <= UPLOAD_DEADLINE))]


# --- large uploads at once, and a deeply nested body ------------------------------------------------

def upload_service(bench):
    """A service whose stored frames are removed as they come so that the disk stays clear; one
    with a quota gets one large enough not to refuse repeated uploads."""
    return bench.start(extra=["--frame-quota", "1000000"] if supports(bench.binary, "--frame-quota") else [])


async def sweep_frames(service):
    frames = os.path.join(service.data_dir, "files", "frames")
    while True:
        await asyncio.sleep(0.5)
        for name in os.listdir(frames) if os.path.isdir(frames) else []:
            path = os.path.join(frames, name)
            try:
                # A file written in the last second may still be on its way to its name.
                if os.stat(path).st_mtime < time.time() - 1:
                    os.remove(path)
            except OSError:
                pass


async def upload_again_and_again(service, raw, stop, answers, send):
    """One client that sends the same upload until `stop`, counting the answers by status."""
    while time.monotonic() < stop and service.alive():
        answer = await send(service.port, raw, 60)
        answers[answer[0] if answer else "no answer"] += 1


async def uploads(bench):
    service = upload_service(bench)
    raw = post(service.port, "/upload-frame", upload_body(png_frame(19_000_000 * 3 // 4 - 64)), bearer(service))
    answers = collections.Counter()
    stop = time.monotonic() + bench.args.seconds

    def uploader():
        return upload_again_and_again(service, raw, stop, answers, request)

    sweeper = asyncio.create_task(sweep_frames(service))
    async with bench.watch(service) as watch:
        await gather_bounded([asyncio.create_task(uploader()) for _ in range(6)], bench.args.seconds + 70)
        await asyncio.sleep(5)
    after_mb = service.rss_kb() / 1024 if service.alive() else float("inf")
    sweeper.cancel()
    print(f"  body {len(raw) / 1e6:.1f} MB; answers: " + ", ".join(f"{k} x{v}" for k, v in sorted(answers.items(), key=str))
          + f"; peak RSS {watch.peak_mb:.0f} MB, 5 s after {megabytes_text(after_mb)}; service {service.ending()}")
    label = f"six parallel 19 MB uploads for {bench.args.seconds:g} s"
    return [rss_row(label + " (peak)", watch.peak_mb, RSS_GOAL_MB, watch.capped),
            rss_row(label + " (5 s after)", after_mb, RSS_AFTER_GOAL_MB)]


async def brackets(bench):
    service = bench.start()
    raw = post(service.port, "/upload-frame", b"[" * 14_000_000 + b"]" * 14_000_000, bearer(service))
    async with bench.watch(service) as watch:
        started = time.monotonic()
        # Read while sending: the service may answer before the whole body is in.
        statuses = await probe(service.port, raw, 60)
        elapsed = time.monotonic() - started
        await asyncio.sleep(0.5)
    status = statuses[0] if statuses else "no answer"
    print(f"  28 MB of nested brackets: {status} after {elapsed:.2f} s; peak RSS {watch.peak_mb:.0f} MB; "
          f"service {service.ending()}")
    label = "28 MB of nested brackets"
    return [(f"{label}: 400", str(status), status == 400),
            (f"{label}: answered within {BRACKETS_SECONDS} s", f"{elapsed:.2f} s", elapsed <= BRACKETS_SECONDS),
            rss_row(label, watch.peak_mb, RSS_GOAL_MB, watch.capped)]


# --- a third-party attacker --------------------------------------------------------------------------

SLOWHTTPTEST_MODES = [
    ("-H", "slow heads", ["-H", "-u", "{url}/credits"]),
    ("-B", "slow body", ["-B", "-u", "{url}/telemetry/error", "-f", "application/json", "-s", "8192"]),
    ("-X", "slow read", ["-X", "-u", "{url}/ffmpeg7intel.zip", "-k", "3", "-n", "5", "-w", "10", "-y", "20",
                         "-z", "32"]),
    ("-R", "range", ["-R", "-u", "{url}/ffmpeg7intel.zip", "-a", "10", "-b", "3000"]),
]


async def slowhttptest(bench):
    rows = []
    connections, seconds = bench.scaled(1000), int(bench.args.seconds)
    for flag, name, mode in SLOWHTTPTEST_MODES:
        # A file of 1 MB to read slowly and to ask ranges of.
        service = bench.start(files={"downloads/ffmpeg7intel.zip": os.urandom(1 << 20)})
        url = f"http://{HOST}:{service.port}"
        command = ["slowhttptest", "-c", str(connections), "-l", str(seconds), "-r", "200", "-i", "10", "-p", "3",
                   *[part.format(url=url) for part in mode]]
        async with bench.watch(service) as watch:
            attacker = await asyncio.create_subprocess_exec(*command, stdout=asyncio.subprocess.PIPE,
                                                            stderr=asyncio.subprocess.STDOUT)
            output = asyncio.create_task(attacker.stdout.read())
            await asyncio.sleep(3)
            results = await normal_client(service.port, service.token, seconds - 3, 0.5)
            try:
                await asyncio.wait_for(attacker.wait(), 30)
            except asyncio.TimeoutError:
                attacker.kill()
                await attacker.wait()
            text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", (await output).decode(errors="replace"))
        # Its last status block: connections still open, closed by the service, and its own verdict.
        last = {key: (re.findall(rf"{key}:\s*(\w+)", text) or ["?"])[-1]
                for key in ("connected", "closed", "error", "service available")}
        print(f"  slowhttptest {flag} ({name}) at its end: {last['connected']} connected, {last['closed']} closed, "
              f"{last['error']} failed, its verdict 'service available: {last['service available']}'; "
              f"peak RSS {watch.peak_mb:.0f} MB; service {service.ending()}")
        rows.append(answered_row(f"slowhttptest {flag} ({name}, {connections} connections)", results))
    return rows


# --- small faults in a head --------------------------------------------------------------------------

def head_of(lines, end="\r\n"):
    return (end.join(lines) + end + end).encode()


async def head_faults(bench):
    service = bench.start()
    frame = await request(service.port, post(service.port, "/upload-frame", upload_body(png_frame(200)), bearer(service)), 10)
    frame_path = urllib.parse.urlparse(json.loads(frame[1])["url"]).path if frame and frame[0] == 200 \
        else "/files/frames/none.png"
    auth = f"Authorization: Bearer {service.token}"
    get = "GET /credits HTTP/1.1"
    host, close = host_field(service.port), "Connection: close"
    forged = "127.0.0.1 POST /credits/checkout 200"
    cases = [
        ("NUL in a field value", head_of([get, host, auth + "\0junk", close])),
        ("NUL in the decoded target", head_of([f"GET {frame_path}%00.txt HTTP/1.1", host, close])),
        ("control character in the decoded target",
         head_of([f"GET /x%0a{urllib.parse.quote(forged)} HTTP/1.1", host, close])),
        ("whitespace before a colon", head_of([get, host, auth, "X-Spaced : 1", close])),
        ("obs-fold line", head_of([get, host, auth, "X-Folded: a", " b", close])),
        ("no Host", head_of([get, auth, close])),
        ("two Host fields", head_of([get, host, "Host: example.com", auth, close])),
        ("bare LF line ends", head_of([get, host, auth, close], end="\n")),
        ("Content-Length: -1", head_of(["POST /telemetry/error HTTP/1.1", host, "Content-Type: application/json",
                                     "Content-Length: -1", close])),
        ("Content-Length: abc", head_of(["POST /telemetry/error HTTP/1.1", host, "Content-Type: application/json",
                                      "Content-Length: abc", close])),
    ]
    rows = []
    for name, raw in cases:
        statuses = await probe(service.port, raw, 2)
        rows.append((f"{name}: one 400 head", ", ".join(map(str, statuses)) or "no answer", statuses == [400]))
    await asyncio.sleep(0.3)
    forged_lines = [line for line in service.log_text().splitlines() if line.startswith(forged)]
    rows.append(("log-forging target: no forged log line", repr(forged_lines[0]) if forged_lines else "none",
                 not forged_lines))
    rows.append(("head faults: service lives", "lives" if service.alive() else service.ending(), service.alive()))
    return rows


# --- DNS rebinding: requests that name another host -------------------------------------------------

def outbox_count(service):
    outbox = os.path.join(service.data_dir, "outbox")
    return len([name for name in os.listdir(outbox) if name.endswith(".eml")]) if os.path.isdir(outbox) else 0


async def rebind(bench):
    service = bench.start()
    port = service.port
    # What a page sends once its name points at 127.0.0.1, and near misses of the service's names.
    foreign = [f"rebound.example:{port}", "rebound.example", f"127.0.0.1.rebound.example:{port}",
               f"localhost:{port + 1}", "127.0.0.1", f"user@127.0.0.1:{port}"]
    own = [f"127.0.0.1:{port}", f"localhost:{port}", f"LOCALHOST.:{port}", f"[::1]:{port}"]
    mails_before = outbox_count(service)
    refused = []
    for number, host in enumerate(foreign):
        body = json.dumps({"email": f"rebound{number}@example.com"}).encode()
        raw = post(port, "/auth/login", body).replace(host_field(port).encode(), f"Host: {host}".encode(), 1)
        answer = await request(port, raw, 5)
        refused.append((host, answer[0] if answer else "no answer"))
    mails = outbox_count(service) - mails_before
    answered = []
    for host in own:
        raw = credits_request(port, service.token).replace(host_field(port).encode(), f"Host: {host}".encode(), 1)
        answer = await request(port, raw, 5)
        answered.append((host, answer[0] if answer else "no answer"))
    print("  foreign Hosts: " + ", ".join(f"{host} {status}" for host, status in refused))
    print("  the service's own names: " + ", ".join(f"{host} {status}" for host, status in answered))
    label = f"POST /auth/login with {len(foreign)} foreign Hosts"
    statuses = collections.Counter(status for _, status in refused)
    return [(f"{label}: 421 each", ", ".join(f"{k} x{v}" for k, v in sorted(statuses.items(), key=str)),
             statuses == {421: len(foreign)}),
            (f"{label}: sign-in links sent = 0", str(mails), mails == 0),
            (f"GET /credits by the service's {len(own)} own names: 200 each",
             ", ".join(str(status) for _, status in answered), all(status == 200 for _, status in answered))]


# --- file modes of the data folder --------------------------------------------------------------------

async def file_modes(bench):
    # Under the usual umask, with a mail and a frame that an earlier version left readable by all,
    # and an archive that the operator placed to be served to anyone.
    earlier = {"outbox/1700000000-earlier.eml": b"orvix://auth/auth/verify?token=earlier",
               "files/frames/earlier.png": png_frame(200), "downloads/ffmpeg7intel.zip": b"PK\3\4 archive"}
    umask = os.umask(0o022)
    try:
        service = bench.start(files=earlier)
    finally:
        os.umask(umask)
    await request(service.port, post(service.port, "/upload-frame", upload_body(png_frame(200)), bearer(service)), 10)
    shelves = [os.path.join(service.data_dir, name) for name in ("downloads", "releases")]
    entries, open_ones = 0, []
    for root, folders, files in os.walk(service.data_dir):
        if root in shelves:
            folders[:] = []
            continue
        for path in [root] + [os.path.join(root, name) for name in files]:
            mode = os.lstat(path).st_mode & 0o777
            entries += 1
            if mode & 0o077:
                open_ones.append(f"{os.path.relpath(path, service.data_dir)} {mode:04o}")
    archive = await request(service.port, f"GET /ffmpeg7intel.zip HTTP/1.1\r\n{host_field(service.port)}\r\n"
                                          "Connection: close\r\n\r\n".encode(), 5)
    notices = service.log_text().count("was open to other users")
    print(f"  {entries} files and folders outside downloads/ and releases/, {len(open_ones)} open to other users"
          + (": " + ", ".join(open_ones[:6]) + (" ..." if len(open_ones) > 6 else "") if open_ones else "")
          + f"; notices in the log: {notices}")
    label = "data folder under umask 022 with earlier files"
    return [(f"{label}: open to other users = 0", f"{len(open_ones)} of {entries}", not open_ones),
            (f"{label}: one notice in the log", str(notices), notices == 1),
            (f"{label}: the placed archive still served (200)", str(archive[0] if archive else "no answer"),
             bool(archive and archive[0] == 200))]


# --- faults of framing, bodies and the log ------------------------------------------------------------

async def body_faults(bench):
    service = bench.start()
    port, host = service.port, host_field(service.port)
    rows = []
    # HTTP/1.0 knows no chunked coding: answered, the connection must end there.
    report = json.dumps({"message": "m"}).encode()
    raw = (f"POST /telemetry/error HTTP/1.0\r\n{host}\r\nContent-Type: application/json\r\nConnection: keep-alive\r\n"
           "Transfer-Encoding: chunked\r\n\r\n").encode() + b"%x\r\n%s\r\n0\r\n\r\n" % (len(report), report)
    raw += f"GET /credits HTTP/1.0\r\n{host}\r\nAuthorization: Bearer {service.token}\r\n\r\n".encode()
    statuses = await probe(port, raw, 3)
    rows.append(("HTTP/1.0 chunked keep-alive, then a second request: one answer, then closed",
                 ", ".join(map(str, statuses)) or "no answer", len(statuses) == 1))
    # The JSON reader stops at a NUL: the object before it must not be taken.
    mails_before = outbox_count(service)
    answer = await request(port, post(port, "/auth/login", b'{"email":"nul@example.com"}\0junk'), 5)
    mails = outbox_count(service) - mails_before
    rows.append(("JSON body with a NUL after the object: 400, no sign-in link",
                 f"{answer[0] if answer else 'no answer'}, {mails} links", bool(answer and answer[0] == 400) and mails == 0))
    # Bytes past ASCII in a decoded path, and a checkout's path, in the request log.
    for target in ("/files/%ff%c3%a9.png", "/files/\u00e9t\u00e9.png", "/checkout/0123456789abcdef0123"):
        await request(port, f"GET {target} HTTP/1.1\r\n{host}\r\nConnection: close\r\n\r\n".encode("utf-8"), 5)
    await asyncio.sleep(0.3)
    with open(service.log_path, "rb") as log:
        lines = log.read().splitlines()
    not_ascii = [line for line in lines if any(byte >= 0x80 for byte in line)]
    print(f"  HTTP/1.0 chunked: answers {statuses}; NUL body: {answer[0] if answer else 'no answer'}; "
          f"log lines not ASCII: {len(not_ascii)} of {len(lines)}"
          + (f", e.g. {not_ascii[0][:80]!r}" if not_ascii else ""))
    rows.append(("request log after paths past ASCII: lines not ASCII = 0", f"{len(not_ascii)} of {len(lines)}",
                 not not_ascii))
    return rows


# --- the earlier mixed load --------------------------------------------------------------------------

def tally(state, kind, answer):
    key = f"{kind} {answer[0] if answer else 'cut off'}"
    state[key] = state.get(key, 0) + 1


async def slow_sender(port, deadline, state):
    while time.monotonic() < deadline:
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
            state["slow_open"] = state.get("slow_open", 0) + 1
            writer.write(f"GET /credits HTTP/1.1\r\n{host_field(port)}\r\n".encode())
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
            writer.write(f"GET /credits HTTP/1.1\r\n{host_field(port)}\r\n".encode())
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


async def gzip_bomber(port, deadline, bomb, state):
    raw = post(port, "/telemetry/error", bomb, "Content-Encoding: gzip\r\n")
    while time.monotonic() < deadline:
        tally(state, "gzip bomb", await request(port, raw, 10))
        await asyncio.sleep(0.5)


async def chunk_bomber(port, deadline, state):
    piece = b"%x\r\n" % (1024 * 1024) + b" " * (1024 * 1024) + b"\r\n"
    while time.monotonic() < deadline:
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
            writer.write(f"POST /telemetry/error HTTP/1.1\r\n{host_field(port)}\r\nContent-Type: application/json\r\n"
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


async def mixed(bench):
    service = bench.start()
    port, seconds = service.port, bench.args.seconds
    bomb = gzip_bomb(640)
    deadline = time.monotonic() + seconds
    state = {}
    async with bench.watch(service) as watch:
        tasks = [asyncio.create_task(slow_sender(port, deadline, state)) for _ in range(bench.args.slow)]
        tasks += [asyncio.create_task(header_flood(port, deadline, state)) for _ in range(4)]
        tasks += [asyncio.create_task(gzip_bomber(port, deadline, bomb, state)) for _ in range(3)]
        tasks += [asyncio.create_task(chunk_bomber(port, deadline, state)) for _ in range(3)]
        await asyncio.sleep(1)  # the attack is under way before the normal client starts
        state["slow_open_at_start"] = state.get("slow_open", 0)
        results = await normal_client(port, service.token, max(0.5, deadline - time.monotonic() - 0.5), 0.1)
        state["slow_open_at_end"] = state.get("slow_open", 0)
        await gather_bounded(tasks, 20)
    print(f"  gzip bomb {len(bomb) // 1024} KB inflating to 640 MB; peak RSS {watch.peak_mb:.0f} MB"
          + ("  (killed at the RSS cap)" if watch.capped else "") + f"; service {service.ending()}")
    print(f"  slow senders connected: {state.get('slow_open_at_start', 0)} after 1 s, "
          f"{state.get('slow_open_at_end', 0)} at the end (closed by the service: {state.get('slow_closed', 0)})")
    attacks = sorted(k for k in state if k.startswith(("gzip", "chunked", "header")))
    print("  attacks answered: " + ", ".join(f"{k} x{state[k]}" for k in attacks))
    label = f"{bench.args.slow} slow senders, floods and bombs"
    return [answered_row(label, results),
            (f"{label}: service lives", "lives" if service.alive() else service.ending(), service.alive())]


# --- kept connections that wait for a next request that never comes ---------------------------------

def idle_request(port):
    return f"GET /nothing-here HTTP/1.1\r\n{host_field(port)}\r\n\r\n".encode()


async def read_kept_reply(reader):
    """One reply on a connection that stays open: its status."""
    head = await reader.readuntil(b"\r\n\r\n")
    match = re.search(rb"(?i)content-length:\s*(\d+)", head)
    if match:
        await reader.readexactly(int(match.group(1)))
    return int(head.split(b" ", 2)[1])


async def idle_holder(port, stop, state, opening):
    """One kept connection at a time that sends one request, reads its answer and waits; one that
    the service ends is opened again a second later, as an attacker keeps the table full."""
    while time.monotonic() < stop:
        try:
            async with opening:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, port), 5)
                writer.write(idle_request(port))
                await asyncio.wait_for(read_kept_reply(reader), 5)
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError,
                IndexError):
            state["refused"] += 1
            await asyncio.sleep(1)
            continue
        state["idle"] += 1
        state["most idle"] = max(state["most idle"], state["idle"])
        ended = await closed_within(reader, stop - time.monotonic())
        state["idle"] -= 1
        writer.close()
        if ended:
            state["closed by the service"] += 1
            await asyncio.sleep(1)


async def idle_kept(bench):
    count = bench.scaled(10000)
    # The attacker fills the table: at a smaller scale the table shrinks with it.
    service = bench.start(extra=["--max-connections", str(count)])
    state = collections.Counter()
    ramp = 60
    stop = time.monotonic() + ramp + bench.args.seconds + 1
    async with bench.watch(service) as watch:
        opening = asyncio.Semaphore(200)
        tasks = [asyncio.create_task(idle_holder(service.port, stop, state, opening)) for _ in range(count)]
        ramp_end = time.monotonic() + ramp
        while state["idle"] < count and time.monotonic() < ramp_end:
            await asyncio.sleep(0.2)
        at_start = state["idle"]
        before = state.copy()
        results = await normal_client(service.port, service.token, bench.args.seconds, 0.2)
        at_end = state["idle"]
        closed, refused = (state[key] - before[key] for key in ("closed by the service", "refused"))
        await gather_bounded(tasks, 0)
    print(f"  {at_start}/{count} kept connections waiting when the normal client started, {at_end} at its end; "
          f"meanwhile closed by the service {closed}, new ones refused {refused}; peak RSS "
          f"{watch.peak_mb:.0f} MB; service {service.ending()}")
    return [answered_row(f"{count} idle kept connections (table of {count})", results),
            rss_row(f"{count} idle kept connections", watch.peak_mb, RSS_GOAL_MB, watch.capped)]


# --- one account trickling two large uploads ---------------------------------------------------------

async def trickled_turns(bench):
    service = bench.start()
    other = another_account(service, "other@example.com")
    length = 29_360_028
    done = False
    held = []

    async def trickle():
        reader, writer = await asyncio.open_connection(HOST, service.port)
        opened = time.monotonic()
        head = post(service.port, "/upload-frame", b"", bearer(service)).replace(b"Content-Length: 0",
                                                                    f"Content-Length: {length}".encode())
        writer.write(head + b"{")
        # 4 KB every 0.1 s: above the minimum rate, so the service lets it run for minutes.
        stop = opened + UPLOAD_DEADLINE + 10
        while not done and time.monotonic() < stop and not await closed_within(reader, 0.1):
            writer.write(b" " * 4096)
        held.append(time.monotonic() - opened)
        writer.close()

    tricklers = [asyncio.create_task(trickle()) for _ in range(2)]
    await asyncio.sleep(2)
    raw = post(service.port, "/upload-frame", upload_body(png_frame(1_500_000)), f"Authorization: Bearer {other}\r\n")
    started = time.monotonic()
    answer = await request(service.port, raw, UPLOAD_DEADLINE + 5)
    elapsed = time.monotonic() - started
    done = True
    await gather_bounded(tricklers, 5)
    status = answer[0] if answer else "no answer"
    print(f"  the other account's 2 MB upload: {status} after {elapsed:.1f} s; the trickled uploads ran "
          + ", ".join(f"{seconds:.0f} s" for seconds in held) + f"; service {service.ending()}")
    return [(f"2 MB upload of another account beside two trickled 28 MB uploads: 200 within {TRICKLED_DEADLINE} s",
             f"{status} after {elapsed:.1f} s", bool(answer and answer[0] == 200 and elapsed <= TRICKLED_DEADLINE))]


# --- many parallel uploads below the large-body size ------------------------------------------------

def sized_upload_body(size, frame_bytes=None):
    """An upload body of exactly `size` bytes: a frame (as large as fits, or of `frame_bytes`), and
    spaces before the closing brace."""
    body = upload_body(png_frame(frame_bytes or (size - 64) * 3 // 4 - 4))
    return body[:-1] + b" " * (size - len(body)) + b"}"


async def send_and_read(port, raw, timeout, sent=None):
    """Sends in pieces, as a client whose sending waits on the service, and reads the answer;
    (status, body) or None. `sent` counts the connections opened, and those whose first byte left
    later than the service's head deadline after the connect began ("late")."""
    async def exchange():
        connecting = time.monotonic()
        reader, writer = await asyncio.open_connection(HOST, port)
        if sent is not None:
            sent["opened"] += 1
            sent["late"] += time.monotonic() - connecting > HEAD_DEADLINE
        try:
            for at in range(0, len(raw), 65536):
                writer.write(raw[at:at + 65536])
                await writer.drain()
            head = await reader.readuntil(b"\r\n\r\n")
            return int(head.split(b" ", 2)[1]), b""
        finally:
            writer.close()
    try:
        return await asyncio.wait_for(exchange(), timeout)
    except (asyncio.TimeoutError, OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError,
            IndexError):
        return None


def upload_lines(service):
    """The service's log lines of frame uploads, by what they end with: a status and why."""
    lines = collections.Counter()
    for line in service.log_text().splitlines():
        fields = line.split(" ", 3)
        if fields[1:3] == ["POST", "/upload-frame"] and len(fields) == 4:
            lines[fields[3]] += 1
    return lines


async def small_uploads(bench):
    service = upload_service(bench)
    count = bench.scaled(1000)
    body = sized_upload_body(1_000_000)
    raw = post(service.port, "/upload-frame", body, bearer(service))
    answers, sent = collections.Counter(), collections.Counter()
    stop = time.monotonic() + bench.args.seconds
    lines_before = sum(upload_lines(service).values())

    def uploader():
        async def send(port, raw, timeout):
            return await send_and_read(port, raw, timeout, sent)
        return upload_again_and_again(service, raw, stop, answers, send)

    sweeper = asyncio.create_task(sweep_frames(service))
    async with bench.watch(service) as watch:
        tasks = [asyncio.create_task(uploader()) for _ in range(count)]
        results = await normal_client(service.port, service.token, bench.args.seconds, 0.2)
        await gather_bounded(tasks, 70)
    await asyncio.sleep(RSS_AFTER_SMALL_SECONDS)
    after_mb = service.rss_kb() / 1024 if service.alive() else float("inf")
    sweeper.cancel()
    lines = upload_lines(service)
    logged = sum(lines.values()) - lines_before
    # A connection whose first byte left after the head deadline may have been closed with nothing
    # received: no request reached the service, and no line is owed.
    unaccounted = max(0, sent["opened"] - sent["late"] - logged)
    print(f"  {count} uploaders of {len(body):,} bytes; answers: "
          + ", ".join(f"{k} x{v}" for k, v in sorted(answers.items(), key=str))
          + f"; peak RSS {watch.peak_mb:.0f} MB, {RSS_AFTER_SMALL_SECONDS} s after "
            f"{megabytes_text(after_mb)}; service {service.ending()}")
    print(f"  {sent['opened']} uploads sent, {sent['late']} of them with a first byte later than "
          f"{HEAD_DEADLINE} s after the connect began; log lines: "
          + ", ".join(f"{k} x{v}" for k, v in sorted(lines.items())))
    label = f"{count} parallel 1,000,000-byte uploads"
    return [answered_row(label, results),
            rss_row(label + " (peak)", watch.peak_mb, RSS_GOAL_MB, watch.capped),
            rss_row(label + f" ({RSS_AFTER_SMALL_SECONDS} s after)", after_mb, RSS_AFTER_GOAL_MB),
            (f"{label}: uploads sent in time without a log line = 0",
             f"{unaccounted} ({sent['opened'] - sent['late']} sent in time, {logged} lines)", unaccounted == 0)]


# --- waiting uploads whose clients give up ---------------------------------------------------------

def service_side(service, state):
    """The service's own sockets on its port in a TCP state ('close-wait', 'established')."""
    listing = subprocess.run(["ss", "-Htan", "state", state, f"( sport = :{service.port} )"], capture_output=True,
                             text=True).stdout
    return len(listing.splitlines())


async def closed_waiters(bench):
    service = bench.start()
    # Two accounts hold the two large-body turns with uploads that a byte every 2 s keeps going.
    holders = [service.token, another_account(service, "second@example.com")]
    waiting = another_account(service, "third@example.com")
    done = False

    async def hold(token):
        reader, writer = await asyncio.open_connection(HOST, service.port)
        head = post(service.port, "/upload-frame", b"", f"Authorization: Bearer {token}\r\n").replace(
            b"Content-Length: 0", b"Content-Length: 19000000")
        writer.write(head + b"{")
        while not done and not await closed_within(reader, 2):
            writer.write(b" ")
        writer.close()

    holding = [asyncio.create_task(hold(token)) for token in holders]
    await asyncio.sleep(1)
    count = bench.scaled(200)
    head = post(service.port, "/upload-frame", b"", f"Authorization: Bearer {waiting}\r\n").replace(
        b"Content-Length: 0", b"Content-Length: 19000000")
    writers = []
    for _ in range(count):
        try:
            _, writer = await asyncio.wait_for(asyncio.open_connection(HOST, service.port), 5)
            # More than a first read takes: the rest stays unread while the upload waits.
            writer.write(head + b"{" + b" " * 65536)
            writers.append(writer)
        except (OSError, asyncio.TimeoutError):
            pass
    # What the service does while they wait, their bytes unread.
    await asyncio.sleep(0.5)
    cpu_before, waited_from = service.cpu_seconds(), time.monotonic()
    await asyncio.sleep(2)
    cpu_share = (service.cpu_seconds() - cpu_before) / (time.monotonic() - waited_from)
    for writer in writers:
        writer.close()
    await asyncio.sleep(2)
    held = service_side(service, "close-wait")
    done = True
    await gather_bounded(holding, 5)
    print(f"  {len(writers)}/{count} waiting uploads; service CPU while they waited {100 * cpu_share:.0f}% of a "
          f"core; closed by their clients, 2 s later the service holds {held} in CLOSE-WAIT; service {service.ending()}")
    label = f"{count} waiting uploads"
    return [(f"{label}: service CPU while they wait < {WAITING_CPU_GOAL}% of a core", f"{100 * cpu_share:.0f}%",
             100 * cpu_share < WAITING_CPU_GOAL),
            (f"{label} closed by their client: held in CLOSE-WAIT 2 s later = 0", str(held), held == 0)]


# --- readers that take a file slower than the minimum rate -----------------------------------------

def tcp_memory_pages():
    with open("/proc/net/sockstat") as sockstat:
        for line in sockstat:
            if line.startswith("TCP:"):
                fields = line.split()
                return int(fields[fields.index("mem") + 1])
    return 0


async def slow_reader(port, stop, state, opening):
    """Asks for the file with a small receive window, then takes 32 bytes every 3 s."""
    loop = asyncio.get_running_loop()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.setblocking(False)
    try:
        async with opening:
            await asyncio.wait_for(loop.sock_connect(sock, (HOST, port)), 5)
            await loop.sock_sendall(sock, f"GET /ffmpeg7intel.zip HTTP/1.1\r\n{host_field(port)}\r\n\r\n".encode())
        state["reading"] += 1
        while time.monotonic() < stop:
            await asyncio.sleep(3)
            if not await asyncio.wait_for(loop.sock_recv(sock, 32), 5):
                break
    except (OSError, asyncio.TimeoutError):
        state["failed"] += 1
    finally:
        sock.close()


async def slow_readers(bench):
    service = bench.start(files={"downloads/ffmpeg7intel.zip": os.urandom(1 << 20)})
    count = bench.scaled(3000)
    with open("/proc/sys/net/ipv4/tcp_mem") as limits:
        low, pressure, _ = (int(pages) for pages in limits.read().split())
    page_mb = os.sysconf("SC_PAGE_SIZE") / (1 << 20)
    base = tcp_memory_pages()
    state = collections.Counter()
    ramp = 15
    stop = time.monotonic() + ramp + HOLD_LIMIT + 5
    opening = asyncio.Semaphore(200)
    memory = {"peak": 0, "stopped early": False}
    tasks = []

    async def guard():
        # Past the pressure threshold every TCP socket of the machine is squeezed: the readers end.
        while True:
            pages = tcp_memory_pages()
            memory["peak"] = max(memory["peak"], pages - base)
            if pages > pressure:
                memory["stopped early"] = True
                for task in tasks:
                    task.cancel()
                return
            await asyncio.sleep(0.2)

    held_at, started = {}, time.monotonic()
    async with bench.watch(service) as watch:
        guarding = asyncio.create_task(guard())
        tasks += [asyncio.create_task(slow_reader(service.port, stop, state, opening)) for _ in range(count)]
        while state["reading"] + state["failed"] < count and time.monotonic() < started + ramp \
                and not memory["stopped early"]:
            await asyncio.sleep(0.2)
        read_from = time.monotonic()
        # Done before the count at HOLD_LIMIT, which its own connections would otherwise join.
        probes = asyncio.create_task(normal_client(service.port, service.token, HOLD_LIMIT - 3, 0.5))
        while time.monotonic() < stop and not memory["stopped early"]:
            held_at[round(time.monotonic() - read_from)] = service_side(service, "established")
            await asyncio.sleep(1)
        results = await probes
        guarding.cancel()
        for task in tasks:
            task.cancel()
        await asyncio.gather(guarding, *tasks, return_exceptions=True)
    peak, stopped_early = memory["peak"], memory["stopped early"]
    held_after = max((held for second, held in held_at.items() if second >= HOLD_LIMIT), default=None)
    print(f"  {state['reading']}/{count} slow readers; the service held "
          + (", ".join(f"{held_at[s]} at {s} s" for s in (5, 15, 25, HOLD_LIMIT) if s in held_at) or "(not counted)")
          + f"; TCP memory peak +{peak * page_mb:.0f} MB (tcp_mem low {low * page_mb:.0f} MB, pressure "
            f"{pressure * page_mb:.0f} MB){'; stopped early past the pressure threshold' if stopped_early else ''}; "
            f"service {service.ending()}")
    label = f"{count} slow readers of a 1 MB file"
    return [(f"{label}: held {HOLD_LIMIT} s on = 0", "stopped early" if held_after is None else str(held_after),
             held_after == 0),
            (f"{label}: TCP memory < tcp_mem low ({low * page_mb:.0f} MB)",
             f"{peak * page_mb:.0f} MB" + (" (stopped early)" if stopped_early else ""),
             peak < low and not stopped_early),
            answered_row(label, results)]


# --- bodies that barely move while others wait -------------------------------------------------------

async def read_within(reader, seconds):
    """What the service sends within `seconds`: bytes, b"" once it has closed, None for nothing."""
    try:
        return await asyncio.wait_for(reader.read(1024), max(0.0, seconds))
    except asyncio.TimeoutError:
        return None
    except OSError:
        return b""


def ending(answer):
    """How a trickled request ended, by what the service sent."""
    status = re.match(rb"HTTP/1\.[01] (\d{3})", answer or b"")
    if status:
        return f"answered {status.group(1).decode()}"
    return "closed without an answer" if answer == b"" else "still open at the end"


def trickled_reports_process(port, count, rate, stop_at, stopping, seed, report):
    """Runs in a process of its own, so that thousands of senders do not slow the measuring client:
    `count` connections that each send a 64 KB error report at `rate` bytes a second, opening again
    when the service ends one, until `stop_at` or `stopping` is set. How they ended goes to `report`."""
    state = collections.Counter()
    asyncio.run(trickled_reports(port, count, rate, lambda: time.monotonic() >= stop_at or stopping.is_set(), seed,
                                 state))
    report.put(dict(state))


async def trickled_reports(port, count, rate, over, seed, state):
    opening = asyncio.Semaphore(100)
    head = (f"POST /telemetry/error HTTP/1.1\r\n{host_field(port)}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {TRICKLED_BODY}\r\n\r\n").encode()
    body = b'{"message":"' + b"m" * (TRICKLED_BODY - 14) + b'"}'

    async def sender(rng):
        while not over():
            if not (connection := await reopened(port, state, opening)):
                continue
            reader, writer = connection
            state["opened"] += 1
            writer.write(head)
            # Each sender's bytes go at a moment of its own in every second, so that they spread.
            answer, sent = await read_within(reader, rng.uniform(0, 1)), 0
            while answer is None and sent < len(body) and not over():
                writer.write(body[sent:sent + rate])
                sent += rate
                answer = await read_within(reader, 1)
            if answer is None and sent >= len(body):
                answer = await read_within(reader, 10)
            writer.close()
            state[ending(answer)] += 1
            await asyncio.sleep(0.2)

    await asyncio.gather(*(sender(random.Random(seed * 1_000_003 + number)) for number in range(count)))


class TrickledReports:
    """Error reports of no account trickled by processes of their own, which stop by themselves at
    `stop_at` at the latest; counts() stops them and gathers how their requests ended."""

    def __init__(self, port, count, rate, stop_at):
        context = multiprocessing.get_context("spawn")
        self.report, self.stopping = context.Queue(), context.Event()
        processes = min(4, max(1, count // 200))
        shares = [count // processes + (number < count % processes) for number in range(processes)]
        self.workers = [context.Process(target=trickled_reports_process, daemon=True,
                                        args=(port, share, rate, stop_at, self.stopping, number, self.report))
                        for number, share in enumerate(shares)]
        for worker in self.workers:
            worker.start()

    async def counts(self):
        self.stopping.set()
        loop, counts = asyncio.get_running_loop(), collections.Counter()
        for worker in self.workers:
            await loop.run_in_executor(None, worker.join, 60)
            if worker.is_alive():
                worker.terminate()
                continue
            try:
                counts.update(await loop.run_in_executor(None, self.report.get, True, 5))
            except queue.Empty:
                pass
        return counts


def sign_in_from(number):
    """A sign-in request of its own e-mail, from a loopback address of its own: the service counts
    sign-in links per e-mail and per client address."""
    body = json.dumps({"email": f"sign-in{number}@example.com"}).encode()
    return body, f"127.0.{1 + number // 200}.{1 + number % 200}"


async def anonymous_bodies(bench):
    service = upload_service(bench)
    count = bench.scaled(6000)
    ramp = 20
    stop_at = time.monotonic() + ramp + 2 * ANONYMOUS_ROUNDS + 35
    upload = post(service.port, "/upload-frame", upload_body(png_frame(1_500_000)), bearer(service))
    uploads, sign_ins = [], []

    async def timed(raw, results, source=None):
        started = time.monotonic()
        answer = await request(service.port, raw, 30, source)
        results.append((time.monotonic() - started, bool(answer and answer[0] == 200)))
        return answer[0] if answer else "no answer"

    statuses = collections.Counter()

    async def round_(number):
        statuses[f"upload {await timed(upload, uploads)}"] += 1
        body, source = sign_in_from(number)
        statuses[f"sign-in {await timed(post(service.port, '/auth/login', body), sign_ins, source)}"] += 1

    senders = TrickledReports(service.port, count, 6 * 1024, stop_at)
    sweeper = asyncio.create_task(sweep_frames(service))
    async with bench.watch(service) as watch:
        await asyncio.sleep(ramp)
        rounds = []
        for number in range(ANONYMOUS_ROUNDS):
            rounds.append(asyncio.create_task(round_(number)))
            await asyncio.sleep(2)
        await gather_bounded(rounds, 65)
    sweeper.cancel()
    ended = await senders.counts()
    print(f"  {count} senders of 64 KB at 6 KB/s: " + ", ".join(f"{k} x{v}" for k, v in sorted(ended.items()))
          + "; the signed-in user: " + ", ".join(f"{k} x{v}" for k, v in sorted(statuses.items()))
          + f"; peak RSS {watch.peak_mb:.0f} MB; service {service.ending()}")
    label = f"{count} trickled bodies of no account"
    return [answered_row(label, uploads, "signed-in 2 MB upload", ANONYMOUS_DEADLINE),
            answered_row(label, sign_ins, "POST /auth/login", ANONYMOUS_DEADLINE),
            rss_row(label, watch.peak_mb, RSS_GOAL_MB, watch.capped)]


class AccountTrickles:
    """Large uploads of accounts trickled at `rate` bytes a second, each sent again when it ends,
    until stop(); `ended` counts how they ended."""

    def __init__(self, service, tokens, rate):
        self.service, self.rate = service, rate
        self.done, self.ended = False, collections.Counter()
        self.tasks = [asyncio.create_task(self.trickle(token)) for token in tokens]

    async def trickle(self, token):
        head = post(self.service.port, "/upload-frame", b"", f"Authorization: Bearer {token}\r\n").replace(
            b"Content-Length: 0", f"Content-Length: {TRICKLED_UPLOAD}".encode())
        while not self.done:
            try:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, self.service.port), 5)
            except (OSError, asyncio.TimeoutError):
                await asyncio.sleep(1)
                continue
            writer.write(head + b"{")
            opened, sent, answer = time.monotonic(), 0, None
            while not self.done and answer is None and sent < TRICKLED_UPLOAD - 2:
                due = min(TRICKLED_UPLOAD - 2, int(self.rate * (time.monotonic() - opened)))
                writer.write(b" " * (due - sent))
                sent = due
                answer = await read_within(reader, 0.1)
            writer.close()
            self.ended[ending(answer)] += 1

    async def stop(self):
        self.done = True
        await gather_bounded(self.tasks, 5)


async def timed_uploads(service, raw, times, timeout, pause):
    """The same upload `times` times, one after the other with `pause` s between: (seconds, status)."""
    results = []
    for number in range(times):
        if number:
            await asyncio.sleep(pause)
        started = time.monotonic()
        answer = await request(service.port, raw, timeout)
        results.append((time.monotonic() - started, answer[0] if answer else "no answer"))
    return results


def each_row(goal, results, within):
    met = all(status == 200 and elapsed <= within for elapsed, status in results)
    return goal, ", ".join(f"{status} after {elapsed:.1f} s" for elapsed, status in results), met


async def account_trickles(bench):
    service = upload_service(bench)
    trickling = [another_account(service, f"trickler{number}@example.com") for number in (1, 2)]
    third = another_account(service, "third@example.com")
    trickles = AccountTrickles(service, trickling, 48 * 1024)
    # Both turns are held, by bodies read for longer than any judging takes.
    await asyncio.sleep(5)
    raw = post(service.port, "/upload-frame", upload_body(png_frame(1_500_000)), f"Authorization: Bearer {third}\r\n")
    results = await timed_uploads(service, raw, 3, TRICKLED_DEADLINE + 25, 5)
    await trickles.stop()
    print(f"  the third account's 2 MB uploads: " + ", ".join(f"{s} after {e:.1f} s" for e, s in results)
          + "; the trickled uploads: " + ", ".join(f"{k} x{v}" for k, v in sorted(trickles.ended.items()))
          + f"; service {service.ending()}")
    return [each_row(f"2 MB upload of a third account beside two accounts' 28 MB uploads at 48 KB/s: 200 within "
                     f"{TRICKLED_DEADLINE} s, 3 of 3", results, TRICKLED_DEADLINE)]


async def fast_among_slow(bench):
    service = upload_service(bench)
    slow = bench.scaled(200)
    trickling = [another_account(service, f"trickler{number}@example.com") for number in (1, 2)]
    fast = another_account(service, "fast@example.com")
    stop_at = time.monotonic() + 120
    senders = TrickledReports(service.port, slow, 6 * 1024, stop_at)
    trickles = AccountTrickles(service, trickling, 48 * 1024)
    await asyncio.sleep(10)
    raw = post(service.port, "/upload-frame", sized_upload_body(TRICKLED_UPLOAD, 19_000_000),
               f"Authorization: Bearer {fast}\r\n")
    async with bench.watch(service) as watch:
        results = await timed_uploads(service, raw, 3, 60, 2)
    await trickles.stop()
    ended = await senders.counts()
    print(f"  28 MB uploads at full speed: " + ", ".join(f"{s} after {e:.1f} s" for e, s in results)
          + f"; {slow} trickled reports: " + ", ".join(f"{k} x{v}" for k, v in sorted(ended.items()))
          + "; the trickled uploads: " + ", ".join(f"{k} x{v}" for k, v in sorted(trickles.ended.items()))
          + f"; peak RSS {watch.peak_mb:.0f} MB; service {service.ending()}")
    return [each_row(f"28 MB upload at full speed beside {slow} slow bodies and two trickled uploads: 200, 3 of 3",
                     results, 60)]



ATTACKS = {
    "long-target": long_target,
    "closed-heads": closed_heads,
    "trickle": trickle,
    "slow-bytes": slow_bytes,
    "slow-uploads": slow_uploads,
    "uploads": uploads,
    "brackets": brackets,
    "slowhttptest": slowhttptest,
    "head-faults": head_faults,
    "mixed": mixed,
    "rebind": rebind,
    "file-modes": file_modes,
    "body-faults": body_faults,
    "idle-kept": idle_kept,
    "trickled-turns": trickled_turns,
    "small-uploads": small_uploads,
    "closed-waiters": closed_waiters,
    "slow-readers": slow_readers,
    "anonymous-bodies": anonymous_bodies,
    "account-trickles": account_trickles,
    "fast-among-slow": fast_among_slow,
}


async def run_binary(binary, attacks, args):
    rows = []
    for name in attacks:
        print(f"{binary}: {name} (load average {load_average()})", flush=True)
        bench = Bench(binary, args)
        try:
            found = await ATTACKS[name](bench)
        except RuntimeError as error:  # the service did not start or would not sign in
            found = [(f"{name}: ran", str(error), False)]
        finally:
            bench.stop()
        for goal, value, met in found:
            print(f"  {'met    ' if met else 'NOT MET'}  {goal}: {value}", flush=True)
        rows += found
    return rows


def print_summary(names, results):
    goals = list(dict.fromkeys(goal for rows in results for goal, _, _ in rows))
    cells = [{goal: f"{value} {'ok' if met else 'NOT MET'}" for goal, value, met in rows} for rows in results]
    widths = [max(len(goal) for goal in goals)] + [max([len(given)] + [len(c.get(g, "")) for g in goals])
                                                   for given, c in zip(names, cells)]
    print("\n" + " | ".join(text.ljust(width) for text, width in zip(["goal", *names], widths)))
    print("-+-".join("-" * width for width in widths))
    for goal in goals:
        print(" | ".join(text.ljust(width) for text, width in zip([goal, *(c.get(goal, "-") for c in cells)], widths)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binaries", nargs="+", help="service binaries, or @COMMIT to build that commit's")
    parser.add_argument("--attacks", default=",".join(ATTACKS), help="comma-separated, from: " + ", ".join(ATTACKS))
    parser.add_argument("--seconds", type=float, default=30, help="length of each timed attack")
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies the connection counts")
    parser.add_argument("--slow", type=int, default=500, help="slow senders of the mixed attack")
    parser.add_argument("--slow-interval", type=float, default=50, help="seconds between the bytes of slow-bytes")
    parser.add_argument("--rss-cap-mb", type=int, default=3072)
    parser.add_argument("--service-cpus", default="2,3", help="CPUs the service is pinned to ('' for none)")
    parser.add_argument("--load-cpus", default="4-7", help="CPUs of this script and slowhttptest ('' for none)")
    parser.add_argument("--service-arg", action="append", default=[], help="one more argument for every service")
    args = parser.parse_args()
    attacks = args.attacks.split(",")
    if unknown := [name for name in attacks if name not in ATTACKS]:
        sys.exit(f"service_hostile: unknown attacks {', '.join(unknown)}")
    if not 1 <= args.seconds <= 120 or not 0 <= args.slow <= 900 or not 0.01 <= args.scale <= 1 \
            or not 1 <= args.slow_interval <= 50:
        sys.exit("service_hostile: --seconds from 1 to 120, --slow from 0 to 900, --scale from 0.01 to 1 and "
                 "--slow-interval from 1 to 50")
    if "slowhttptest" in attacks and not shutil.which("slowhttptest"):
        sys.exit("service_hostile: slowhttptest is not installed (scripts/setup)")
    # Every attacking connection is a file here.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    connections = 10000 if "idle-kept" in attacks else 4000
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, round(connections * args.scale) + 1024)), hard))
    binaries = [built_service(given) for given in args.binaries]
    pin_self(cpu_list(args.load_cpus))
    print(f"services on CPUs {args.service_cpus or 'any'}, attackers on {args.load_cpus or 'any'}; "
          f"load average {load_average()}")
    results = [asyncio.run(run_binary(binary, attacks, args)) for binary in binaries]
    print_summary(args.binaries, results)
    print(f"load average at the end: {load_average()}")


if __name__ == "__main__":
    main()
