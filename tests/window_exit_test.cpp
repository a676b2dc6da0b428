// How the real application ends when its window is closed or a signal asks it to stop: the page's
// list writes already asked for reach disk first, and a page that never answers holds the end for
// a few seconds at most. Each case starts the program in a display, session bus and home of its own.
#include <gtest/gtest.h>

#include <fmt/core.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/processes.hpp"
#include "support/window_session.hpp"
#include "support/x_windows.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvix_test::TempDir;
using orvix_test::WindowSession;
using namespace std::chrono_literals;

// Far beyond what an idle machine needs; a wait ends as soon as what it waits for is there.
constexpr double kPatience = 120;

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One start of the program under WebDriver in a home of its own.
class Started {
public:
    Started()
        : session_({{"HOME", home_.str()},
                    {"XDG_DATA_HOME", (home_ / "data").string()},
                    {"XDG_CONFIG_HOME", (home_ / "config").string()},
                    {"XDG_CACHE_HOME", (home_ / "cache").string()}}) {
        const auto app = env_or_empty("ORVIX_APP");
        session_.open(app.empty() ? "orvix" : app);
        const auto pid = session_.app_pid();
        if (!pid) throw std::runtime_error("the application's process was not found");
        pid_ = *pid;
    }
    ~Started() {
        // Ends the program where a case left it running; one that ended by itself may have taken
        // its session with it.
        try {
            session_.close();
        } catch (const std::exception&) {
        }
    }

    WindowSession& session() { return session_; }
    pid_t pid() const { return pid_; }

    // What the page's paid-jobs list holds on disk (null when it was never written).
    json pending_jobs() const {
        const auto file = home_ / "data" / env_or_empty("ORVIX_APP_IDENTIFIER") / "pending-jobs.json";
        return fs::exists(file) ? json::parse(orvix_test::read_file(file), nullptr, false) : json();
    }

    // Closes the window as its close button does, or sends a signal.
    void send(const std::string& event) {
        if (event == "close") {
            if (!orvix_test::close_window(session_.display(), "Orvix")) throw std::runtime_error("no window to close");
            return;
        }
        const int signal = event == "SIGTERM" ? SIGTERM : event == "SIGHUP" ? SIGHUP : SIGINT;
        ::kill(pid_, signal);
    }

    bool ends_within(double seconds) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!orvix_test::process_ended(pid_)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Whether the page holds this value (false when it cannot be asked: the program has ended).
    bool page_shows(const std::string& expression) {
        try {
            return session_.poll(expression, kPatience).has_value();
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    TempDir home_;
    WindowSession session_;
    pid_t pid_ = 0;
};

class WindowExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = WindowSession::unavailable()) GTEST_SKIP() << *reason;
    }
};

// The page's saver as it stands when the end is asked for: one write in flight, which the test
// holds, and a list queued behind it, which the page writes once the first has ended. The page's
// work before the end waits for both; the list written notes how often the page was asked.
constexpr const char* kWritesUnderWay =
    "const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({cmd, args});"
    "window.__asked = 0;"
    "const inFlight = new Promise(go => window.__letWriteEnd = go);"
    "const queued = inFlight.then(() =>"
    "  call('save_history', {entries: [{job: 'paid', asked: window.__asked}], pendingJobs: true}));"
    "window.__ORVIX__.beforeExit = () => { window.__asked += 1; return queued.then(() => {}); };";

TEST_F(WindowExitTest, ListWritesAskedForReachDiskBeforeTheProgramEnds) {
    struct Case {
        std::vector<std::string> events;  // the first starts the end; the others come while it waits
    };
    const Case cases[] = {
        {{"close"}},
        {{"SIGTERM"}},
        {{"SIGHUP"}},
        {{"SIGINT"}},
        // A desktop logout can send more than one, a person can press Ctrl+C twice: each joins the
        // end under way; none ends the program before the writes, or asks the page again.
        {{"close", "SIGTERM"}},
        {{"SIGHUP", "SIGTERM"}},
        {{"SIGTERM", "SIGTERM"}},
        {{"SIGINT", "SIGINT"}},
    };
    const auto end_with = [](const std::vector<std::string>& events) {
        Started app;
        app.session().execute(kWritesUnderWay);
        app.send(events.front());
        ASSERT_TRUE(app.page_shows("window.__asked === 1"))
            << "the program ended without asking the page for its writes";
        EXPECT_FALSE(orvix_test::shows_window(app.session().display(), "Orvix")) << "the window stayed";
        for (size_t i = 1; i < events.size(); ++i) app.send(events[i]);
        // The program is still there for the write to end.
        ASSERT_NO_THROW(app.session().execute("window.__letWriteEnd()"))
            << "the program ended before the page's writes had";
        EXPECT_TRUE(app.ends_within(kPatience));
        EXPECT_EQ(app.pending_jobs(), json::parse(R"([{"asked":1,"job":"paid"}])"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json(c.events).dump());
        end_with(c.events);
    }
}

// A page that never lets the end go, or cannot: the program still ends, at the bound.
TEST_F(WindowExitTest, APageThatDoesNotAnswerHoldsTheEndOnlyUntilTheBound) {
    struct Case {
        const char* page;
        std::string script;
        std::function<void(Started&)> before;  // what happens to the page's process before the close
    };
    const Case cases[] = {
        {"work that never ends", "window.__ORVIX__.beforeExit = () => new Promise(() => {});", {}},
        {"work that fails", "window.__ORVIX__.beforeExit = () => Promise.reject(new Error('disk gone'));", {}},
        {"no work registered", "delete window.__ORVIX__.beforeExit;", {}},
        {"a page busy for ever", "window.__ORVIX__.beforeExit = () => { for (;;) {} };", {}},
        {"a page whose process has gone", "",
         [](Started& app) {
             for (const pid_t web : orvix_test::child_processes(app.pid(), "WebKitWebProces")) ::kill(web, SIGKILL);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        Started app;
        if (!c.script.empty()) app.session().execute(c.script);
        if (c.before) c.before(app);
        app.send("close");
        EXPECT_TRUE(app.ends_within(kPatience)) << "the program is still running";
    }
}

// A paid job started once the end has begun would be charged while the program ends before its
// answer, the job's only record, could be written down: it is refused. Other commands still run.
TEST_F(WindowExitTest, NoPaidJobStartsOnceTheEndHasBegun) {
    const std::vector<std::string> paid = {"server_generate", "server_submit_upscale", "submit_generation",
                                           "submit_upscale"};
    Started app;
    // The page's work before the end starts each, and writes down what it was answered.
    app.session().execute(
        "const [paid] = arguments;"
        "const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({cmd, args});"
        "window.__ORVIX__.beforeExit = async () => {"
        "  const answers = [];"
        "  for (const cmd of paid) answers.push(await call(cmd, {}));"
        "  await call('save_history', {entries: answers, pendingJobs: true});"
        "};",
        {paid});
    app.send("SIGTERM");
    ASSERT_TRUE(app.ends_within(kPatience));
    const auto answers = app.pending_jobs();
    ASSERT_TRUE(answers.is_array() && answers.size() == paid.size()) << "the page's answers: " << answers;
    for (size_t i = 0; i < paid.size(); ++i) {
        SCOPED_TRACE(paid[i]);
        EXPECT_EQ(answers[i],
                  (json{{"ok", false}, {"error", fmt::format("Command {} not started: Orvix is closing", paid[i])}}));
    }
}

}  // namespace
