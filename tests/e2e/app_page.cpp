/*
 * Drives the application's page through session_: labels and texts become XPath queries or script
 * expressions, and the session finds, polls, clicks and types. The actions look their element up
 * afresh on each call, most of them through element(), which retries until a deadline. Waits on
 * page state go through wait_until(). Both throw with the page's text, so a failed wait shows what
 * was there instead. Dragging and screenshots work on the whole display, so drags need screen
 * coordinates rather than page ones.
 */
#include "app_page.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace orvix_e2e {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The cast is needed because a sum with a double duration has another time_point type, which does
// not convert to the clock's own by itself.
Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The label must equal the whole text, not a part: "Upscale" does not match a button reading
// "Upscale (1 credit)". Only the page's text has its white space trimmed and collapsed, so a label
// with doubled spaces cannot match by text.
std::string button_xpath(const std::string& label) {
    const auto l = xpath_literal(label);
    return fmt::format("//*[(self::button or @role='button' or @role='switch') and "
                       "(normalize-space(.)={0} or @aria-label={0} or @title={0})]",
                       l);
}

// Shared by all AppPage objects in the process, so shots from two desktops still sort in the order
// taken.
int shot_number = 0;

// The member name under which WebDriver passes an element to a script.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

// XPath 1.0 has no escapes inside a string literal, so the quote that the text lacks encloses it.
// Text with both kinds is joined from pieces: a'b"c becomes concat('a', "'", 'b"c').
std::string xpath_literal(const std::string& text) {
    if (text.find('\'') == std::string::npos) return "'" + text + "'";
    if (text.find('"') == std::string::npos) return "\"" + text + "\"";
    std::string out = "concat(";
    for (size_t start = 0;;) {
        const auto quote = text.find('\'', start);
        // On the last piece quote is npos, and substr cuts the oversized length to the end of the
        // text. A text ending in a single quote gives a last piece of '', which concat accepts.
        out += "'" + text.substr(start, quote - start) + "'";
        if (quote == std::string::npos) break;
        out += ", \"'\", ";
        start = quote + 1;
    }
    return out + ")";
}

