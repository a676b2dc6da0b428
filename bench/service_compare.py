#!/usr/bin/env python3
"""Side-by-side speed of service binaries, on loopback, each pinned to the same CPUs.

The first binary is the baseline; "@COMMIT" stands for that commit's service, built once in a git
worktree under build/service-COMMIT/. Every binary runs at once with its own data folder and a
signed-in user; in each round, one binary after the other (the order alternates between rounds):
  - kept-alive throughput: wrk -t2 -c64 -d10s on GET /credits with the bearer token (requests/s,
    mean and 99th-percentile latency, and the service CPU per request, which other work on a
    shared machine sways less);
  - the service CPU of a fresh connection: --fresh connections, --fresh-parallel at a time, each
    sending one GET /credits with "Connection: close"; the service's user+system time from
    /proc/PID/stat before and after, divided by the connections.
Prints every round, then the medians, and for each other binary its ratio to the baseline with
the goals: throughput at least 1.0x, fresh-connection CPU at most 1.5x.

    bench/service_compare.py [--rounds 3] [--service-cpus 2,3] [--load-cpus 4,5] [@3d082f1 build/server/orvix-service]
"""
import argparse
import concurrent.futures
import re
import shutil
import socket
import statistics
import subprocess
import sys
import time

from service_run import HOST, Service, built_service, cpu_list, credits_request, load_average, pin_self, sign_in

THROUGHPUT_GOAL = 1.0
FRESH_CPU_GOAL = 1.5


def wrk(service, token, seconds, load_cpus):
    command = ["wrk", "-t2", "-c64", f"-d{seconds}s", "--latency", "-H", f"Authorization: Bearer {token}",
               f"http://{HOST}:{service.port}/credits"]
    if load_cpus:
        command = ["taskset", "-c", ",".join(map(str, sorted(load_cpus))), *command]
    before = service.cpu_seconds()
    output = subprocess.run(command, capture_output=True, text=True, check=True, timeout=seconds + 30).stdout
    spent = service.cpu_seconds() - before

    def milliseconds(text):
        value, unit = re.fullmatch(r"([\d.]+)(us|ms|s)", text).groups()
        return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
    refused = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    errors = re.search(r"Socket errors: (.*)", output)
    requests = int(re.search(r"(\d+) requests in", output).group(1))
    return {
        "rps": float(re.search(r"Requests/sec:\s*([\d.]+)", output).group(1)),
        "cpu_us": spent * 1e6 / max(1, requests),
        "mean_ms": milliseconds(re.search(r"Latency\s+(\S+)", output).group(1)),
        "p99_ms": milliseconds(re.search(r"^\s*99%\s+(\S+)", output, re.M).group(1)),
        "faults": (f"{refused.group(1)} not 2xx " if refused else "") + (errors.group(1) if errors else ""),
    }


def one_fresh_get(port, raw):
    with socket.create_connection((HOST, port), timeout=10) as sock:
        sock.sendall(raw)
        reply = b""
        while chunk := sock.recv(65536):
            reply += chunk
    return reply.startswith(b"HTTP/1.1 200")


