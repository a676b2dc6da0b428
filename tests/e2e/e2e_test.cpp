// The whole road in the real application against the local web service, driven as a person drives
// it: first start, sign-in, clips, credits, failures and an update. Run through tests/e2e/run,
// which gives the suite a loopback and a mount table of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "app_page.hpp"
#include "desktop.hpp"
#include "isolation.hpp"
#include "road.hpp"
#include "service_db.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/window_session.hpp"
#include "support/x_windows.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvix_e2e::AppPage;
using orvix_e2e::Desktop;
using orvix_e2e::HiddenPrograms;
using orvix_e2e::service_sql;
using orvix_test::read_file;
using orvix_test::ServiceProcess;
using orvix_test::TempDir;
using orvix_test::WindowSession;
using namespace std::chrono_literals;

constexpr const char* kEmail = "road@example.com";
// Someone else with an account of their own on the same desktop.
constexpr const char* kOtherEmail = "other@example.com";

std::string env_or_throw(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set (run the suite through ctest)");
    return value;
}

// Where the build's program looks for its service, and the name it takes on the session bus.
std::string service_address() { return env_or_throw("ORVIX_E2E_SERVICE_ADDRESS"); }
std::string app_identifier() { return env_or_throw("ORVIX_E2E_APP_IDENTIFIER"); }

int sh(const std::string& command) { return std::system(command.c_str()); }

