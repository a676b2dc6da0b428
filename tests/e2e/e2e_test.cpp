// The whole road in the real application against the local web service, driven as a person drives
// it: first start, sign-in, clips, credits, failures and an update. Run through tests/e2e/run,
// which gives the suite a loopback and a mount table of its own.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/core.h>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_page.hpp"
#include "road.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/window_session.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvix_e2e::AppPage;
using orvix_test::Child;
using orvix_test::read_file;
using orvix_test::ServiceProcess;
using orvix_test::TempDir;
using orvix_test::WindowSession;
using orvix_test::write_file;
using namespace std::chrono_literals;

constexpr const char* kEmail = "road@example.com";
constexpr const char* kServiceAddress = "127.0.0.1:8787";
constexpr const char* kAppIdentifier = "com.orvix.desktop";

std::string env_or_throw(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set (run the suite through ctest)");
    return value;
}

int sh(const std::string& command) { return std::system(command.c_str()); }

// A person's desktop: a home folder of their own, a display and a session bus with an unlocked
// Secret Service, and a browser stand-in that notes each page it is asked to open.
class Desktop {
public:
    explicit Desktop(fs::path home) : home_(std::move(home)) {
        for (const char* dir : {".local/share/applications", ".config", ".cache", ".run", "bin"})
            fs::create_directories(home_ / dir);
        fs::permissions(home_ / ".run", fs::perms::owner_all);
        // The system hands web links to its default browser; here that is a script that notes them.
        write_file(home_ / "bin/browser", fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{}'\n",
                                                      (home_ / "opened-urls").string()));
        fs::permissions(home_ / "bin/browser", fs::perms::owner_all);
        write_file(home_ / ".local/share/applications/e2e-browser.desktop",
                   fmt::format("[Desktop Entry]\nType=Application\nName=Browser stand-in\nExec={} %u\n"
                               "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n",
                               (home_ / "bin/browser").string()));
        write_file(home_ / ".config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
                   "x-scheme-handler/https=e2e-browser.desktop\n");
        session_ = std::make_unique<WindowSession>(std::map<std::string, std::string>{
            {"HOME", home_.string()},
            {"XDG_DATA_HOME", (home_ / ".local/share").string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_CACHE_HOME", (home_ / ".cache").string()},
            {"XDG_RUNTIME_DIR", (home_ / ".run").string()},
        });
        keyring_ = Child({"sh", "-c", "printf e2e | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
                         session_->app_env(), home_ / "keyring.log");
        page_ = std::make_unique<AppPage>(*session_);
    }

    void start(const fs::path& app) {
        session_->open(app);
        running_ = true;
    }
    void quit() {
        if (!running_) return;
        running_ = false;
        session_->close();
        wait_until_gone();
    }
    // Until the program has let go of its name on the session bus: a launch before that would only
    // hand its arguments to the instance on its way out.
    void wait_until_gone() {
        const auto command = fmt::format(
            "DBUS_SESSION_BUS_ADDRESS='{}' dbus-send --session --print-reply --dest=org.freedesktop.DBus "
            "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:{} | grep -q 'boolean false'",
            session_->bus(), kAppIdentifier);
        for (int i = 0; i < 600; ++i) {
            if (sh(command) == 0) return;
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("the application did not quit");
    }
    // A second launch of the program with a link, as the system makes it when a link is clicked.
    int open_link(const fs::path& app, const std::string& link) {
        Child second({app.string(), link}, session_->app_env());
        return second.wait(30).value_or(-1);
    }
    std::vector<std::string> opened_urls() const {
        std::vector<std::string> urls;
        std::ifstream in(home_ / "opened-urls");
        for (std::string line; std::getline(in, line);) urls.push_back(line);
        return urls;
    }
    fs::path app_data() const { return home_ / ".local/share" / kAppIdentifier; }

    AppPage& page() { return *page_; }
    WindowSession& session() { return *session_; }

private:
    fs::path home_;
    std::unique_ptr<WindowSession> session_;
    Child keyring_;
    std::unique_ptr<AppPage> page_;
    bool running_ = false;
};

// Hides programs from every system place that holds them, for the life of the object. Only for the
// suite's own mount table (tests/e2e/run).
class HiddenPrograms {
public:
    HiddenPrograms(const fs::path& scratch, const std::vector<std::string>& names) {
        int n = 0;
        for (const char* place : {"/usr/local/bin", "/usr/bin", "/bin"}) {
            if (fs::is_symlink(place) || !fs::is_directory(place)) continue;
            const auto whiteouts = scratch / fmt::format("whiteouts-{}", n++);
            fs::create_directories(whiteouts);
            bool any = false;
            for (const auto& name : names) {
                if (!fs::exists(fs::path(place) / name)) continue;
                // An overlay shows a 0/0 character device in an upper layer as "no such file".
                if (mknod((whiteouts / name).c_str(), S_IFCHR | 0000, makedev(0, 0)) != 0)
                    throw std::runtime_error("mknod: " + std::string(std::strerror(errno)));
                any = true;
            }
            if (!any) continue;
            const auto options = fmt::format("lowerdir={}:{}", whiteouts.string(), place);
            if (mount("overlay", place, "overlay", MS_RDONLY, options.c_str()) != 0)
                throw std::runtime_error(fmt::format("mount overlay on {}: {}", place, std::strerror(errno)));
            mounted_.push_back(place);
        }
    }
    ~HiddenPrograms() {
        for (const auto& place : mounted_) umount2(place.c_str(), MNT_DETACH);
    }
    HiddenPrograms(const HiddenPrograms&) = delete;
    HiddenPrograms& operator=(const HiddenPrograms&) = delete;

private:
    std::vector<std::string> mounted_;
};

// Runs one statement on the service's database (the service keeps running; SQLite's WAL lets both
// write) and answers the first row's columns.
std::vector<std::string> service_sql(const fs::path& database, const std::string& statement) {
    sqlite3* raw = nullptr;
    if (sqlite3_open(database.c_str(), &raw) != SQLITE_OK) throw std::runtime_error("cannot open " + database.string());
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    sqlite3_busy_timeout(db.get(), 5000);
    sqlite3_stmt* stmt_raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), statement.c_str(), -1, &stmt_raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(db.get()));
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(stmt_raw, sqlite3_finalize);
    std::vector<std::string> row;
    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
            const auto* text = sqlite3_column_text(stmt.get(), i);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    } else if (step != SQLITE_DONE) {
        throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(db.get()));
    }
    return row;
}