def fresh_connections(service, token, count, parallel):
    """Service CPU milliseconds per fresh connection, and how many of them were answered 200."""
    raw = credits_request(service.port, token)
    before = service.cpu_seconds()
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        answered = sum(pool.map(lambda _: one_fresh_get(service.port, raw), range(count)))
    # The last connections' close is handled after their answer went out.
    time.sleep(0.2)
    spent = service.cpu_seconds() - before
    return {"cpu_ms": spent * 1000 / count, "answered": answered}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binaries", nargs="*", default=["@3d082f1", "build/server/orvix-service"],
                        help="service binaries or @COMMIT; the first is the baseline")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=10, help="wrk's duration")
    parser.add_argument("--fresh", type=int, default=5000, help="fresh connections per measurement")
    parser.add_argument("--fresh-parallel", type=int, default=4)
    parser.add_argument("--service-cpus", default="2,3", help="CPUs every service is pinned to ('' for none)")
    parser.add_argument("--load-cpus", default="4,5", help="CPUs of wrk and of this script ('' for none)")
    args = parser.parse_args()
    if len(args.binaries) < 2:
        sys.exit("service_compare: give a baseline and at least one binary to compare with it")
    if not 1 <= args.rounds <= 10 or not 1 <= args.seconds <= 60 or not 100 <= args.fresh <= 50000 \
            or not 1 <= args.fresh_parallel <= 16:
        sys.exit("service_compare: --rounds 1-10, --seconds 1-60, --fresh 100-50000, --fresh-parallel 1-16")
    if not shutil.which("wrk"):
        sys.exit("service_compare: wrk is not installed (scripts/setup)")
    service_cpus, load_cpus = cpu_list(args.service_cpus), cpu_list(args.load_cpus)
    binaries = [built_service(given) for given in args.binaries]
    pin_self(load_cpus)

    services = []
    try:
        for binary in binaries:
            services.append(Service(binary, cpus=service_cpus))
        tokens = [sign_in(service) for service in services]
        print(f"services on CPUs {args.service_cpus or 'any'}, wrk and fresh connections on {args.load_cpus or 'any'}; "
              f"load average {load_average()}")
        for service, token in zip(services, tokens):  # warm-up, not counted
            wrk(service, token, 2, load_cpus)
        figures = [[] for _ in services]
        for round_number in range(args.rounds):
            order = list(range(len(services)))
            if round_number % 2:
                order.reverse()
            for index in order:
                kept = wrk(services[index], tokens[index], args.seconds, load_cpus)
                fresh = fresh_connections(services[index], tokens[index], args.fresh, args.fresh_parallel)
                figures[index].append(kept | fresh)
                print(f"round {round_number + 1} {args.binaries[index]}: {kept['rps']:.0f} requests/s, latency mean "
                      f"{kept['mean_ms']:.2f} ms p99 {kept['p99_ms']:.2f} ms, {kept['cpu_us']:.1f} us CPU each"
                      f"{'  (' + kept['faults'] + ')' if kept['faults'] else ''}; "
                      f"fresh connection {fresh['cpu_ms']:.3f} ms CPU ({fresh['answered']}/{args.fresh} answered 200); "
                      f"load {load_average()}", flush=True)
    finally:
        for service in services:
            service.stop()

    medians = [{key: statistics.median(f[key] for f in rounds) for key in ("rps", "mean_ms", "p99_ms", "cpu_us", "cpu_ms")}
               for rounds in figures]
    print("\nmedians over the rounds")
    for given, median in zip(args.binaries, medians):
        print(f"  {given}: {median['rps']:.0f} requests/s, latency mean {median['mean_ms']:.2f} ms, "
              f"p99 {median['p99_ms']:.2f} ms, {median['cpu_us']:.1f} us CPU each; fresh connection {median['cpu_ms']:.3f} ms CPU")
    base = medians[0]
    for given, median in zip(args.binaries[1:], medians[1:]):
        throughput = median["rps"] / base["rps"]
        fresh_cpu = median["cpu_ms"] / base["cpu_ms"]
        print(f"{given} against {args.binaries[0]}:")
        print(f"  kept-alive throughput {throughput:.2f}x (goal >= {THROUGHPUT_GOAL}x): "
              f"{'met' if throughput >= THROUGHPUT_GOAL else 'NOT MET'}")
        # Less swayed than requests/s by other work on the machine.
        print(f"  service CPU per kept-alive request {median['cpu_us'] / base['cpu_us']:.2f}x")
        print(f"  fresh-connection CPU {fresh_cpu:.2f}x (goal <= {FRESH_CPU_GOAL}x): "
              f"{'met' if fresh_cpu <= FRESH_CPU_GOAL else 'NOT MET'}")
    print(f"load average at the end: {load_average()}")


if __name__ == "__main__":
    main()
