// A newcomer's first run: the README's command (scripts/run) on a desktop where nothing answers at
// the build's service address yet. The command starts the local service and opens the window; a
// sign-in asked for in the page arrives in the window with no step outside it, and a checkout
// paid on the local page comes back to the window. Run through tests/e2e/run, which gives the
// suite a loopback of its own, so the service address is free whatever else runs here.
#include <arpa/inet.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app_page.hpp"
#include "desktop.hpp"
#include "isolation.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/window_session.hpp"

namespace {

namespace fs = std::filesystem;
using orvix_e2e::AppPage;
using orvix_e2e::Desktop;
using orvix_test::read_file;
using orvix_test::TempDir;
using namespace std::chrono_literals;

constexpr const char* kEmail = "newcomer@example.com";
// scripts/run builds before it opens the window; with the build done that is a check of every
// target, which takes a while on a loaded machine.
constexpr int kRunSeconds = 600;

std::string env_or_throw(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set (run the suite through ctest)");
    return value;
}

std::string service_address() { return env_or_throw("ORVIX_E2E_SERVICE_ADDRESS"); }
std::string service_url() { return "http://" + service_address(); }
int service_port() { return std::stoi(service_address().substr(service_address().rfind(':') + 1)); }
fs::path run_command() { return fs::path(env_or_throw("ORVIX_SOURCE_DIR")) / "scripts/run"; }

// Whether anything accepts a connection at the service address.
bool address_taken() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(service_port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return taken;
}

bool address_free_within(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (address_taken()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// The run command's terminal: what scripts/run and the service it started wrote. WebDriver starts
// the program it is given with its own output, which is this log.
class Terminal {
public:
    Terminal() : log_(orvix_test::artifact_dir() / "webdriver.log") { mark(); }
    void mark() { from_ = fs::exists(log_) ? fs::file_size(log_) : 0; }
    std::string since_mark() const {
        const auto text = fs::exists(log_) ? read_file(log_) : std::string();
        return text.size() > from_ ? text.substr(from_) : std::string();
    }

private:
    fs::path log_;
    size_t from_ = 0;
};

struct World {
    World() : desktop(root.path() / "home", env_or_throw("ORVIX_E2E_APP_IDENTIFIER")) {}

    fs::path home() const { return root.path() / "home"; }
    fs::path service_data() const { return home() / ".local/share/orvix-service"; }
    // A command line run on the person's desktop (their home, display and session bus): its
    // exit status and everything it wrote.
    std::pair<int, std::string> on_desktop(const std::string& command, double seconds = 60) {
        const auto out = root.path() / "desktop-command.log";
        fs::remove(out);
        orvix_test::Child child({"sh", "-c", command}, desktop.session().app_env(), out);
        const int status = child.wait(seconds).value_or(-1);
        return {status, fs::exists(out) ? read_file(out) : std::string()};
    }

    TempDir root;
    Desktop desktop;
    Terminal terminal;
    int credits = 5;
};

World* world = nullptr;

class FirstRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world = new World(); }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }

    Desktop& desktop() { return world->desktop; }
    AppPage& page() { return world->desktop.page(); }

    void wait_for_balance(int credits) {
        page().wait_until(fmt::format("document.querySelector('nav button[aria-label^=\"{} credits\"]')", credits),
                          fmt::format("a balance of {} credits in the rail", credits));
    }

    // The token of the newest mail in the outbox of the service that scripts/run started.
    std::string newest_mail_token() {
        fs::path newest;
        for (const auto& entry : fs::directory_iterator(world->service_data() / "outbox"))
            if (newest.empty() || entry.last_write_time() > fs::last_write_time(newest)) newest = entry.path();
        return newest.empty() ? std::string() : orvix_test::link_token_in(read_file(newest));
    }
};

