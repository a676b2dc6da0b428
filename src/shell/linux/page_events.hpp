#pragma once

#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvix_lib::shell::linux_gtk {

// Native-to-page events: delivered only for the names the page listens to (through
// "event.listen"), by calling window.__ORVIX__.emit(name, payload) in the page. Deep links that
// arrive before the page listens wait for it. Main thread only.
class PageEvents {
public:
    explicit PageEvents(WebKitWebView* view) : view_(view) {}

    void listen(const std::string& name);
    void unlisten(const std::string& name);
    bool listening(std::string_view name) const { return listened_.contains(name); }
    // A new document has no listeners yet.
    void reset() { listened_.clear(); }

    // Delivers the event when the page listens to it; answers whether it did.
    bool emit(std::string_view name, const std::string& payload_json);
    // Links of the application's scheme: delivered now, or kept until the page listens.
    void deep_links(std::vector<std::string> urls);

private:
    WebKitWebView* view_;
    std::set<std::string, std::less<>> listened_;
    std::vector<std::string> waiting_links_;
};

}  // namespace orvix_lib::shell::linux_gtk
