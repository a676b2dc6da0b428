#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/window_session.hpp"

namespace orvix_e2e {

// The application's page as a person meets it: texts to read, buttons to click, fields to fill,
// files to drag in. Waits give up after a generous bound and say what the page showed instead.
class AppPage {
public:
    explicit AppPage(orvix_test::WindowSession& session) : session_(session) {}

    // Everything the page shows as text.
    std::string text();
    bool shows(const std::string& text);
    void wait_for_text(const std::string& text, double seconds = 30);
    void wait_until_gone(const std::string& text, double seconds = 30);
    // Waits until a script expression is truthy; answers its value.
    nlohmann::json wait_until(const std::string& expression, const std::string& what, double seconds = 30);

    // A button (or anything acting as one) by its text, accessible name or title.
    void click(const std::string& label, double seconds = 30);
    bool has_button(const std::string& label);
    bool button_enabled(const std::string& label);
    void fill(const std::string& field_label, const std::string& text);
    // Picks an option of the labelled select by its value.
    void choose(const std::string& field_label, const std::string& value);

    // Drags a file from another window onto the element with this accessible name.
    void drag_file_onto(const std::filesystem::path& file, const std::string& target_label);

    // A screenshot of the display, numbered in the order they are taken; `focus` names an element
    // (a CSS selector) to scroll to the top of the view first.
    void shot(const std::string& name, const std::string& focus = {});
    // The display alone, for a window that WebDriver does not drive.
    void shot_display(const std::string& name);

    orvix_test::WindowSession& session() { return session_; }

private:
    std::string element(const std::string& xpath, const std::string& what, double seconds);

    orvix_test::WindowSession& session_;
};

// An XPath string literal for any text.
std::string xpath_literal(const std::string& text);

}  // namespace orvix_e2e
