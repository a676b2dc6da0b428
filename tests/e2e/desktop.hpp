#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_page.hpp"
#include "support/window_session.hpp"

namespace orvix_e2e {

// A person's desktop: a home folder of their own, a display and a session bus with an unlocked
// Secret Service, and a browser stand-in that notes each page it is asked to open.
class Desktop {
public:
    Desktop(std::filesystem::path home, std::string app_identifier);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Starts the program under WebDriver, and quits it (until it has left the session bus).
    void start(const std::filesystem::path& app, int start_seconds = 60);
    void quit();
    // Whether a program was started here, and whether it is still there for WebDriver: a program
    // that crashed or hung takes its session with it.
    bool started() const { return !app_.empty(); }
    bool answers();
    // The program started last, started again in a new session, once whatever is left of the one
    // before has gone: its session if WebDriver still holds it, the program if it still holds its
    // name on the bus.
    void restart();
    // Until the program has let go of its name on the session bus: a launch before that would only
    // hand its arguments to the instance on its way out.
    void wait_until_gone();
    // Closes the window as a person does, with its close button; the program then ends by itself.
    void close_window();
    // Until the program whose window was closed has ended; WebDriver then forgets its session.
    void wait_until_ended();
    // A second launch of the program with a link, as the system makes it when a link is clicked;
    // answers its exit status.
    int open_link(const std::filesystem::path& app, const std::string& link);
    // The pages the browser stand-in was asked to open, in order.
    std::vector<std::string> opened_urls() const;
    // The program's own data folder in this home.
    std::filesystem::path app_data() const;

    AppPage& page() { return *page_; }
    orvix_test::WindowSession& session() { return *session_; }

private:
    bool left_bus(double seconds);

    std::filesystem::path home_;
    std::filesystem::path app_;
    std::string app_identifier_;
    std::unique_ptr<orvix_test::WindowSession> session_;
    orvix_test::Child keyring_;
    std::unique_ptr<AppPage> page_;
    bool running_ = false;
};

}  // namespace orvix_e2e
