// The window against a bare WebKitGTK program that loads the same page through the same scheme and
// answers the bridge message at once with a reply handler. Both run in one desktop (an Xvfb display
// and a session bus whose services stay up, as in a user's session) with private folders of their
// own, and are measured by the same GTK module, page_probe, from inside their pages. Each round,
// in alternating order: each program alone, for start to the page's first script and its idle
// memory (PSS of all processes once the page has settled); then both together, for 50 + 1,000
// awaited calls of a shell command (app.version) and of a program command (check_ffmpeg_status),
// one program's loop right after the other's. Ratios are the median of the rounds' orvix/bare ratios.
//   shell_bench [ROUNDS]      (default 10; run it pinned, e.g. taskset -c 0-3)
// ORVIX_APP and ORVIX_BARE_WEBVIEW name the two programs (default: the build's), ORVIX_PAGE_PROBE
// the module (default: beside this program). Needs Xvfb and dbus-daemon.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/window_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix_test::Child;

constexpr int kWarmup = 50;
constexpr int kCalls = 1000;
constexpr auto kSettle = 5s;  // from the first script until the page is idle

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    return fmt::format("{:.2f}, {:.2f}, {:.2f}", one, five, fifteen);
}

// Reads one line from `fd`, or none when nothing came within `limit`.
std::optional<std::string> read_line(int fd, std::string& buffer, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto end = buffer.find('\n'); end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char chunk[4096];
        const auto got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) return std::nullopt;
        buffer.append(chunk, size_t(got));
    }
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) found.push_back(std::stoi(name));
    }
    return found;
}

std::vector<pid_t> tree_of(pid_t root) {
    std::vector<pid_t> all{root};
    for (size_t i = 0; i < all.size(); ++i) {
        for (pid_t child : children_of(all[i])) all.push_back(child);
    }
    return all;
}

// Proportional set size of a process and all its descendants, in MiB.
double tree_pss_mib(pid_t root) {
    double kib = 0;
    for (pid_t pid : tree_of(root)) {
        std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
        for (std::string line; std::getline(rollup, line);) {
            if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));
        }
    }
    return kib / 1024;
}

// User and system CPU time of a process and all its descendants, in microseconds.
double tree_cpu_us(pid_t root) {
    double ticks = 0;
    for (pid_t pid : tree_of(root)) {
        std::ifstream stat(fmt::format("/proc/{}/stat", pid));
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 13; ++i) rest >> field;  // state .. cmajflt
        double utime = 0, stime = 0;
        rest >> utime >> stime;
        ticks += utime + stime;
    }
    return ticks * 1e6 / double(sysconf(_SC_CLK_TCK));
}

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

struct Calls {
    double ms_per_call = 0;
    double cpu_us_per_call = 0;
    std::string reply;
};

struct Measures {
    double start_ms = 0;
    double pss_mib = 0;
    Calls shell;
    Calls program;
};

// The desktop both programs run in: an X display and a session bus, whose services (the
// accessibility bus, the secret store) stay up from one launch to the next as in a user's session.
struct Session {
    Session() {
        Pipe display_number;
        fcntl(display_number.write, F_SETFD, 0);
        xvfb = Child({"Xvfb", "-displayfd", std::to_string(display_number.write), "-screen", "0", "1600x900x24",
                      "-nolisten", "tcp"},
                     {});
        ::close(std::exchange(display_number.write, -1));
        std::string buffer;
        const auto number = read_line(display_number.read, buffer, 20s);
        if (!number) throw std::runtime_error("Xvfb did not start");
        display = ":" + *number;

        Pipe address;
        fcntl(address.write, F_SETFD, 0);
        bus_daemon = Child({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(address.write)},
                           {}, orvix_test::artifact_dir() / "shell-bench-bus.log");
        ::close(std::exchange(address.write, -1));
        buffer.clear();
        const auto line = read_line(address.read, buffer, 20s);
        if (!line) throw std::runtime_error("dbus-daemon did not start");
        bus = *line;
    }

    Child xvfb;
    Child bus_daemon;
    std::string display;
    std::string bus;
};

