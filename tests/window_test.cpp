// The real application under a private X display and session bus, driven through WebKitWebDriver.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/window_session.hpp"

namespace {

using nlohmann::json;
using orvix_test::Child;
using orvix_test::TempDir;
using orvix_test::WindowSession;
using orvix_test::write_file;

// How long a test waits for the application to get somewhere: far beyond what it needs, since a
// wait ends as soon as the page shows the state it waits for, and a sanitizer build under parallel
// load can be many times slower than on an idle machine.
constexpr double kPatience = 120;

std::filesystem::path app_binary() {
    const char* path = std::getenv("ORVIX_APP");
    return path ? path : "orvix";
}

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (WindowSession::unavailable()) return;
        files = new TempDir();
        // The desktop's opener, first on the application's PATH: it notes each target; one that no
        // tool can open ends with status 3, and a browser that runs on keeps it in the foreground
        // until the test releases it.
        std::filesystem::create_directories(files->path() / "bin");
        ::mkfifo((files->path() / "release").c_str(), 0600);
        write_file(files->path() / "bin/xdg-open",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + path("opened") + "'\n" +
                       "case \"$1\" in\n*no-handler*) exit 3 ;;\n*browser-stays*) read line < '" + path("release") +
                       "' ;;\nesac\n");
        std::filesystem::permissions(files->path() / "bin/xdg-open", std::filesystem::perms::owner_all);
        start();
        std::filesystem::create_directories(files->path() / "clips");
        std::filesystem::create_directories(files->path() / ".hidden");
        // A 2-by-2 PNG, and the same bytes in a hidden folder and as a hidden file.
        const auto png = files->path() / "clips/still image.png";
        ASSERT_EQ(std::system(("convert -size 2x2 xc:red '" + png.string() + "'").c_str()), 0);
        std::filesystem::copy_file(png, files->path() / ".hidden/still.png");
        std::filesystem::copy_file(png, files->path() / "clips/.still.png");
    }
    static void TearDownTestSuite() {
        delete session;
        delete files;
        session = nullptr;
        files = nullptr;
    }
    void SetUp() override {
        if (auto reason = WindowSession::unavailable()) GTEST_SKIP() << *reason;
        if (lost) {
            lost = false;
            start();
        }
        ASSERT_NE(session, nullptr) << "the application did not start under WebDriver";
    }
    // A test during which the application crashed or hung fails, and only that one: the next test
    // gets a fresh application in a fresh session.
    void TearDown() override {
        if (!session || shows_its_page()) return;
        ADD_FAILURE() << "the application stopped answering during this test (it crashed or hung); its output is in "
                      << (orvix_test::artifact_dir() / "webdriver.log").string();
        delete session;
        session = nullptr;
        lost = true;
    }

    static void start() {
        const char* system_path = std::getenv("PATH");
        session = new WindowSession({
            {"PATH", path("bin") + ":" + (system_path ? system_path : "/usr/bin:/bin")},
            // WebKit takes its memory from the system's allocator instead of its own pools, and the
            // system unmaps each block of 256 bytes or more as it is freed: a read of freed memory
            // then mostly finds nothing there and crashes in the test that made it, where WebKit's
            // pools hand out stale bytes that crash now and then, and later.
            {"Malloc", "1"},
            {"MALLOC_MMAP_THRESHOLD_", "256"},
        });
        session->open(app_binary());
    }

    // WebDriver deletes the session of a program that crashed or hung, and a page whose process
    // ended runs no script.
    static bool shows_its_page() {
        if (!session->answers()) return false;
        try {
            return session->execute("return 1") == 1;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    static std::string path(const std::string& relative) { return (files->path() / relative).string(); }

    static WindowSession* session;
    static TempDir* files;
    static bool lost;
};

WindowSession* WindowTest::session = nullptr;
TempDir* WindowTest::files = nullptr;
bool WindowTest::lost = false;

TEST_F(WindowTest, OpensAt1200By800AndCannotShrinkBelow900By600) {
    session->screenshot("window-opened");
    const auto rect = session->window_rect();
    EXPECT_EQ(rect["width"], 1200);
    EXPECT_EQ(rect["height"], 800);
    const auto shrunk = session->set_window_rect(500, 400);
    EXPECT_EQ(shrunk["width"], 900);
    EXPECT_EQ(shrunk["height"], 600);
    session->screenshot("window-at-minimum");
    const auto restored = session->set_window_rect(1200, 800);
    EXPECT_EQ(restored["width"], 1200);
    EXPECT_EQ(session->execute("return document.title"), "Orvix");
}

TEST_F(WindowTest, ThePageComesFromTheEmbeddedSchemeWithItsTypes) {
    EXPECT_EQ(session->execute("return location.href"), "orvix-app://localhost/index.html");
    const auto type = session->execute_async(
        "const done = arguments[0];"
        "fetch('/index.html').then(r => done([r.status, r.headers.get('content-type')]), e => done(String(e)));");
    EXPECT_EQ(type, json({200, "text/html; charset=utf-8"}));
    const auto missing = session->execute_async(
        "const done = arguments[0]; fetch('/nothing.js').then(r => done(r.status), e => done(String(e)));");
    EXPECT_EQ(missing, 404);
}

TEST_F(WindowTest, TheBridgeAnswersEveryCallWithAnEnvelope) {
    struct Case {
        const char* command;
        json args;
        json expected;
    };
    const Case cases[] = {
        {"app.version", json::object(), {{"ok", true}, {"value", "1.0.2"}}},
        {"updater.download", json::object(), {{"ok", false}, {"error", "Command updater.download not allowed by ACL"}}},
        {"process.exit", json::object(), {{"ok", false}, {"error", "Command process.exit not allowed by ACL"}}},
        {"window.set_title", {{"title", "x"}}, {{"ok", false}, {"error", "Command window.set_title not allowed by ACL"}}},
        {"no_such_command", json::object(), {{"ok", false}, {"error", "Command no_such_command not found"}}},
        {"fs.read_file", {{"path", "/etc/hostname"}}, {{"ok", false}, {"error", "forbidden path: /etc/hostname"}}},
        {"opener.open_url", {{"url", "file:///etc/passwd"}}, {{"ok", false}, {"error", "Not allowed to open url file:///etc/passwd"}}},
        {"event.listen", {{"event", "drag-drop"}}, {{"ok", true}, {"value", nullptr}}},
        {"window.title", json::object(), {{"ok", true}, {"value", "Orvix"}}},
        {"shell.execute", {{"program", "sh"}, {"args", {"-c", "true"}}},
         {{"ok", false}, {"error", "program not allowed on the configured shell scope: \"sh\""}}},
        {"image.new", json::object(), {{"ok", false}, {"error", "image.new is not available in this shell"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(session->invoke(c.command, c.args), c.expected);
    }
    // A program command: its argument reader answers through the same envelope.
    const auto program = session->invoke("open_folder");
    EXPECT_EQ(program["ok"], false);
    EXPECT_TRUE(program["error"].get<std::string>().starts_with("invalid args `path` for command `open_folder`"))
        << program;
}

// The URL opener opens through the desktop's opener, as folders are opened: its verdict is the
// answer, and one that stays in the foreground while the browser runs holds up no other call.
TEST_F(WindowTest, TheUrlOpenerHandsUrlsToTheDesktopsOpener) {
    struct Case {
        const char* url;
        json expected;
    };
    const Case cases[] = {
        {"https://shop.example/checkout?session=1&pack=starter", {{"ok", true}, {"value", nullptr}}},
        {"mailto:support@example.com", {{"ok", true}, {"value", nullptr}}},
        {"https://shop.example/no-handler",
         {{"ok", false}, {"error", "Failed to open https://shop.example/no-handler: xdg-open exited with status 3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(session->invoke("opener.open_url", {{"url", c.url}}), c.expected);
    }
    EXPECT_EQ(orvix_test::read_file(files->path() / "opened"),
              "https://shop.example/checkout?session=1&pack=starter\nmailto:support@example.com\n"
              "https://shop.example/no-handler\n");

    const auto order = session->execute_async(
        "const done = arguments[arguments.length - 1];"
        "const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({cmd, args});"
        "const order = [];"
        "const opened = call('opener.open_url', {url: 'https://shop.example/browser-stays'})"
        "  .then(answer => order.push(['opened', answer]));"
        "const version = call('app.version', {}).then(answer => order.push(['version', answer]));"
        "Promise.all([opened, version]).then(() => done(order), e => done(String(e)));");
    const int release = ::open((files->path() / "release").c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) {
        EXPECT_EQ(::write(release, "\n", 1), 1);
        ::close(release);
    }
    EXPECT_EQ(order, json::parse(R"([["version",{"ok":true,"value":"1.0.2"}],["opened",{"ok":true,"value":null}]])"))
        << "the opener still ran when it was answered, and the version was answered before";
}

// A command copies and writes out what the page gives it once per level of nesting; past what any
// value may hold the page's arguments are refused, and the window lives on.
TEST_F(WindowTest, ArgumentsNestedPastTheBoundAreRefused) {
    const auto call_nested = [](const std::string& command, const std::string& key, int depth) {
        return session->execute_async(
            "const [command, key, depth, done] = arguments;"
            "let value = []; for (let i = 1; i < depth; ++i) value = [value];"
            "window.webkit.messageHandlers.invoke.postMessage({cmd: command, args: {event: 'nested', [key]: value}})"
            "  .then(done, e => done({thrown: String(e)}));",
            {command, key, depth});
    };
    struct Case {
        const char* command;
        const char* key;
        int depth;  // of the value under `key`; the argument object is one level more
        json expected;
    };
    const Case cases[] = {
        {"event.emit", "payload", 127, {{"ok", true}, {"value", nullptr}}},
        {"event.emit", "payload", 128,
         {{"ok", false}, {"error", "invalid args for command `event.emit`: nesting deeper than 128 levels"}}},
        {"event.emit", "payload", 5000,
         {{"ok", false}, {"error", "invalid args for command `event.emit`: nesting deeper than 128 levels"}}},
        {"save_history", "entries", 5000,
         {{"ok", false}, {"error", "invalid args `entries` for command `save_history`: nesting deeper than 128 levels"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.command, c.depth));
        EXPECT_EQ(call_nested(c.command, c.key, c.depth), c.expected);
    }
    EXPECT_EQ(session->invoke("app.version"), (json{{"ok", true}, {"value", "1.0.2"}}));
}

// WebKit reads an answer in the JavaScript context that it keeps for script values, and drops that
// context once it has gone unused for ten seconds (WebKitGTK 2.50). A call answered later than that,
// as a download or a keyring waiting for its password can be, must be answered in the context WebKit
// uses by then: a value made in the dropped one left its long strings filed among the new one's
// names, freed with the old one, and the program crashed when WebKit dropped the new one in turn.
// The waits are spans of WebKit's clock: the page's context goes unused, the calls are held past
// it, and the answers' context goes unused.
TEST_F(WindowTest, CallsAnsweredLongAfterTheyCameLeaveTheProgramWhole) {
    constexpr auto kPastContextIdle = std::chrono::seconds(12);
    constexpr int kCalls = 6;
    orvix_test::LoopbackServer peer;
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    bool released = false;
    peer.server().Get("/late.mp4", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        ++asked;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        response.set_content("late bytes", "video/mp4");
    });
    // However the test ends, the held downloads are let go, so that the peer can stop.
    struct LetGo {
        std::function<void()> release;
        ~LetGo() { release(); }
    } let_go{[&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }};

    // Each answer names its saved file, deep in long folder names: a long string, which the engine
    // files among its names only when WebKit reads the answer.
    std::string folder;
    for (int level = 0; level < 8; ++level) folder.append(240, 'l').push_back('/');
    json saved = json::array(), expected = json::array();
    for (int i = 0; i < kCalls; ++i) {
        saved.push_back(path(fmt::format("{}late-{}.mp4", folder, i)));
        expected.push_back({{"ok", true}, {"value", {{"path", saved.back()}, {"size", "0.0 MB"}}}});
    }
    std::this_thread::sleep_for(kPastContextIdle);
    session->execute(
        "const [url, saved] = arguments; window.__late = saved.map(() => null);"
        "saved.forEach((path, i) => window.webkit.messageHandlers.invoke.postMessage("
        "  {cmd: 'download_video', args: {url, outputPath: path, newFile: true}})"
        "  .then(answer => { window.__late[i] = answer; }, e => { window.__late[i] = {thrown: String(e)}; }));",
        {peer.url("/late.mp4"), saved});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::duration<double>(kPatience), [&] { return asked == kCalls; }))
            << asked << " of the downloads reached the peer";
    }
    std::this_thread::sleep_for(kPastContextIdle);
    let_go.release();
    const auto late = session->poll("window.__late.every(Boolean) && window.__late", kPatience);
    ASSERT_TRUE(late) << "the late calls were never all answered";
    EXPECT_EQ(*late, expected);
    // Longer, for a call of the page's own answered meanwhile in the same context.
    std::this_thread::sleep_for(kPastContextIdle + std::chrono::seconds(3));
    EXPECT_EQ(session->invoke("app.version"), (json{{"ok", true}, {"value", "1.0.2"}}));
}

TEST_F(WindowTest, LocalFilesAreShownAndHiddenOnesRefusedThroughBothRoutes) {
    const auto encoded = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
                out += char(c);
            } else {
                char buffer[4];
                std::snprintf(buffer, sizeof buffer, "%%%02X", c);
                out += buffer;
            }
        }
        return out;
    };
    const std::string fetch_script =
        "const [url, range, done] = arguments;"
        "fetch(url, range ? {headers: {Range: range}} : {})"
        "  .then(r => done([r.status, r.headers.get('content-type'), r.headers.get('content-range')]),"
        "        e => done(String(e)));";
    const std::string server = session->execute("return window.__ORVIX__.assetBase").get<std::string>();
    ASSERT_TRUE(server.starts_with("http://127.0.0.1:")) << server;
    for (const std::string& base : {std::string("orvix-asset://localhost"), server.substr(0, server.size() - 1)}) {
        SCOPED_TRACE(base);
        struct Case {
            std::string path;
            const char* range;
            json expected;
        };
        const Case cases[] = {
            {encoded(path("clips/still image.png")), nullptr, {200, "image/png", nullptr}},
            {encoded(path("clips/still image.png")), "bytes=0-7", {206, "image/png", "bytes 0-7/" + std::to_string(std::filesystem::file_size(path("clips/still image.png")))}},
            {encoded(path(".hidden/still.png")), nullptr, {403, "text/plain; charset=utf-8", nullptr}},
            {encoded(path("clips/.still.png")), nullptr, {403, "text/plain; charset=utf-8", nullptr}},
            {encoded(path("clips/")) + "%2Estill.png", nullptr, {403, "text/plain; charset=utf-8", nullptr}},
            {encoded(path("clips/")) + "..%2F.hidden%2Fstill.png", nullptr, {403, "text/plain; charset=utf-8", nullptr}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            auto got = session->execute_async(fetch_script, {base + c.path, c.range ? json(c.range) : json(nullptr)});
            ASSERT_TRUE(got.is_array()) << got;
            EXPECT_EQ(got[0], c.expected[0]);
            if (c.expected[0] != 403) {
                EXPECT_EQ(got[1], c.expected[1]);
                EXPECT_EQ(got[2], c.expected[2]);
            }
        }
    }
    // The page's own URL form shows the image.
    const auto width = session->execute_async(
        "const [path, done] = arguments; const img = new Image();"
        "img.onload = () => done(img.naturalWidth); img.onerror = () => done('error');"
        "img.src = window.__ORVIX__.assetBase + encodeURIComponent(path);",
        {path("clips/still image.png")});
    EXPECT_EQ(width, 2);
}

// Each step waits in the page for the video's own event; WebDriver's time for a script bounds only a
// video that never gets there.
TEST_F(WindowTest, AResultVideoPlaysAndSeeks) {
    const auto video = path("clips/result.mp4");
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=duration=4:size=320x240:rate=25 -pix_fmt yuv420p '" +
                             video + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // A step's listeners end with it, and an error of the video ends the step.
    const std::string step =
        "const done = arguments[arguments.length - 1]; const v = window.__testVideo;"
        "const stop = new AbortController(); const finish = (result) => { stop.abort(); done(result); };"
        "const on = (name, handle) => v.addEventListener(name, handle, {signal: stop.signal});"
        "on('error', () => finish('error ' + (v.error && v.error.code)));";
    session->execute(
        "const v = document.createElement('video'); window.__testVideo = v; v.muted = true;"
        "v.style = 'position:fixed;left:0;top:0;width:320px;height:240px;z-index:99999';"
        "document.body.appendChild(v);");
    const auto loaded = session->execute_async(
        step + "on('loadeddata', () => finish([v.videoWidth, v.videoHeight, v.duration]));"
               "v.src = window.__ORVIX__.assetBase + encodeURIComponent(arguments[0]);",
        {video});
    ASSERT_TRUE(loaded.is_array()) << loaded;
    EXPECT_EQ(loaded[0], 320);
    EXPECT_EQ(loaded[1], 240);
    EXPECT_NEAR(loaded[2].get<double>(), 4.0, 0.1);

    const auto playing = session->execute_async(
        step + "on('timeupdate', () => { if (v.currentTime > 0.5) finish(v.currentTime); });"
               "v.play().catch(e => finish('play ' + e));");
    ASSERT_TRUE(playing.is_number()) << playing;
    session->screenshot("video-playing");

    const auto seeked = session->execute_async(step + "on('seeked', () => finish(v.currentTime)); v.currentTime = 3.0;");
    ASSERT_TRUE(seeked.is_number()) << seeked;
    EXPECT_GE(seeked.get<double>(), 2.9);
    session->execute("window.__testVideo.remove()");
}

TEST_F(WindowTest, ALinkOpenedLaterReachesTheRunningInstanceAsAnEvent) {
    session->execute("window.__links = []; window.__ORVIX__.emit = (e, p) => window.__links.push([e, p]);");
    ASSERT_EQ(session->invoke("event.listen", {{"event", "deep-link"}})["ok"], true);
    Child second({app_binary().string(), "orvix://auth/verify?token=abc"}, session->app_env());
    EXPECT_EQ(second.wait(kPatience), 0);
    const auto links = session->poll("window.__links.length && window.__links", kPatience);
    EXPECT_EQ(links, json::array({json::array({"deep-link", json::array({"orvix://auth/verify?token=abc"})})}));
    EXPECT_EQ(session->invoke("event.unlisten", {{"event", "deep-link"}})["ok"], true);
}

TEST_F(WindowTest, AFileDraggedOntoTheWindowReachesThePageWithItsPathAndPosition) {
    session->execute(
        "window.__drags = []; window.__ORVIX__.emit = (e, p) => window.__drags.push([e, p]);");
    for (const char* event : {"drag-enter", "drag-over", "drag-drop", "drag-leave"}) {
        ASSERT_EQ(session->invoke("event.listen", {{"event", event}})["ok"], true);
    }
    const auto file = path("clips/still image.png");
    // Not readable before the drop: the file-system scope starts empty.
    EXPECT_EQ(session->invoke("fs.read_file", {{"path", file}})["ok"], false);

    const char* source_program = std::getenv("ORVIX_DRAG_SOURCE");
    ASSERT_NE(source_program, nullptr);
    Child source({source_program, "1300", "100", file}, session->app_env());
    const auto rect = session->window_rect();
    const std::string xdotool = "DISPLAY=" + session->display() + " xdotool ";
    const auto run = [](const std::string& command) { return std::system(command.c_str()); };
    ASSERT_EQ(run(fmt::format("DISPLAY={} timeout {} xdotool search --sync --onlyvisible --name '^drag source$' "
                              ">/dev/null",
                              session->display(), kPatience)),
              0);
    ASSERT_EQ(run(xdotool + "mousemove 1400 200 mousedown 1 mousemove 1390 210 sleep 0.2 mousemove 1000 300 "
                            "sleep 0.2 mousemove 600 400"),
              0);
    ASSERT_TRUE(session->poll("window.__drags.some(d => d[0] === 'drag-enter')", kPatience))
        << "the drag did not reach the window";
    // GTK's drag source tells the window of a new position only once the window has answered the
    // last one, and forgets the moves made meanwhile; the drop lands where the window saw the
    // pointer last. So the pointer moves on beside the drop point until the window has seen it there.
    const auto last_seen_at = [&](int x, int y) {
        return fmt::format("(d => !!d && Math.abs(d[1].position.x - {}) < 0.5 && Math.abs(d[1].position.y - {}) < 0.5)"
                           "([...window.__drags].reverse().find(d => d[0] === 'drag-over'))",
                           x - rect["x"].get<double>(), y - rect["y"].get<double>());
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
    bool seen = false;
    for (int step = 0; !seen && std::chrono::steady_clock::now() < deadline; ++step) {
        const int x = 610 - step % 2, y = 410 - step % 2;
        ASSERT_EQ(run(xdotool + fmt::format("mousemove {} {}", x, y)), 0);
        seen = session->poll(last_seen_at(x, y), 2).has_value();
    }
    ASSERT_TRUE(seen) << session->execute("return window.__drags");
    session->screenshot("file-dragged-over-window");
    ASSERT_EQ(run(xdotool + "mouseup 1"), 0);

    const auto dropped = session->poll("window.__drags.some(d => d[0] === 'drag-drop')", kPatience);
    const auto drags = session->execute("return window.__drags");
    ASSERT_TRUE(dropped) << drags;
    EXPECT_EQ(drags.front()[0], "drag-enter");
    EXPECT_EQ(drags.front()[1]["paths"], json::array({file}));
    EXPECT_TRUE(std::ranges::any_of(drags, [](const json& d) { return d[0] == "drag-over"; })) << drags;
    const auto drop = drags.back();
    EXPECT_EQ(drop[0], "drag-drop");
    EXPECT_EQ(drop[1]["paths"], json::array({file}));
    EXPECT_NEAR(drop[1]["position"]["x"].get<double>(), 610 - rect["x"].get<double>(), 2);
    EXPECT_NEAR(drop[1]["position"]["y"].get<double>(), 410 - rect["y"].get<double>(), 2);
    // The page still shows its own document, and the dropped file has joined the scope.
    EXPECT_EQ(session->execute("return location.href"), "orvix-app://localhost/index.html");
    EXPECT_EQ(session->invoke("fs.read_file", {{"path", file}})["ok"], true);
}

// The permission check's answer for a command is kept for the page that asked; another page in the
// same window, here about:blank, is asked about afresh and gets none of the grants.
TEST_F(WindowTest, GrantsFollowThePageNotTheWindow) {
    const auto wait_for_page = [](const std::string& url) {
        return session->poll(fmt::format("document.readyState === 'complete' && location.href === {}", json(url).dump()),
                             kPatience)
            .has_value();
    };
    const std::string own = "orvix-app://localhost/index.html";
    ASSERT_EQ(session->invoke("app.version"), (json{{"ok", true}, {"value", "1.0.2"}}));
    session->navigate("about:blank");
    ASSERT_TRUE(wait_for_page("about:blank"));
    EXPECT_EQ(session->invoke("app.version"),
              (json{{"ok", false}, {"error", "Command app.version not allowed by ACL"}}));
    EXPECT_EQ(session->invoke("check_ffmpeg_status"), (json{{"ok", true}, {"value", "ready"}}))
        << "the program's own commands are not checked";
    session->navigate(own);
    ASSERT_TRUE(wait_for_page(own));
    EXPECT_EQ(session->invoke("app.version"), (json{{"ok", true}, {"value", "1.0.2"}}));
}

}  // namespace