// "WIDTHxHEIGHT" of a video's first picture stream.
std::string video_size(const fs::path& video) {
    const auto out = video.string() + ".size";
    sh("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 '" + video.string() +
       "' > '" + out + "'");
    auto text = read_file(out);
    fs::remove(out);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// Everything the road shares: one service, one person's desktop, the clips, the built programs.
struct World {
    World()
        : app(env_or_throw("ORVIX_APP")),
          service({"--listen", service_address()}),
          clips(root.path() / "clips"),
          desktop(root.path() / "home", app_identifier()) {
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
    bool step_failed = false;
    // A step ended the road's user's sign-in and has not signed it in again.
    bool roads_user_signed_out = false;
};

World* world = nullptr;

class Road : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world = new World(); }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }

    // A step begins in the window that the steps before it left. When that window is gone (its
    // program crashed or hung, and WebDriver deleted the session), or the step before failed and
    // left it anywhere, the program starts afresh, signed in as the keyring and the service keep
    // it, and the view the step begins in is opened again: a failure then stays with its own step.
    void SetUp() override {
        // A step that stops the service and fails before starting it again leaves it stopped.
        if (!service().running()) service().start();
        if (!desktop().started() || (!world->step_failed && desktop().answers())) return;
        // A step that failed with someone else signed in, or no one: whatever sign-in the keyring
        // holds ends, and the road's user signs in again for the steps after.
        if (world->roads_user_signed_out) service_sql(database(), "UPDATE sessions SET expires_at = 0");
        desktop().restart();
        wait_for_rail(page());
        if (world->roads_user_signed_out) {
            page().click("Settings");
            page().wait_for_text("Sign in to start generating transitions", 60);
            sign_in();
            if (!HasFatalFailure()) world->roads_user_signed_out = false;
        }
        const auto balance = service_sql(database(), fmt::format("SELECT credits FROM users WHERE email = '{}'", kEmail));
        if (!balance.empty()) world->credits = std::stoi(balance.at(0));
        reopen_view(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { world->step_failed = HasFailure(); }

    // The view that a step begins in when it is not the one the program opens with.
    void reopen_view(const std::string& step) {
        const auto runs_in_history = [&] { return history_on_disk().size(); };
        if (step == "TooFewCreditsKeepGenerateClosed") {
            new_run_with_clips();
        } else if (step == "UpscalesAgainFromHistory" || step == "RegeneratesARunFromHistory") {
            open_history_list(runs_in_history());
            open_newest_run();
        } else if (step == "DeletesARunFromHistory") {
            open_history_list(runs_in_history());
        }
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
    void sign_in(const std::string& email = kEmail) {
        page().click("Settings");
        page().fill("Email", email);
        page().click("Sign In");
        page().wait_for_text("Check your email");
        page().shot("sign-in-mail-sent");
        ASSERT_EQ(desktop().open_link(world->app, newest_mail_link()), 0);
        page().wait_for_text("Signed in via magic link");
        EXPECT_TRUE(page().shows(email));
    }

    // A fresh New view with both clips in it.
    void new_run_with_clips() {
        page().click("New");
        page().wait_for_text("New Transition");
        pick_clips();
    }

    // Notes each status line of the progress card as it shows, however briefly.
    void watch_progress() {
        desktop().session().execute(
            "window.__progress = [];"
            "if (window.__progressWatch) window.__progressWatch.disconnect();"
            "window.__progressWatch = new MutationObserver(() => {"
            "  const line = document.querySelector('section[aria-label=\"Progress\"] p[role=\"status\"]');"
            "  const text = line ? line.innerText : null;"
            "  if (text && window.__progress[window.__progress.length - 1] !== text) window.__progress.push(text);"
            "});"
            "window.__progressWatch.observe(document.body, {subtree: true, childList: true, characterData: true});");
    }
    json progress_seen() { return desktop().session().execute("return window.__progress"); }

    // Runs the New view's settings through Generate until the run completes.
    void generate_until_complete() {
        watch_progress();
        page().click("Generate Transition");
        page().wait_for_text("Orvix is generating...", 60);
        page().shot("generating", "section[aria-label=\"Progress\"]");
        page().wait_for_text("Complete!", 240);
    }

    // The run folders beside clip A, oldest first.
    std::vector<fs::path> run_folders() {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(world->clips))
            if (entry.is_directory() && entry.path().filename().string().starts_with("gen_transition_"))
                folders.push_back(entry.path());
        std::sort(folders.begin(), folders.end());
        return folders;
    }

    // Plays a video of the page muted until a moment in; answers [time, duration, width, height].
    json play(const std::string& selector) {
        desktop().session().execute(
            "const [selector] = arguments; window.__played = null;"
            "const done = (result) => { if (window.__played === null) window.__played = result; };"
            "const v = document.querySelector(selector);"
            "if (!v) return done('no video at ' + selector);"
            "v.scrollIntoView({block: 'center'}); v.muted = true;"
            "v.onerror = () => done('error ' + (v.error && v.error.code));"
            "v.play().catch(e => done('play ' + e));"
            "const poll = setInterval(() => { if (v.currentTime > 0.5) { clearInterval(poll); v.pause();"
            "  done([v.currentTime, v.duration, v.videoWidth, v.videoHeight]); } }, 50);",
            {selector});
        return desktop().session().poll("window.__played", 120).value_or("neither played nor failed");
    }

    // The History list, also when the view last showed one run's details.
    void open_history_list(size_t runs) {
        page().click("History");
        page().wait_for_text("History");
        if (page().has_button("← Back to History")) page().click("← Back to History");
        page().wait_until(
            fmt::format("document.querySelectorAll('ul[aria-label=\"Generations\"] > li').length === {}", runs),
                          fmt::format("{} runs in History", runs));
    }

    void open_newest_run() {
        const auto entry = desktop().session().find("//*[@role='button' and starts-with(@aria-label, 'Open run of ')]");
        if (!entry) throw std::runtime_error("no run in History");
        desktop().session().click(*entry);
        page().wait_for_text("Back to History");
    }

    // The history file as it stands; a file not written yet reads as an empty list.
    json history_on_disk() {
        const auto file = desktop().app_data() / "history.json";
        return fs::exists(file) ? json::parse(read_file(file)) : json::array();
    }

    // The history file once it holds `runs` entries: the page saves each change without waiting.
    json saved_history(size_t runs) {
        for (int i = 0; i < 100 && history_on_disk().size() != runs; ++i) std::this_thread::sleep_for(50ms);
        return history_on_disk();
    }

    void spent(int credits) {
        world->credits -= credits;
        wait_for_balance(world->credits);
    }

    // The service stopped (SIGSTOP) for as long as it is in scope, and let go on however the scope ends.
    struct Frozen {
        explicit Frozen(ServiceProcess& service) : service(service) { service.freeze(); }
        ~Frozen() { service.thaw(); }
        Frozen(const Frozen&) = delete;
        Frozen& operator=(const Frozen&) = delete;
        ServiceProcess& service;
    };

    // A run started and cut off by closing the window while its page polls the service; what the
    // service and the page held when it ended.
    struct Charged {
        int credits_before;  // the service's balance before the run
        std::string generate_jobs;  // the service's count of generation jobs before the run
        size_t runs;  // History's runs before the run
        fs::path folder;  // the run's folder
    };

    // A New view set for a run of the fast model, five seconds; what the service and the page hold
    // before it starts.
    Charged ready_for_a_fast_run() {
        new_run_with_clips();
        page().choose("Model", "fast");
        page().choose("Duration", "5");
        return {
            std::stoi(service_sql(database(), fmt::format("SELECT credits FROM users WHERE email = '{}'", kEmail)).at(0)),
            generate_jobs(),
            history_on_disk().size(),
            {},
        };
    }
    // The service's count of generation jobs.
    std::string generate_jobs() {
        return service_sql(database(), "SELECT count(*) FROM jobs WHERE kind = 'generate'").at(0);
    }

    Charged start_run_and_close_the_window_while_it_polls(bool stop_service = false) {
        Charged charged = ready_for_a_fast_run();
        page().click("Generate Transition");
        page().wait_until(
            "document.querySelector('section[aria-label=\"Progress\"]').innerText.includes('Generating...')",
            "the page polling the generation", 60);
        {
            // The first poll goes out 5 s after the job was taken; the service holds back its
            // answer until the window is closed, however slowly this machine runs.
            const Frozen frozen(service());
            // The paid job is written down the moment the service takes it (the page saves it
            // without waiting, so the file follows within moments).
            const auto pending = desktop().app_data() / "pending-jobs.json";
            json jobs = json::array();
            for (int i = 0; i < 300 && jobs.size() != 1; ++i) {
                std::this_thread::sleep_for(100ms);
                if (fs::exists(pending)) jobs = json::parse(read_file(pending), nullptr, false);
                if (!jobs.is_array()) jobs = json::array();
            }
            if (jobs.size() != 1) throw std::runtime_error("the paid job was not written down: " + jobs.dump());
            charged.folder = jobs.at(0).at("entry").at("outputDir").get<std::string>();
            page().shot("run-cut-off", "section[aria-label=\"Progress\"]");
            // Closing the window ends the program; it asks nothing first.
            desktop().quit();
        }
        if (stop_service) service().stop();
        return charged;
    }

    // The cut-off run's video lands in its folder once, History lists it, and the service charged once.
    void expect_run_home(const Charged& charged) {
        for (int i = 0; i < 2400 && history_on_disk().size() != charged.runs + 1; ++i)
            std::this_thread::sleep_for(100ms);
        const auto entries = saved_history(charged.runs + 1);
        ASSERT_EQ(entries.size(), charged.runs + 1);
        EXPECT_EQ(entries[0]["outputDir"], charged.folder.string());
        EXPECT_EQ(entries[0]["results"][0]["videoPath"], (charged.folder / "transition_fast.mp4").string());
        EXPECT_FALSE(video_size(charged.folder / "transition_fast.mp4").empty()) << "not a video";
        EXPECT_FALSE(fs::exists(charged.folder / "transition_fast-2.mp4"));
        for (int i = 0; i < 100 && json::parse(read_file(desktop().app_data() / "pending-jobs.json")).size() != 0; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(json::parse(read_file(desktop().app_data() / "pending-jobs.json")), json::array());
        // Charged once, for one job.
        EXPECT_EQ(generate_jobs(), std::to_string(std::stoi(charged.generate_jobs) + 1));
        world->credits = charged.credits_before - 2;
        EXPECT_EQ(service_sql(database(), fmt::format("SELECT credits FROM users WHERE email = '{}'", kEmail)).at(0),
                  std::to_string(world->credits));
        wait_for_balance(world->credits);
        open_history_list(charged.runs + 1);
        page().wait_until_gone("Finishing the run");
        page().shot("interrupted-run-in-history");
    }

    // Both clips dragged from a file manager's window onto their drop zones. A drag that the window
    // system dropped on the way is made again, as a person would.
    void pick_clips() {
        drag_clip(world->clip_a(), "Clip A");
        drag_clip(world->clip_b(), "Clip B");
    }
    void drag_clip(const fs::path& clip, const std::string& zone) {
        const auto chosen = fmt::format("document.querySelector('[aria-label=\"{}: {}\"]')", zone,
                                        clip.filename().string());
        for (int attempt = 0; attempt < 3; ++attempt) {
            page().drag_file_onto(clip, zone + ": drop or click to browse");
            try {
                page().wait_until(chosen, zone + " chosen", 10);
                return;
            } catch (const std::runtime_error&) {
            }
        }
        throw std::runtime_error(zone + " was not taken after three drags");
    }

    // What the service has logged, a line a request, since it last started.
    std::string service_log() { return read_file(service().data_dir().parent_path() / "service.log"); }

    std::string balance_of(const std::string& email) {
        return service_sql(database(), fmt::format("SELECT credits FROM users WHERE email = '{}'", email)).at(0);
    }

    // The cut-off run waits, stored and untouched, while another account is signed in: the card
    // names the account that paid for it. `log_from` is where the service's log stood before the
    // other account signed in; nothing was asked about the run's job since.
    void expect_run_waits_for_its_account(const Charged& charged, size_t log_from) {
        page().click("New");
        page().wait_for_text(fmt::format("waits for the account it was paid with ({})", kEmail), 60);
        page().shot("run-waits-for-its-account", "section[aria-label=\"Interrupted runs\"]");
        // Nothing on the page would show a poll that went out after all; the page polls a job
        // first five seconds after it takes it up, so a little longer shows that none did.
        std::this_thread::sleep_for(8s);
        const auto video = service_sql(database(), "SELECT output FROM jobs WHERE kind = 'generate' "
                                                   "ORDER BY number DESC LIMIT 1").at(0);
        const auto since = service_log().substr(log_from);
        EXPECT_EQ(since.find(" /generate/poll "), std::string::npos) << since;
        EXPECT_EQ(since.find("/files/" + video), std::string::npos) << since;
        EXPECT_FALSE(fs::exists(charged.folder / "transition_fast.mp4"));
        EXPECT_EQ(saved_history(charged.runs).size(), charged.runs);
        const auto jobs = json::parse(read_file(desktop().app_data() / "pending-jobs.json"));
        ASSERT_EQ(jobs.size(), 1u) << jobs;
        EXPECT_EQ(jobs[0]["entry"]["outputDir"], charged.folder.string());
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
    Desktop fresh(world->root.path() / "fresh-home", app_identifier());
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
        "  window.__installShown = true; })"
        ".observe(document.body, {subtree: true, childList: true, characterData: true});");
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

TEST_F(Road, StaysSignedInThroughAStartWithoutItsService) {
    desktop().quit();
    service().stop();
    desktop().start(world->app);
    wait_for_rail(page());
    // Nobody answers for the stored sign-in: the window starts signed out for now.
    page().click("New");
    page().wait_for_text("Sign In to Generate");
    page().shot("started-without-service");
    // The service comes back and the window signs in with what the keyring kept.
    service().start();
    wait_for_balance(world->credits);
    page().click("Settings");
    page().wait_for_text("Signed in via magic link");
    EXPECT_TRUE(page().shows(kEmail));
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
    // Enough for the runs ahead.
    const auto pack = desktop().session().find("//button[starts-with(@aria-label, 'Buy Editor: ')]");
    ASSERT_TRUE(pack);
    const auto label = desktop().session().attribute(*pack, "aria-label").get<std::string>();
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
    const std::string prefix = "http://" + service_address();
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

TEST_F(Road, GeneratesATransitionAndUpscalesItInTheSameRun) {
    new_run_with_clips();
    page().click("Slow dolly forward");
    page().choose("Model", "fast");
    page().choose("Duration", "5");
    page().choose("Aspect Ratio", "16:9");
    page().click("Upscale");
    page().choose("Target", "2k");
    page().wait_for_text("3 credits");
    page().shot("settings-chosen");
    generate_until_complete();
    EXPECT_EQ(progress_seen(), json({"Extracting frames from clips...", "Orvix is generating...",
                                     "Downloading result...", "Upscaling video...", "Complete!"}));
    spent(3);
    // The service got what the person chose.
    const auto newest_job = [&](const char* kind) {
        return json::parse(service_sql(database(), fmt::format("SELECT parameters FROM jobs WHERE kind = '{}' "
                                                               "ORDER BY number DESC LIMIT 1",
                                                               kind))
                               .at(0));
    };
    const auto order = newest_job("generate");
    EXPECT_EQ(order["model"], "fast");
    EXPECT_EQ(order["duration"], "5");
    EXPECT_EQ(order["aspect_ratio"], "16:9");
    EXPECT_EQ(order["prompt"], "Slow dolly forward");
    EXPECT_EQ(newest_job("upscale")["target"], "2k");

    // Both videos play in their cards.
    const auto played = play("section[aria-label=\"Results\"] article > div figure video");
    ASSERT_TRUE(played.is_array()) << played;
    EXPECT_NEAR(played[1].get<double>(), 5.0, 0.5);
    page().shot("result-playing");
    const auto upscaled = play("section[aria-label=\"Results\"] article > figure video");
    ASSERT_TRUE(upscaled.is_array()) << upscaled;
    EXPECT_EQ(upscaled[3], 1440) << upscaled;

    // The files beside clip A: the frames, the video and its upscaled copy.
    const auto folders = run_folders();
    ASSERT_EQ(folders.size(), 1u);
    const std::regex folder_name(R"(gen_transition_\d{4}-\d{2}-\d{2}T\d{4})");
    EXPECT_TRUE(std::regex_match(folders[0].filename().string(), folder_name)) << folders[0];
    for (const char* file : {"frame_a_last.jpg", "frame_b_first.png", "transition_fast.mp4",
                             "transition_fast_upscaled_topaz.mp4"})
        EXPECT_TRUE(fs::exists(folders[0] / file)) << file;
    EXPECT_EQ(video_size(folders[0] / "transition_fast_upscaled_topaz.mp4"), "2560x1440");

    // The run is in the history, with its upscaled version.
    open_history_list(1);
    open_newest_run();
    page().wait_until("document.querySelectorAll('section[aria-label=\"Upscaled Versions\"] video').length === 1",
                      "one upscaled version");
    EXPECT_TRUE(page().shows("Slow dolly forward")) << page().text();
    page().shot("history-entry");
}

TEST_F(Road, UpscalesAgainFromHistory) {
    // The History view still shows the run's entry.
    page().choose("Target", "2k");
    page().click("Upscale (1 credit)");
    page().wait_for_text("Upscaling...", 30);
    page().shot("history-upscaling");
    page().wait_until("document.querySelectorAll('section[aria-label=\"Upscaled Versions\"] video').length === 2",
                      "a second upscaled version", 240);
    spent(1);
    EXPECT_TRUE(fs::exists(run_folders().back() / "transition_upscaled_topaz.mp4"));
    const auto played = play("section[aria-label=\"Upscaled Versions\"] figure:last-of-type video");
    ASSERT_TRUE(played.is_array()) << played;
    EXPECT_EQ(played[3], 1440) << played;
    page().shot("history-upscaled");
}

TEST_F(Road, RegeneratesARunFromHistory) {
    page().click("Regenerate");
    // The New view holds the run's clips and prompt again.
    page().wait_until("document.querySelector('[aria-label=\"Clip A: harbour at dusk.mp4\"]')"
                      " && document.querySelector('[aria-label=\"Clip B: city lights.png\"]')",
                      "the run's clips in the New view");
    EXPECT_EQ(desktop().session().execute("return document.getElementById('prompt').value"), "Slow dolly forward");
    page().shot("regenerate-loaded");
    generate_until_complete();
    spent(2);
    page().shot("regenerated", "section[aria-label=\"Progress\"]");
    open_history_list(2);
    // Each run keeps its own folder and video, even when both started in the same minute.
    const auto history = saved_history(2);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_NE(history[0]["outputDir"], history[1]["outputDir"]);
    for (const auto& entry : history) {
        const auto video = entry["results"][0]["videoPath"].get<std::string>();
        EXPECT_TRUE(video.starts_with(entry["outputDir"].get<std::string>() + "/")) << entry;
        EXPECT_TRUE(fs::exists(video)) << video;
    }
}

TEST_F(Road, DeletesARunFromHistory) {
    page().shot("history-two-runs");
    ASSERT_EQ(saved_history(2).size(), 2u);
    page().click("Delete");
    page().wait_until("document.querySelectorAll('ul[aria-label=\"Generations\"] > li').length === 1", "one run left");
    // The list on disk follows; the run's files stay where they are.
    EXPECT_EQ(saved_history(1).size(), 1u);
    EXPECT_TRUE(fs::exists(run_folders().back() / "transition_fast.mp4"));
    page().shot("history-run-deleted");
}

TEST_F(Road, AServiceRestartedMidRunStillDeliversTheVideo) {
    new_run_with_clips();
    page().choose("Model", "fast");
    watch_progress();
    page().click("Generate Transition");
    // The job is on the service and the page is waiting for it when the service goes away.
    page().wait_until("document.querySelector('section[aria-label=\"Progress\"]').innerText.includes('Generating...')",
                      "the page polling the generation", 60);
    const auto reports = service_sql(database(), "SELECT count(*) FROM error_reports").at(0);
    const auto runs = history_on_disk().size();
    service().stop();
    // Polls go unanswered for a while; the paid run waits for the service instead of failing.
    std::this_thread::sleep_for(12s);
    EXPECT_EQ(desktop().session().execute("return !!document.querySelector('section[role=\"alert\"]')"), false)
        << page().text();
    EXPECT_TRUE(page().shows("Orvix is generating...")) << page().text();
    page().shot("service-stopped-run-waits", "section[aria-label=\"Progress\"]");

    // Back up, the service finishes the job it had queued, and the page takes the video home.
    service().start();
    page().wait_for_text("Complete!", 240);
    spent(2);  // once: nothing was charged again
    EXPECT_EQ(service_sql(database(), "SELECT count(*) FROM error_reports").at(0), reports);
    const auto history = saved_history(runs + 1);
    ASSERT_EQ(history.size(), runs + 1);
    EXPECT_TRUE(fs::exists(history[0]["results"][0]["videoPath"].get<std::string>())) << history[0];
    page().shot("service-back-run-complete", "section[aria-label=\"Progress\"]");
}

TEST_F(Road, ARunCutOffByClosingTheWindowFinishesAtTheNextStart) {
    const Charged charged = start_run_and_close_the_window_while_it_polls();
    // Nothing came home yet: the run's folder holds its two frames, History does not list it.
    EXPECT_FALSE(fs::exists(charged.folder / "transition_fast.mp4"));
    EXPECT_EQ(saved_history(charged.runs).size(), charged.runs);

    desktop().start(world->app);
    wait_for_rail(page());
    // The page says which run it is finishing; a second start meanwhile fetches nothing again.
    page().wait_for_text("Finishing the run harbour at dusk.mp4 → city lights.png", 60);
    page().shot("finishing-interrupted-run", "section[aria-label=\"Interrupted runs\"]");
    EXPECT_EQ(desktop().open_link(world->app, "orvix://payment/payment-cancel"), 0);
    expect_run_home(charged);
}

TEST_F(Road, ARunCutOffWaitsForItsOwnAccountWhileAnotherIsSignedIn) {
    const Charged charged = start_run_and_close_the_window_while_it_polls();
    // The road's user's session runs out meanwhile, and someone else signs in with their own account.
    world->roads_user_signed_out = true;
    service_sql(database(), fmt::format("UPDATE sessions SET expires_at = 0 WHERE user_id = "
                                        "(SELECT id FROM users WHERE email = '{}')",
                                        kEmail));
    // The next start finds the stored sign-in refused before anyone signs in.
    const auto started_from = service_log().size();
    desktop().start(world->app);
    wait_for_rail(page());
    const auto refused = [&] { return service_log().find("GET /auth/me 401", started_from) != std::string::npos; };
    for (int i = 0; i < 600 && !refused(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(refused()) << "the service was never asked about the stored sign-in";
    const auto log_from = service_log().size();
    sign_in(kOtherEmail);
    const auto other_balance = balance_of(kOtherEmail);
    expect_run_waits_for_its_account(charged, log_from);

    // A start with the other account signed in from the keyring leaves the run alone too.
    desktop().quit();
    desktop().start(world->app);
    wait_for_rail(page());
    page().click("Settings");
    page().wait_for_text(kOtherEmail);
    expect_run_waits_for_its_account(charged, log_from);

    // The road's user signs in again at this start: the run comes home, paid for once, by them alone.
    page().click("Settings");
    page().click("Sign Out");
    page().wait_for_text("Sign in to start generating transitions");
    sign_in();
    ASSERT_FALSE(HasFatalFailure());
    world->roads_user_signed_out = false;
    expect_run_home(charged);
    EXPECT_EQ(balance_of(kOtherEmail), other_balance);
}

TEST_F(Road, ARunCutOffWhileItsServiceIsAwayFinishesWhenBothAreBack) {
    const Charged charged = start_run_and_close_the_window_while_it_polls(/*stop_service=*/true);
    // The program starts without its service: signed out for now, and nothing fetched.
    desktop().start(world->app);
    wait_for_rail(page());
    page().click("New");
    page().wait_for_text("Sign In to Generate");
    std::this_thread::sleep_for(6s);
    EXPECT_FALSE(fs::exists(charged.folder / "transition_fast.mp4"));
    // The service comes back: the window signs in by itself and finishes the run.
    service().start();
    expect_run_home(charged);
}

// The paid job is written down when its answer comes, and the write is asynchronous: a window
// closed moments after the service took the job lets that write end before the program does. The
// page's call that starts the job waits for the road's go, so that the window closes while the
// job's answer is on its way and the service takes the job just after.
TEST_F(Road, ARunClosedAsTheServiceTakesItsJobFinishesAtTheNextStart) {
    Charged charged = ready_for_a_fast_run();
    desktop().session().execute(
        "const handler = window.webkit.messageHandlers.invoke;"
        "const post = handler.postMessage.bind(handler);"
        "window.__invokeHandler = handler;"  // keeps the handler object, and so the change below, alive
        "handler.postMessage = (message) => message && message.cmd === 'server_generate'"
        "  ? new Promise((resolve, reject) => { window.__startJob = () => post(message).then(resolve, reject); })"
        "  : post(message);");
    page().click("Generate Transition");
    page().wait_until("window.__startJob", "the page about to start the paid job", 60);
    std::chrono::steady_clock::time_point closed;
    {
        const Frozen frozen(service());
        // WebDriver answers once the page's call has reached the program, which passes the job on
        // to the stopped service.
        desktop().session().execute("window.__startJob()");
        desktop().close_window();
        closed = std::chrono::steady_clock::now();
        // The program has taken the close in when its window goes.
        for (int i = 0; i < 600 && orvix_test::shows_window(desktop().session().display(), "Orvix"); ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_FALSE(orvix_test::shows_window(desktop().session().display(), "Orvix")) << "the window stayed";
    }
    // The service takes the job now.
    while (generate_jobs() == charged.generate_jobs && std::chrono::steady_clock::now() - closed < 60s)
        std::this_thread::sleep_for(5ms);
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
    ASSERT_NE(generate_jobs(), charged.generate_jobs) << "the service never took the job";
    std::printf("e2e: the service took the job %lld ms after the window was closed\n",
                static_cast<long long>(taken.count()));
    desktop().wait_until_ended();
    // The job was written down before the program ended.
    const auto pending = desktop().app_data() / "pending-jobs.json";
    const auto jobs = fs::exists(pending) ? json::parse(read_file(pending), nullptr, false) : json();
    ASSERT_TRUE(jobs.is_array() && jobs.size() == 1) << "the paid job was not written down: " << jobs;
    charged.folder = jobs.at(0).at("entry").at("outputDir").get<std::string>();

    desktop().start(world->app);
    wait_for_rail(page());
    page().wait_for_text("Finishing the run harbour at dusk.mp4 → city lights.png", 60);
    expect_run_home(charged);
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
    page().shot("session-expired", "section[aria-label=\"Progress\"]");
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

TEST_F(Road, TooFewCreditsAtTheServiceOfferToBuyMore) {
    // The balance was spent elsewhere: the page still shows the old one when the run starts.
    service_sql(database(), "UPDATE users SET credits = 1");
    new_run_with_clips();
    page().choose("Model", "fast");
    page().click("Generate Transition");
    page().wait_until("document.querySelector('section[role=\"alert\"][aria-label=\"Not enough credits\"]')",
                      "the Not enough credits card", 60);
    EXPECT_TRUE(page().shows("Insufficient credits: need 2, have 1")) << page().text();
    page().shot("too-few-credits-at-service", "section[aria-label=\"Progress\"]");
    page().click("Buy credits");
    page().wait_for_text("Purchase credits");
    page().click("Refresh credit balance");
    world->credits = 1;
    wait_for_balance(1);
    page().wait_until("[...document.querySelectorAll('button')].some(b => b.innerText.trim() === 'Refresh')",
                      "the Refresh button back");
    page().shot("balance-refreshed");
}

TEST_F(Road, UpdatesToANewerReleaseAndRestartsIntoIt) {
    const char* key = std::getenv("ORVIX_RELEASE_KEY");
    if (!key || !*key) GTEST_SKIP() << "this build verifies updates with a key whose secret half it does not hold";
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
    ASSERT_EQ(sh(fmt::format("'{}' --data-dir '{}' --version {} --app-dir '{}' --key '{}' "
                             "--notes 'Smoother transitions' >/dev/null",
                             env_or_throw("ORVIX_PUBLISH_RELEASE"), service().data_dir().string(), next,
                             release.string(), key)),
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
    page().shot("update-installed", "div[aria-label=\"Updates\"]");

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
    EXPECT_EQ(sh("DISPLAY=" + desktop().session().display() +
                 " timeout 30 xdotool search --sync --onlyvisible --name '^Orvix$' >/dev/null"),
              0);
    // A person opens Settings in the relaunched window and scrolls to the version (the screenshot
    // shows it; the check of the version itself follows through WebDriver).
    std::this_thread::sleep_for(2s);
    desktop().page().shot_display("update-relaunched");
    EXPECT_EQ(sh(xdotool + fmt::format("mousemove {} {} click 1 sleep 1 mousemove 600 400 click --repeat 15 5 sleep 1",
                                       settings_button[0].get<int>(), settings_button[1].get<int>())),
              0);
    desktop().page().shot_display("update-relaunched-settings");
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
    page().shot("update-latest", "div[aria-label=\"Updates\"]");
}


}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Screenshots and the account of an earlier run would mix with this one's.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(orvix_test::artifact_dir(), ignored))
        if (entry.path().extension() == ".png" || entry.path().filename() == "summary.txt")
            fs::remove(entry.path(), ignored);
    if (!orvix_e2e::in_own_namespaces()) {
        std::fprintf(stderr, "e2e: run this suite through tests/e2e/run, which gives it namespaces of its own\n");
        return 2;
    }
    if (auto reason = WindowSession::unavailable()) {
        std::fprintf(stderr, "e2e: SKIPPED: %s\n", reason->c_str());
        return 77;
    }
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new orvix_e2e::RoadReport);
    return RUN_ALL_TESTS();
}