// Everything the road shares: one service, one person's desktop, the clips, the built programs.
struct World {
    World()
        : app(env_or_throw("ORVIX_APP")),
          service({"--listen", kServiceAddress}),
          clips(root.path() / "clips"),
          desktop(root.path() / "home") {
        fs::create_directories(clips);
        // Clip A a video, clip B a still image, both made here with FFmpeg.
        const auto make = [&](const std::string& args, const fs::path& out) {
            if (sh("ffmpeg -v error -y " + args + " '" + out.string() + "'") != 0)
                throw std::runtime_error("ffmpeg could not make " + out.string());
        };
        make("-f lavfi -i testsrc=duration=2:size=640x360:rate=25 -pix_fmt yuv420p", clip_a());
        make("-f lavfi -i smptebars=size=640x360 -frames:v 1", clip_b());
    }
    fs::path clip_a() const { return clips / "harbour at dusk.mp4"; }
    fs::path clip_b() const { return clips / "city lights.png"; }

    fs::path app;
    TempDir root;
    ServiceProcess service;
    fs::path clips;
    Desktop desktop;
    int credits = 5;  // the balance that the service holds for the road's user
};

World* world = nullptr;

class Road : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world = new World(); }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }

    Desktop& desktop() { return world->desktop; }
    AppPage& page() { return world->desktop.page(); }
    ServiceProcess& service() { return world->service; }
    fs::path database() { return world->service.data_dir() / "orvix.db"; }

    void wait_for_rail(AppPage& on) {
        on.wait_until("document.querySelector('nav[aria-label=\"Main\"]')", "the navigation rail", 60);
    }

    // The rail's credit button, named after the balance.
    void wait_for_balance(int credits) {
        page().wait_until(fmt::format("document.querySelector('nav button[aria-label^=\"{} credits\"]')", credits),
                          fmt::format("a balance of {} credits in the rail", credits));
    }

    std::string newest_mail_link() {
        fs::path newest;
        for (const auto& entry : fs::directory_iterator(service().data_dir() / "outbox"))
            if (newest.empty() || entry.last_write_time() > fs::last_write_time(newest)) newest = entry.path();
        const auto mail = read_file(newest);
        const auto token = orvix_test::link_token_in(mail);
        if (token.empty()) throw std::runtime_error("no sign-in link in " + mail);
        return "orvix://auth/auth/verify?token=" + token;
    }

    // Sign-in as a person does it: the e-mail form in Settings, then the link from the mail.
    void sign_in() {
        page().click("Settings");
        page().fill("Email", kEmail);
        page().click("Sign In");
        page().wait_for_text("Check your email");
        page().shot("sign-in-mail-sent");
        ASSERT_EQ(desktop().open_link(world->app, newest_mail_link()), 0);
        page().wait_for_text("Signed in via magic link");
        EXPECT_TRUE(page().shows(kEmail));
    }

    // Both clips dragged from a file manager's window onto their drop zones.
    void pick_clips() {
        page().drag_file_onto(world->clip_a(), "Clip A: drop or click to browse");
        page().wait_until("document.querySelector('[aria-label=\"Clip A: harbour at dusk.mp4\"]')", "clip A chosen");
        page().drag_file_onto(world->clip_b(), "Clip B: drop or click to browse");
        page().wait_until("document.querySelector('[aria-label=\"Clip B: city lights.png\"]')", "clip B chosen");
    }
};

