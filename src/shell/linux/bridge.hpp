#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/registry.hpp"
#include "shell/linux/shell_context.hpp"

namespace orvix_lib::shell::linux_gtk {

// The page's one way in: window.webkit.messageHandlers.invoke.postMessage({cmd, args}) answers a
// promise with {ok: true, value} or {ok: false, error}. Names with a "." are shell and plug-in
// commands, checked by the permission set; every other name goes to the program's dispatcher.
// Every call is answered exactly once, on the main thread.
class Bridge {
public:
    Bridge(ShellContext& shell, const commands::Dispatcher& dispatcher) : shell_(shell), dispatcher_(dispatcher) {}

    void attach(WebKitUserContentManager* content);

    // For the program's end: from now on a call that would start a paid job is refused, since the
    // program would end before its answer, the job's only record, could be written down. `then`
    // runs once every such call already under way has been answered (at once when none is).
    void stop_paid_starts(std::move_only_function<void()> then);

    // The envelope texts, from a value's JSON text or an error's JSON text.
    static std::string ok_envelope(const std::string& value_json);
    static std::string error_envelope(const std::string& error_json);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data);
    void call(std::string_view name, std::string args_json, Respond respond);
    // The permission check's answer for a shell or plug-in command from the page now shown.
    const Result<void>& permission(std::string_view name);
    void paid_start_answered();

    ShellContext& shell_;
    const commands::Dispatcher& dispatcher_;
    size_t paid_starts_ = 0;  // calls that start a paid job, not yet answered
    bool ending_ = false;
    std::move_only_function<void()> after_paid_starts_;
    // The permission set never changes, so its answer for one command and one page is decided once.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::string decided_page_;
    std::unordered_map<std::string, Result<void>, NameHash, std::equal_to<>> decisions_;
};

}  // namespace orvix_lib::shell::linux_gtk