TEST_F(FirstRun, TheRunCommandStartsTheServiceAndOpensTheWindow) {
    ASSERT_TRUE(orvix_e2e::in_own_namespaces());
    ASSERT_FALSE(address_taken()) << "something answers at " << service_address() << " before the run";
    world->terminal.mark();
    desktop().start(run_command(), kRunSeconds);
    page().wait_until("document.querySelector('nav[aria-label=\"Main\"]')", "the navigation rail", 60);
    page().wait_for_text("Welcome to Orvix");
    page().shot("first-run-welcome");
    // The service answers as an Orvix service does, with its data in the person's data folder.
    auto answer = httplib::Client(service_url()).Get("/auth/me");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_TRUE(fs::exists(world->service_data() / "orvix.db"));
    // The folder is private from the moment it is made, so the service finds nothing to take back.
    const auto log = world->service_data() / "service.log";
    EXPECT_EQ(fs::status(world->service_data()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(log).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(log).find("open to other users"), std::string::npos) << read_file(log);
    const auto terminal = world->terminal.since_mark();
    EXPECT_NE(terminal.find("orvix: local service at " + service_url()), std::string::npos) << terminal;
}

TEST_F(FirstRun, RegistersThisBuildForOrvixLinks) {
    const auto [status, query] = world->on_desktop("xdg-mime query default x-scheme-handler/orvix");
    ASSERT_EQ(status, 0) << query;
    const std::string entry_name = env_or_throw("ORVIX_E2E_APP_IDENTIFIER") + ".desktop";
    EXPECT_EQ(query, entry_name + "\n");
    const auto entry = read_file(world->home() / ".local/share/applications" / entry_name);
    const auto program = fs::canonical(env_or_throw("ORVIX_APP")).string();
    EXPECT_NE(entry.find("\nExec=" + program + " %U\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/orvix;\n"), std::string::npos) << entry;
}

TEST_F(FirstRun, ASignInAskedForInThePageArrivesInTheWindow) {
    world->terminal.mark();
    page().click("Get Started");
    page().fill("Email", kEmail);
    page().click("Sign In");
    // Nothing but the page: the service opens the mailed link on this desktop, which hands it to
    // the running window.
    page().wait_for_text("Signed in via magic link", 60);
    EXPECT_TRUE(page().shows(kEmail)) << page().text();
    wait_for_balance(5);
    page().shot("first-run-signed-in");
    // The link is on the terminal too, for a person whose desktop could not open it.
    const auto token = newest_mail_token();
    ASSERT_FALSE(token.empty());
    const auto terminal = world->terminal.since_mark();
    EXPECT_NE(terminal.find(fmt::format("Sign-in link for {} (opening it with xdg-open): "
                                        "orvix://auth/auth/verify?token={}\n",
                                        kEmail, token)),
              std::string::npos)
        << terminal;
}

TEST_F(FirstRun, ACheckoutPaidOnTheLocalPageComesBackToTheWindow) {
    page().click("5 credits — click to purchase more");
    page().wait_for_text("Purchase credits");
    const auto pack = desktop().session().find("//button[starts-with(@aria-label, 'Buy Starter: ')]");
    ASSERT_TRUE(pack);
    const auto label = desktop().session().attribute(*pack, "aria-label").get<std::string>();
    const int pack_credits = std::stoi(orvix_test::text_after(label, ": ", "0123456789"));
    desktop().session().click(*pack);

    // The person's browser got the checkout page; they press Pay there.
    std::vector<std::string> opened;
    for (int i = 0; i < 300 && opened.empty(); ++i) {
        opened = desktop().opened_urls();
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(opened[0].starts_with(service_url() + "/checkout/")) << opened[0];
    httplib::Client browser(service_url());
    auto shown = browser.Get(opened[0].substr(service_url().size()));
    ASSERT_TRUE(shown);
    std::smatch pay_form;
    ASSERT_TRUE(std::regex_search(shown->body, pay_form, std::regex(R"re(action="([^"]+/pay)")re"))) << shown->body;
    auto paid = browser.Post(pay_form[1].str());
    ASSERT_TRUE(paid);
    ASSERT_EQ(paid->status, 303);
    // A browser hands a link of a scheme it does not serve itself to the desktop's opener.
    const auto back = paid->get_header_value("Location");
    const auto [status, output] = world->on_desktop("xdg-open '" + back + "'");
    EXPECT_EQ(status, 0) << output;
    world->credits += pack_credits;
    wait_for_balance(world->credits);
    page().shot("first-run-credits-bought");
}

TEST_F(FirstRun, ClosingTheWindowStopsTheService) {
    desktop().quit();
    EXPECT_TRUE(address_free_within(30s)) << "the service still answers at " << service_address();
}

TEST_F(FirstRun, AServiceThatAlreadyAnswersIsUsedAndLeftRunning) {
    orvix_test::ServiceProcess running({"--listen", service_address()});
    const auto mimeapps = world->home() / ".config/mimeapps.list";
    const auto registered = read_file(mimeapps);
    world->terminal.mark();
    desktop().start(run_command(), kRunSeconds);
    page().wait_until("document.querySelector('nav[aria-label=\"Main\"]')", "the navigation rail", 60);
    desktop().quit();
    const auto terminal = world->terminal.since_mark();
    EXPECT_NE(terminal.find("orvix: using the Orvix service that already answers at " + service_url()),
              std::string::npos)
        << terminal;
    // The registration was already in place: nothing was written again.
    EXPECT_EQ(terminal.find("orvix: links now open"), std::string::npos) << terminal;
    EXPECT_EQ(read_file(mimeapps), registered);
    auto answer = running.client().Get("/auth/me");
    ASSERT_TRUE(answer) << "the service that scripts/run did not start was stopped";
    EXPECT_EQ(answer->status, 401);
}

TEST_F(FirstRun, AnAddressTakenByAnotherServerStopsTheRunCommand) {
    httplib::Server other;
    other.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<html>another program</html>", "text/html");
    });
    // The services before it leave connections in TIME_WAIT on the port; they set SO_REUSEADDR
    // only, which this server must set too (httplib's own default is SO_REUSEPORT alone).
    other.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    ASSERT_TRUE(other.bind_to_port("127.0.0.1", service_port()));
    std::thread serving([&] { other.listen_after_bind(); });
    const auto [status, output] =
        world->on_desktop("'" + run_command().string() + "' --automation 2>&1", kRunSeconds);
    other.stop();
    serving.join();
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("orvix: " + service_url() +
                          " is taken by something that is not an Orvix service (HTTP 404 to /auth/me)."),
              std::string::npos)
        << output;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!orvix_e2e::in_own_namespaces()) {
        std::fprintf(stderr, "first run: run this suite through tests/e2e/run, which gives it namespaces of its own\n");
        return 2;
    }
    if (auto reason = orvix_test::WindowSession::unavailable()) {
        std::fprintf(stderr, "first run: SKIPPED: %s\n", reason->c_str());
        return 77;
    }
    return RUN_ALL_TESTS();
}