TEST_F(Road, FirstStartFindsDebiansFfmpeg) {
    desktop().start(world->app);
    wait_for_rail(page());
    page().wait_for_text("Welcome to Orvix");
    page().shot("first-start-welcome");
    EXPECT_EQ(desktop().session().invoke("check_ffmpeg_status"), (json{{"ok", true}, {"value", "ready"}}));
    EXPECT_FALSE(fs::exists(desktop().app_data() / "bin/ffmpeg"));
}

TEST_F(Road, FirstUseInstallsFfmpegWhenTheSystemHasNone) {
    HiddenPrograms hidden(world->root.path(), {"ffmpeg", "ffprobe"});
    ASSERT_FALSE(fs::exists("/usr/bin/ffmpeg"));
    Desktop fresh(world->root.path() / "fresh-home");
    AppPage& on = fresh.page();
    // The archive site has nothing yet: the set-up fails and offers another try.
    fresh.start(env_or_throw("ORVIX_E2E_INSTALL_APP"));
    on.wait_for_text("Setup failed", 60);
    EXPECT_TRUE(on.shows("Download failed for ffmpeg (HTTP 404 Not Found)")) << on.text();
    on.shot("first-use-setup-failed");

    const fs::path downloads = service().data_dir() / "downloads";
    fs::create_directories(downloads);
    for (const char* archive : {"ffmpeg7intel.zip", "ffprobe7intel.zip"})
        fs::copy_file(fs::path(env_or_throw("ORVIX_E2E_DOWNLOADS")) / archive, downloads / archive);
    // The installing state lasts as long as two loopback downloads: a watcher notes that it showed.
    fresh.session().execute(
        "window.__installShown = false;"
        "new MutationObserver(() => { if (document.body.innerText.includes('Setting up for first use'))"
        "  window.__installShown = true; }).observe(document.body, {subtree: true, childList: true, characterData: true});");
    on.click("Retry");
    wait_for_rail(on);
    on.shot("first-use-installed");
    EXPECT_EQ(fresh.session().execute("return window.__installShown"), true);
    for (const char* program : {"ffmpeg", "ffprobe"}) {
        const auto installed = fresh.app_data() / "bin" / program;
        ASSERT_TRUE(fs::exists(installed)) << installed;
        EXPECT_EQ(sh("'" + installed.string() + "' -version >/dev/null 2>&1"), 0) << program;
    }
    EXPECT_EQ(fresh.session().invoke("check_ffmpeg_status"), (json{{"ok", true}, {"value", "ready"}}));
    fresh.quit();
}

TEST_F(Road, SignsInThroughTheMailedLink) {
    page().click("Get Started");
    page().wait_for_text("Sign in to start generating transitions");
    page().shot("sign-in-form");
    sign_in();
    wait_for_balance(5);
    page().shot("signed-in");
}

TEST_F(Road, StaysSignedInAfterARestart) {
    desktop().quit();
    desktop().start(world->app);
    wait_for_rail(page());
    wait_for_balance(5);
    page().click("Settings");
    page().wait_for_text("Signed in via magic link");
    EXPECT_TRUE(page().shows(kEmail));
    page().shot("signed-in-after-restart");
}

TEST_F(Road, PicksTwoClipsByDraggingThemIn) {
    page().click("New");
    page().wait_for_text("New Transition");
    pick_clips();
    EXPECT_TRUE(page().shows("Video")) << page().text();
    EXPECT_TRUE(page().shows("Image")) << page().text();
    EXPECT_TRUE(page().button_enabled("Generate Transition"));
    page().shot("clips-picked");
}

