/*
 * Keeps the set of event names the page listens to and sends events as script run in the page;
 * deep links that find no listener queue up and go out together once there is one.
 */
#include "shell/linux/page_events.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

namespace orvix_lib::shell::linux_gtk {

namespace {
constexpr std::string_view kDeepLink = "deep-link";
}

void PageEvents::listen(const std::string& name) {
    listened_.insert(name);
    if (name == kDeepLink && !waiting_links_.empty()) {
        // The name is in the set by now, so emit delivers, and the queue is emptied first, so no
        // link goes out twice.
        deep_links(std::exchange(waiting_links_, {}));
    }
}

void PageEvents::unlisten(const std::string& name) {
    if (auto found = listened_.find(name); found != listened_.end()) listened_.erase(found);
}

// The payload goes into the script as it stands, so it has to be valid JSON already; only the name
// is quoted here.
bool PageEvents::emit(std::string_view name, const std::string& payload_json) {
    if (!listening(name)) return false;
    const auto script = fmt::format("window.__ORVIX__&&window.__ORVIX__.emit&&window.__ORVIX__.emit({},{});",
                                    util::json_quote(name), payload_json);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return true;
}

void PageEvents::deep_links(std::vector<std::string> urls) {
    if (urls.empty()) return;
    if (!emit(kDeepLink, nlohmann::json(urls).dump())) {
        waiting_links_.insert(waiting_links_.end(), urls.begin(), urls.end());
    }
}

}  // namespace orvix_lib::shell::linux_gtk