std::string AppPage::text() {
    const auto value = session_.execute("return document.body ? document.body.innerText : ''");
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Looks once, without waiting; for text that is still to come use wait_for_text.
bool AppPage::shows(const std::string& wanted) { return text().find(wanted) != std::string::npos; }

nlohmann::json AppPage::wait_until(const std::string& expression, const std::string& what, double seconds) {
    // The value itself is handed back, so an expression can both wait for something and fetch it.
    if (auto value = session_.poll(expression, seconds)) return *value;
    throw std::runtime_error(fmt::format("waited {} s for {}; the page shows:\n{}", seconds, what, text()));
}

void AppPage::wait_for_text(const std::string& wanted, double seconds) {
    // dump() turns the text into a quoted and escaped JSON string, which the script reads as a
    // literal, so quotes and line breaks in it cannot end the expression early.
    wait_until(fmt::format("document.body && document.body.innerText.includes({})", nlohmann::json(wanted).dump()),
               "\"" + wanted + "\"", seconds);
}

void AppPage::wait_until_gone(const std::string& gone, double seconds) {
    // The body must exist here too: without that check, a page still loading would fail the script
    // or pass for one where the text has gone.
    wait_until(fmt::format("document.body && !document.body.innerText.includes({})", nlohmann::json(gone).dump()),
               "\"" + gone + "\" to go away", seconds);
}

// The deadline is checked only after a failed look, so even a wait of 0 s searches once. The
// element is returned as soon as it exists, whether or not it is enabled.
std::string AppPage::element(const std::string& xpath, const std::string& what, double seconds) {
    const auto deadline = deadline_after(seconds);
    while (true) {
        if (auto found = session_.find(xpath)) return *found;
        if (Clock::now() > deadline) {
            throw std::runtime_error(fmt::format("waited {} s for {}; the page shows:\n{}", seconds, what, text()));
        }
        std::this_thread::sleep_for(100ms);
    }
}

void AppPage::click(const std::string& label, double seconds) {
    session_.click(element(button_xpath(label), "a button \"" + label + "\"", seconds));
}

bool AppPage::has_button(const std::string& label) { return session_.find(button_xpath(label)).has_value(); }

// A missing button counts as not enabled, so a false answer alone does not show that the button is
// there. Only the disabled attribute is read.
bool AppPage::button_enabled(const std::string& label) {
    const auto found = session_.find(button_xpath(label));
    if (!found) return false;
    return session_.attribute(*found, "disabled").is_null();
}

void AppPage::fill(const std::string& field_label, const std::string& value) {
    const auto field = element(fmt::format("//input[@aria-label={}]", xpath_literal(field_label)),
                               "a field \"" + field_label + "\"", 30);
    // The click puts the focus in the field before the keys arrive, as it would for a person.
    session_.click(field);
    session_.type(field, value);
}

void AppPage::choose(const std::string& field_label, const std::string& value) {
    // Expects the select inside a label whose span child holds exactly this name. The path is kept
    // because the option search and the final check build on it.
    const auto select_path = fmt::format("//label[span[normalize-space(.)={}]]//select", xpath_literal(field_label));
    const auto select = element(select_path, "a field \"" + field_label + "\"", 30);
    // Waited for separately, since the page may fill in the options after the select appears.
    const auto option = element(fmt::format("{}/option[@value={}]", select_path, xpath_literal(value)),
                                "an option \"" + value + "\" of \"" + field_label + "\"", 30);
    // With the arrow keys, as a person picks from a closed list with the keyboard: WebDriver's click
    // on an option of a list that the page has set itself may leave the page without a change event.
    const int steps = session_
                          .execute("return arguments[1].index - arguments[0].selectedIndex;",
                                   {{{kElementKey, select}}, {{kElementKey, option}}})
                          .get<int>();
    // One key press for each place between the selected option and the wanted one: from index 3 to
    // index 1, steps is -2 and two ArrowUp presses are sent. If the option is already selected, no
    // key is sent.
    std::string keys;
    for (int i = 0; i < std::abs(steps); ++i) keys += steps > 0 ? "\uE015" : "\uE013";  // ArrowDown, ArrowUp
    if (!keys.empty()) session_.type(select, keys);
    // Confirms that the keys had their effect. Each poll evaluates the path again, so a select
    // that the page has replaced meanwhile is still found.
    wait_until(fmt::format("document.evaluate({}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
                           ".singleNodeValue.value === {}",
                           nlohmann::json(select_path).dump(), nlohmann::json(value).dump()),
               "\"" + field_label + "\" to read \"" + value + "\"", 5);
}

void AppPage::drag_file_onto(const std::filesystem::path& file, const std::string& target_label) {
    // Where the target sits on the display: the window's place plus the element's place in the page.
    const auto centre = session_.execute(
        fmt::format("const e = document.querySelector('[aria-label=' + JSON.stringify({}) + ']');"
                    "if (!e) return null; e.scrollIntoView({{block: 'center'}}); const r = e.getBoundingClientRect();"
                    "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
                    nlohmann::json(target_label).dump()));
    // The script looks once and answers null when no element has the label, so the target must
    // already be on the page.
    if (!centre.is_array()) throw std::runtime_error("nothing on the page is named \"" + target_label + "\"");
    const auto window = session_.window_rect();
    // Adds page and window offsets: a window at 20 with the element's centre at 300 gives 320.
    // This holds when the page starts at the window's corner and one CSS pixel is one display
    // pixel.
    const int x = window["x"].get<int>() + centre[0].get<int>();
    const int y = window["y"].get<int>() + centre[1].get<int>();

    const char* source_program = std::getenv("ORVIX_DRAG_SOURCE");
    if (!source_program) throw std::runtime_error("ORVIX_DRAG_SOURCE is not set");
    // The source window sits right of the application's, where nothing covers it.
    orvix_test::Child source({source_program, "1300", "100", file.string()}, session_.app_env());
    const std::string xdotool = "DISPLAY=" + session_.display() + " xdotool ";
    const auto run = [](const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    };
    // The press must not come before the source window is there to receive it. If none shows
    // within 30 s, timeout ends the search with a failure status and run throws.
    run("DISPLAY=" + session_.display() +
        " timeout 30 xdotool search --sync --onlyvisible --name '^drag source$' >/dev/null");
    // One xdotool call holds the button down throughout. The short first move lets the source
    // recognise a drag, and the pauses give both windows time to react. For a target at 400,300
    // the pointer goes to 390,290 and then 400,300, so the target sees movement over itself before
    // the release.
    run(xdotool + fmt::format("mousemove 1400 200 mousedown 1 mousemove 1390 210 sleep 0.2 mousemove 1000 300 "
                              "sleep 0.2 mousemove {} {} sleep 0.2 mousemove {} {} sleep 0.3 mouseup 1 sleep 0.2",
                              x - 10, y - 10, x, y));
}

void AppPage::shot(const std::string& name, const std::string& focus) {
    // Scrolled where asked, and the page has painted what it shows: two frames have passed.
    session_.execute_async(
        "const [focus, done] = arguments;"
        "const e = focus ? document.querySelector(focus) : null; if (e) e.scrollIntoView({block: 'start'});"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
        nlohmann::json::array({focus}));
    shot_display(name);
}

void AppPage::shot_display(const std::string& name) {
    // The number rises before the shot is taken, so a failed shot leaves a gap. The third is named
    // "03-" plus the name.
    session_.screenshot(fmt::format("{:02}-{}", ++shot_number, name));
}

}  // namespace orvix_e2e
