"""What the service benchmarks share: a service started on loopback with a data folder of its own,
a signed-in user, the service's memory, CPU time and sockets read from /proc, CPU pinning, and an
older commit's service built on demand for comparison."""
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import zlib

HOST = "127.0.0.1"
BENCH_DIR = os.path.dirname(os.path.abspath(__file__))


def cpu_list(text):
    """'2,3' or '4-7' or '' (no pinning) as a set of CPU numbers."""
    cpus = set()
    for part in filter(None, text.split(",")):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def pin_self(cpus):
    """Pins this process, and so everything it starts from now on, to `cpus` (a no-op when empty)."""
    if cpus:
        os.sched_setaffinity(0, cpus)


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def built_service(given, jobs=6):
    """A service binary: `given` itself, or for "@COMMIT" that commit's service, built once in a git
    worktree under the checkout's ignored build/ folder and reused from then on."""
    if not given.startswith("@"):
        if not os.access(given, os.X_OK):
            raise SystemExit(f"no service binary at {given} (build it first)")
        return os.path.abspath(given)

    def git(*args):
        return subprocess.run(["git", "-C", BENCH_DIR, *args], check=True, capture_output=True,
                              text=True).stdout.strip()
    commit = git("rev-parse", "--short=7", given[1:] + "^{commit}")
    home = os.path.join(git("rev-parse", "--show-toplevel"), "build", f"service-{commit}")
    source, build = os.path.join(home, "src"), os.path.join(home, "build")
    binary = os.path.join(build, "server", "orvix-service")
    if os.access(binary, os.X_OK):
        return binary
    print(f"building the service of {commit} in {home}", flush=True)
    if not os.path.exists(os.path.join(source, ".git")):
        git("worktree", "add", "--force", "--detach", source, commit)
    # Only the service: no page, tests or benchmarks.
    subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DORVIX_BUILD_UI=OFF",
                    "-DORVIX_BUILD_TESTS=OFF", "-DORVIX_BUILD_BENCH=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, f"-j{jobs}", "--target", "orvix-service"], check=True,
                   stdout=subprocess.DEVNULL)
    return binary


class Service:
    """One service process on 127.0.0.1 with a fresh data folder, removed again by stop()."""

    def __init__(self, binary, cpus=(), extra_args=(), files=None):
        self.binary = binary
        self.work = tempfile.mkdtemp(prefix="orvix-bench-")
        self.data_dir = os.path.join(self.work, "data")
        self.log_path = os.path.join(self.work, "service.log")
        for relative, content in (files or {}).items():
            path = os.path.join(self.data_dir, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(content)
        self.log = open(self.log_path, "w+")
        command = [binary, "--listen", f"{HOST}:0", "--data-dir", self.data_dir, *extra_args]
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT,
                                        preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
        self.pid = self.process.pid
        self.port = self._wait_for_port()

    def _wait_for_port(self):
        for _ in range(400):
            match = re.search(r"listening on http://127\.0\.0\.1:(\d+)", self.log_text())
            if match:
                return int(match.group(1))
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError(f"{self.binary} did not start")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def log_text(self):
        self.log.flush()
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def alive(self):
        return self.process.poll() is None

    def ending(self):
        """How the process ended, for a report: 'running', 'killed by SIGSEGV', 'exit status 1'."""
        code = self.process.poll()
        if code is None:
            return "running"
        return f"killed by {signal.Signals(-code).name}" if code < 0 else f"exit status {code}"

    def rss_kb(self):
        try:
            with open(f"/proc/{self.pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def cpu_seconds(self):
        """User plus system time of every thread of the service so far."""
        with open(f"/proc/{self.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def socket_fds(self):
        """Sockets the service has open (the listening one included)."""
        count = 0
        try:
            for fd in os.listdir(f"/proc/{self.pid}/fd"):
                try:
                    count += os.readlink(f"/proc/{self.pid}/fd/{fd}").startswith("socket:")
                except OSError:
                    pass
        except OSError:
            pass
        return count

    def connections(self):
        """TCP connections to the service's port that it still holds or has yet to accept (TIME-WAIT
        and the ones it has closed itself hold nothing of it)."""
        listing = subprocess.run(["ss", "-Htan"], capture_output=True, text=True).stdout
        held = 0
        for line in listing.splitlines():
            fields = line.split()
            if len(fields) >= 4 and fields[3].endswith(f":{self.port}") and \
                    fields[0] in ("ESTAB", "CLOSE-WAIT", "SYN-RECV"):
                held += 1
        return held

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.work, ignore_errors=True)


def supports(binary, flag):
    """Whether the service binary knows an option: older ones know fewer."""
    return flag in subprocess.run([binary, "--help"], capture_output=True, text=True).stdout


def host_field(port):
    """The Host field of a request to the service on `port`: it answers only its own names."""
    return f"Host: {HOST}:{port}"


def post(port, path, body, extra=""):
    return (f"POST {path} HTTP/1.1\r\n{host_field(port)}\r\nContent-Type: application/json\r\n{extra}"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode() + body


def credits_request(port, token):
    return (f"GET /credits HTTP/1.1\r\n{host_field(port)}\r\nAuthorization: Bearer {token}\r\n"
            "Connection: close\r\n\r\n").encode()


def sign_in(service, email="bench@example.com"):
    """A bearer token for a new user, through the e-mail link that lands in the outbox."""
    def call(path, body):
        connection = http.client.HTTPConnection(HOST, service.port, timeout=10)
        try:
            connection.request("POST", path, json.dumps(body), {"Content-Type": "application/json"})
            reply = connection.getresponse()
            return reply.status, reply.read()
        finally:
            connection.close()
    status, body = call("/auth/login", {"email": email})
    if status != 200:
        raise RuntimeError(f"sign-in link refused: {status} {body[:200]!r}")
    outbox = os.path.join(service.data_dir, "outbox")
    with open(os.path.join(outbox, sorted(os.listdir(outbox))[-1])) as mail:
        link_token = re.search(r"token=([A-Za-z0-9_-]+)", mail.read()).group(1)
    status, body = call("/auth/verify", {"token": link_token})
    if status != 200:
        raise RuntimeError(f"verify refused: {status} {body[:200]!r}")
    return json.loads(body)["token"]


def png_frame(size):
    """A PNG of `size` bytes whose header states 4000x2500 pixels: the service reads the size from
    the header and stores the bytes as they are. Random filler, so nothing on the way compresses it."""
    def chunk(kind, data):
        return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")
    header = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", (4000).to_bytes(4, "big") + (2500).to_bytes(4, "big") +
                                          bytes([8, 2, 0, 0, 0]))
    filler = max(0, size - len(header) - 12 - 12)
    return header + chunk(b"IDAT", os.urandom(filler)) + chunk(b"IEND", b"")