// One program running in the session with `home` as its folders and the probe loaded; ended with
// the object.
class Running {
public:
    Running(const std::string& program, const fs::path& home, const Session& session, const fs::path& probe)
        : program_(program) {
        const auto name = fs::path(program).filename().string();
        Pipe to_probe, from_probe;
        fcntl(to_probe.read, F_SETFD, 0);
        fcntl(from_probe.write, F_SETFD, 0);
        const std::map<std::string, std::string> env{
            {"DISPLAY", session.display},
            {"DBUS_SESSION_BUS_ADDRESS", session.bus},
            {"GDK_BACKEND", "x11"},
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
            {"NO_AT_BRIDGE", "1"},
            {"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_RUNTIME_DIR", (home / "runtime").string()},
            {"GTK_MODULES", probe.string()},
            {"ORVIX_PROBE_IN", std::to_string(to_probe.read)},
            {"ORVIX_PROBE_OUT", std::to_string(from_probe.write)},
        };
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        const auto log = orvix_test::artifact_dir() / (name + ".log");
        const double t0 = epoch_ms();
        child_ = Child({program}, env, log);
        ::close(std::exchange(to_probe.read, -1));
        ::close(std::exchange(from_probe.write, -1));
        to_probe_ = std::exchange(to_probe.write, -1);
        from_probe_ = std::exchange(from_probe.read, -1);

        const auto first = read_line(from_probe_, answers_, 60s);
        if (!first || !first->starts_with("first-script ")) {
            throw std::runtime_error(
                fmt::format("{}: no first script ({}); see {}", program, first.value_or("nothing"), log.string()));
        }
        start_ms = std::stod(first->substr(13)) - t0;
    }
    ~Running() {
        ::close(to_probe_);
        ::close(from_probe_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    double pss_mib() const { return tree_pss_mib(child_.pid()); }

    // 50 + 1,000 awaited calls of `command` from the page, timed inside the page.
    Calls calls(const char* command) {
        const double cpu = tree_cpu_us(child_.pid());
        const auto request = fmt::format("calls {} {} {}\n", command, kWarmup, kCalls);
        if (::write(to_probe_, request.data(), request.size()) < 0) throw std::runtime_error("probe gone");
        const auto line = read_line(from_probe_, answers_, 300s);
        if (!line || !line->starts_with("calls ")) {
            throw std::runtime_error(fmt::format("{}: {} loop failed ({})", program_, command, line.value_or("nothing")));
        }
        Calls result;
        result.cpu_us_per_call = (tree_cpu_us(child_.pid()) - cpu) / (kWarmup + kCalls);
        std::istringstream in(line->substr(6));
        in >> result.ms_per_call;
        std::getline(in >> std::ws, result.reply);
        return result;
    }

    double start_ms = 0;

private:
    std::string program_;
    Child child_;
    int to_probe_ = -1;
    int from_probe_ = -1;
    std::string answers_;
};

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

fs::path beside_me(const char* name) {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path() / name;
}

std::string setting(const char* name, const fs::path& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback.string();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const auto app = setting("ORVIX_APP", beside_me("../orvix"));
    const auto bare = setting("ORVIX_BARE_WEBVIEW", beside_me("orvix-bare-webview"));
    const auto probe = setting("ORVIX_PAGE_PROBE", beside_me("liborvix-page-probe.so"));
    for (const auto& needed : {app, bare, probe}) {
        if (!fs::exists(needed)) {
            fmt::print(stderr, "shell_bench: {} is missing\n", needed);
            return 1;
        }
    }
    for (const char* tool : {"Xvfb", "dbus-daemon"}) {
        if (std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) != 0) {
            fmt::print(stderr, "shell_bench: {} is not installed\n", tool);
            return 1;
        }
    }
    cpu_set_t cpus;
    sched_getaffinity(0, sizeof cpus, &cpus);
    fmt::print("shell_bench: {} rounds on {} CPUs, load average {} at the start\n", rounds, CPU_COUNT(&cpus),
               load_average());

    orvix_test::TempDir folders;
    const Session session;
    struct Program {
        std::string path;
        fs::path home;
        std::vector<Measures> runs{};
    };
    Program orvix{app, folders / "orvix"}, bare_program{bare, folders / "bare"};
    const auto launch = [&](const Program& p) { return std::make_unique<Running>(p.path, p.home, session, probe); };
    // File caches and the programs' own folders warm up before anything is counted.
    launch(orvix);
    launch(bare_program);

    for (int round = 0; round < rounds; ++round) {
        // Alternating which goes first keeps a drift in the machine's load from favouring one.
        std::array<Program*, 2> order{&orvix, &bare_program};
        if (round % 2) std::swap(order[0], order[1]);
        for (Program* p : order) p->runs.emplace_back();
        // Start and memory with each program alone on the machine.
        for (Program* p : order) {
            const auto running = launch(*p);
            std::this_thread::sleep_for(kSettle);
            p->runs.back().start_ms = running->start_ms;
            p->runs.back().pss_mib = running->pss_mib();
        }
        // The call loops with both running, one program's loop right after the other's, so that
        // the machine's load changes as little as possible between the two.
        std::array<std::unique_ptr<Running>, 2> both{launch(*order[0]), launch(*order[1])};
        std::this_thread::sleep_for(kSettle);
        for (int i = 0; i < 2; ++i) order[i]->runs.back().shell = both[i]->calls("app.version");
        for (int i = 1; i >= 0; --i) order[i]->runs.back().program = both[i]->calls("check_ffmpeg_status");

        const auto& a = orvix.runs.back();
        const auto& b = bare_program.runs.back();
        fmt::print("round {:2}: start {:6.1f} / {:6.1f} ms, PSS {:5.1f} / {:5.1f} MiB, app.version {:.3f} / {:.3f} ms, "
                   "check_ffmpeg_status {:.3f} / {:.3f} ms (orvix / bare)\n",
                   round + 1, a.start_ms, b.start_ms, a.pss_mib, b.pss_mib, a.shell.ms_per_call, b.shell.ms_per_call,
                   a.program.ms_per_call, b.program.ms_per_call);
        std::fflush(stdout);
    }
    const auto& app_runs = orvix.runs;
    const auto& bare_runs = bare_program.runs;

    struct Row {
        const char* what;
        const char* unit;
        double (*of)(const Measures&);
        double goal;
    };
    const std::array<Row, 4> rows{{
        {"shell command (app.version)", "ms", [](const Measures& l) { return l.shell.ms_per_call; }, 1.10},
        {"program command (check_ffmpeg_status)", "ms", [](const Measures& l) { return l.program.ms_per_call; }, 1.10},
        {"start to first script", "ms", [](const Measures& l) { return l.start_ms; }, 1.05},
        {"idle PSS of all processes", "MiB", [](const Measures& l) { return l.pss_mib; }, 1.10},
    }};
    fmt::print("\n{:<40} {:>12} {:>12} {:>7} {:>7}\n", "median of rounds", "orvix", "bare", "ratio", "goal");
    for (const auto& row : rows) {
        std::vector<double> mine, theirs, ratios;
        for (int r = 0; r < rounds; ++r) {
            mine.push_back(row.of(app_runs[r]));
            theirs.push_back(row.of(bare_runs[r]));
            ratios.push_back(mine.back() / theirs.back());
        }
        const double ratio = median(ratios);
        const int digits = std::string_view(row.unit) == "ms" && median(mine) < 10 ? 3 : 1;
        fmt::print("{:<40} {:>9.{}f} {:<3}{:>9.{}f} {:<3}{:>6.2f}x <={:.2f}x {}\n", row.what, median(mine), digits,
                   row.unit, median(theirs), digits, row.unit, ratio, row.goal, ratio <= row.goal ? "met" : "MISSED");
    }
    const auto cpu = [&](const std::vector<Measures>& runs, bool shell) {
        std::vector<double> values;
        for (const auto& run : runs) values.push_back(shell ? run.shell.cpu_us_per_call : run.program.cpu_us_per_call);
        return median(values);
    };
    fmt::print("CPU per call, all processes (median): orvix {:.0f} us (app.version), {:.0f} us (check_ffmpeg_status); "
               "bare {:.0f} us, {:.0f} us\n",
               cpu(app_runs, true), cpu(app_runs, false), cpu(bare_runs, true), cpu(bare_runs, false));
    fmt::print("last replies: orvix {} and {}\n", app_runs.back().shell.reply, app_runs.back().program.reply);
    fmt::print("load average {} at the end\n", load_average());
}