TEST_F(Road, TooFewCreditsKeepGenerateClosed) {
    page().choose("Model", "cinematic-pro");
    page().choose("Duration", "10");
    page().wait_for_text("Need 10 Credits");
    EXPECT_FALSE(page().button_enabled("Need 10 Credits"));
    EXPECT_TRUE(page().shows("/ 5 available")) << page().text();
    page().shot("too-few-credits");
    page().choose("Model", "fast");
    page().choose("Duration", "5");
    page().wait_for_text("Generate Transition");
}

TEST_F(Road, BuysCreditsThroughTheCheckoutPage) {
    page().click("5 credits — click to purchase more");
    page().wait_for_text("Purchase credits");
    const auto pack = desktop().session().find("//button[starts-with(@aria-label, 'Buy ')]");
    ASSERT_TRUE(pack);
    const auto label = desktop().session()
                           .execute("return arguments[0].getAttribute('aria-label')",
                                    {{{"element-6066-11e4-a52e-4f735466cecf", *pack}}})
                           .get<std::string>();
    const int pack_credits = std::stoi(orvix_test::text_after(label, ": ", "0123456789"));
    page().shot("credits-view");
    desktop().session().click(*pack);

    // The page asked the system to open the checkout in the browser; the browser stand-in noted it.
    std::vector<std::string> opened;
    for (int i = 0; i < 300 && opened.empty(); ++i) {
        opened = desktop().opened_urls();
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(opened.size(), 1u);
    const std::string prefix = std::string("http://") + kServiceAddress;
    ASSERT_TRUE(opened[0].starts_with(prefix + "/checkout/")) << opened[0];
    const std::string checkout = opened[0].substr(prefix.size());

    // The person pays on that page, whose answer sends the browser back into the application.
    auto client = service().client();
    auto shown = client.Get(checkout);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_NE(shown->body.find("Pay $"), std::string::npos) << shown->body;
    auto paid = client.Post(checkout + "/pay");
    ASSERT_TRUE(paid);
    EXPECT_EQ(paid->status, 303);
    const auto back = paid->get_header_value("Location");
    EXPECT_EQ(back, "orvix://payment/payment-success");
    ASSERT_EQ(desktop().open_link(world->app, back), 0);
    world->credits += pack_credits;
    wait_for_balance(world->credits);
    page().wait_until(fmt::format("document.querySelector('section[aria-label=\"Balance\"]').innerText.includes('{}')",
                                  world->credits),
                      "the new balance in the Credits view");
    page().shot("credits-bought");
}

TEST_F(Road, AnExpiredSessionAsksToSignInAgain) {
    // The session's time runs out on the service while the application still holds its token.
    service_sql(database(), "UPDATE sessions SET expires_at = 0");
    page().click("New");
    page().wait_for_text("New Transition");
    pick_clips();
    page().choose("Model", "fast");
    page().click("Generate Transition");
    page().wait_for_text("Session expired — please sign in again in Settings.", 60);
    page().shot("session-expired");
    // The stale token is gone: the rail shows no balance and the main button asks for a sign-in.
    EXPECT_EQ(desktop().session().execute("return !!document.querySelector('nav button[aria-label*=\"credits\"]')"),
              false);
    EXPECT_TRUE(page().has_button("Sign In to Generate"));
    // The service heard of the failure with its own text.
    const auto report = service_sql(database(), "SELECT message, step FROM error_reports ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(report.size(), 2u);
    EXPECT_NE(report[0].find("Unauthorized"), std::string::npos) << report[0];
    EXPECT_EQ(report[1], "generating");

    sign_in();
    wait_for_balance(world->credits);
    page().shot("signed-in-again");
}

TEST_F(Road, UpdatesToANewerReleaseAndRestartsIntoIt) {
    desktop().quit();
    // The installed application: a folder of its own that the update may replace.
    const auto installed = world->root.path() / "apps/Orvix";
    fs::create_directories(installed);
    fs::copy_file(world->app, installed / "orvix");
    // The newer release on the service, signed with the build's release key.
    const auto release = world->root.path() / "release/Orvix";
    fs::create_directories(release);
    fs::copy_file(env_or_throw("ORVIX_E2E_NEXT_APP"), release / "orvix");
    const auto next = env_or_throw("ORVIX_E2E_NEXT_VERSION");
    ASSERT_EQ(sh(fmt::format("'{}' --data-dir '{}' --version {} --app-dir '{}' --key '{}' --notes 'Smoother transitions' "
                             ">/dev/null",
                             env_or_throw("ORVIX_PUBLISH_RELEASE"), service().data_dir().string(), next,
                             release.string(), env_or_throw("ORVIX_RELEASE_KEY"))),
              0);

    desktop().start(installed / "orvix");
    wait_for_rail(page());
    pid_t app_pid = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        const auto exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error && exe == installed / "orvix") app_pid = std::stoi(entry.path().filename());
    }
    ASSERT_NE(app_pid, 0);
    // Where the Settings button sits, to reach it again in the relaunched program without WebDriver.
    const auto settings_button = desktop().session().execute(
        "const r = document.querySelector('nav button[aria-label=\"Settings\"]').getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    page().click("Settings");
    page().wait_for_text("Version 1.0.2");
    page().click("Check for Updates");
    page().wait_for_text(fmt::format("Update {} installed. Restart to apply.", next), 60);
    page().shot("update-installed");

    // Restart Now replaces the running program with the new one, outside WebDriver's reach.
    struct stat before {};
    ASSERT_EQ(stat((installed / "orvix").c_str(), &before), 0);
    try {
        page().click("Restart Now");
    } catch (const std::exception&) {
        // The program may leave before WebDriver has seen the click through.
    }
    const auto exe = fs::path("/proc") / std::to_string(app_pid) / "exe";
    bool relaunched = false;
    for (int i = 0; i < 300 && !relaunched; ++i) {
        struct stat running {};
        relaunched = stat(exe.c_str(), &running) == 0 && running.st_ino == before.st_ino;
        std::this_thread::sleep_for(100ms);
    }
    std::error_code gone;
    ASSERT_TRUE(relaunched) << "the program did not relaunch into the installed release; it runs "
                            << fs::read_symlink(exe, gone) << " " << gone.message();
    EXPECT_EQ(read_file(installed / "orvix"), read_file(release / "orvix"));
    const std::string xdotool = "DISPLAY=" + desktop().session().display() + " xdotool ";
    EXPECT_EQ(sh(xdotool + "search --sync --onlyvisible --name '^Orvix$' >/dev/null"), 0);
    // A person opens Settings in the relaunched window and scrolls to the version (the screenshot
    // shows it; the check of the version itself follows through WebDriver).
    std::this_thread::sleep_for(2s);
    desktop().page().shot("update-relaunched");
    EXPECT_EQ(sh(xdotool + fmt::format("mousemove {} {} click 1 sleep 1 mousemove 600 400 click --repeat 15 5 sleep 1",
                                       settings_button[0].get<int>(), settings_button[1].get<int>())),
              0);
    desktop().page().shot("update-relaunched-settings");
    kill(app_pid, SIGTERM);
    try {
        desktop().quit();
    } catch (const std::exception&) {
        // The session's program is gone; WebDriver may say so.
    }
    desktop().wait_until_gone();

    // The program in the application folder is the new release.
    desktop().start(installed / "orvix");
    wait_for_rail(page());
    EXPECT_EQ(desktop().session().invoke("app.version"), (json{{"ok", true}, {"value", next}}));
    page().click("Settings");
    page().wait_for_text("Version " + next);
    page().click("Check for Updates");
    page().wait_for_text("You're on the latest version.");
    page().shot("update-latest");
}

// The suite runs only in the namespaces that tests/e2e/run makes: it mounts over system folders
// and takes the service's fixed address.
bool in_own_namespaces() {
    for (const char* kind : {"net", "mnt"}) {
        std::error_code a, b;
        const auto own = fs::read_symlink(fmt::format("/proc/self/ns/{}", kind), a);
        const auto init = fs::read_symlink(fmt::format("/proc/1/ns/{}", kind), b);
        if (a || (!b && own == init)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!in_own_namespaces()) {
        std::fprintf(stderr, "e2e: run this suite through tests/e2e/run, which gives it namespaces of its own\n");
        return 2;
    }
    if (auto reason = WindowSession::unavailable()) {
        std::fprintf(stderr, "e2e: SKIPPED: %s\n", reason->c_str());
        return 77;
    }
    // Screenshots of an earlier run would mix with this one's.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(orvix_test::artifact_dir(), ignored))
        if (entry.path().extension() == ".png") fs::remove(entry.path(), ignored);
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new orvix_e2e::RoadReport);
    return RUN_ALL_TESTS();
}
