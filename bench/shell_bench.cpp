// The window against a bare WebKitGTK window that loads the same page, side by side in one run:
// start to the page's first script, the bridge's round trip, and the idle memory (PSS) of all
// processes. Needs Xvfb, dbus-daemon and WebKitWebDriver, like the window tests.
//   shell_bench [ROUNDS]
#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/window_session.hpp"

namespace {

using namespace std::chrono_literals;
using orvix_test::Child;
using orvix_test::WindowSession;

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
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

// Proportional set size of a process and all its descendants, in MiB.
double tree_pss_mib(pid_t root) {
    double kib = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
            if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));
        }
        for (pid_t child : children_of(pid)) todo.push_back(child);
    }
    return kib / 1024;
}

pid_t pid_named(const std::string& exe_name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error && exe.filename() == exe_name) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto reason = WindowSession::unavailable()) {
        fmt::print(stderr, "shell_bench: {}\n", *reason);
        return 1;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* app = std::getenv("ORVIX_APP");
    const char* bare = std::getenv("ORVIX_BARE_WEBVIEW");
    if (!app || !bare) {
        fmt::print(stderr, "shell_bench: set ORVIX_APP and ORVIX_BARE_WEBVIEW\n");
        return 1;
    }
    double app_start = 0, bare_start = 0, app_pss = 0, bare_pss = 0, round_trip = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            WindowSession session;
            const double t0 = epoch_ms();
            session.open(app);
            const double first = session.execute("return performance.timing.domContentLoadedEventStart").get<double>();
            app_start += first - t0;
            round_trip += session
                              .execute_async("const done = arguments[0]; (async () => {"
                                             "  const h = window.webkit.messageHandlers.invoke;"
                                             "  for (let i = 0; i < 50; ++i) await h.postMessage({cmd: 'app.version', args: {}});"
                                             "  const t = performance.now();"
                                             "  for (let i = 0; i < 1000; ++i) await h.postMessage({cmd: 'app.version', args: {}});"
                                             "  done((performance.now() - t) / 1000); })();")
                              .get<double>();
            std::this_thread::sleep_for(5s);
            app_pss += tree_pss_mib(pid_named(std::filesystem::path(app).filename()));
        }
        {
            WindowSession session;
            const auto log = orvix_test::artifact_dir() / "bare-webview.log";
            std::filesystem::remove(log);
            const double t0 = epoch_ms();
            Child child({bare}, session.app_env(), log);
            std::string line;
            for (int i = 0; i < 1500 && line.empty(); ++i) {
                std::this_thread::sleep_for(20ms);
                std::ifstream in(log);
                for (std::string l; std::getline(in, l);) {
                    if (l.starts_with("first-script ")) line = l;
                }
            }
            bare_start += std::stod(line.substr(13)) - t0;
            std::this_thread::sleep_for(5s);
            bare_pss += tree_pss_mib(child.pid());
        }
    }
    fmt::print("rounds: {}\n", rounds);
    fmt::print("start to first script: orvix {:.0f} ms, bare {:.0f} ms, ratio {:.2f} (goal <= 1.10; orvix's figure "
               "includes the WebDriver session set-up)\n",
               app_start / rounds, bare_start / rounds, app_start / bare_start);
    fmt::print("bridge round trip (app.version, mean of 1,000): {:.3f} ms (goal <= 0.2)\n", round_trip / rounds);
    fmt::print("idle PSS of all processes: orvix {:.0f} MiB, bare {:.0f} MiB, ratio {:.2f} (goal <= 1.15)\n",
               app_pss / rounds, bare_pss / rounds, app_pss / bare_pss);
}
