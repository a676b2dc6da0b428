#include "shell/linux/bridge.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <memory>

#include "shell/bridge_message.hpp"
#include "shell/command_authority.hpp"
#include "shell/linux/glib_handle.hpp"
#include "shell/linux/plugin_commands.hpp"
#include "util/json_text.hpp"

namespace orvix_lib::shell::linux_gtk {

namespace {

// WebKit reads an answer in the JavaScript context it keeps for the values of script messages, and
// drops that context once it has gone unused for ten seconds (WebKitGTK 2.50), making a new one when
// next needed. A value from a dropped context is read across two engines: a string of the old one
// is left in the new one's table of names and freed with the old one, and the program crashes when
// WebKit drops the new one in turn. A call's own context is surely still WebKit's for a while after
// the call came; an answer that comes later is made in the context of a value WebKit has just given.
constexpr gint64 kCallContextKeptMicros = 2 * G_USEC_PER_SEC;

// A held reply, with what its answer is made in.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // the call's
    WebKitWebView* view;
    gint64 came = g_get_monotonic_time();

    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
        g_object_unref(view);
    }

    void answer_in(JSCContext* in, const std::string& envelope) const {
        GObjectPtr<JSCValue> value(jsc_value_new_from_json(in, envelope.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
    }
};

struct LateAnswer {
    std::unique_ptr<PendingReply> pending;
    std::string envelope;
    std::move_only_function<void()> then;
};

void on_current_value(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<LateAnswer> late(static_cast<LateAnswer*>(data));
    GObjectPtr<JSCValue> current(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    if (!current) {
        // The page that asked has gone (another document, or its process ended): no value reaches it.
        webkit_script_message_reply_return_error_message(late->pending->reply, "the page went away before the answer");
    } else {
        late->pending->answer_in(jsc_value_get_context(current.get()), late->envelope);
    }
    if (late->then) late->then();
}

// Answers once and lets the reply go; `then` runs once the answer is on its way to the page.
void settle(PendingReply* held, std::string envelope, std::move_only_function<void()> then = {}) {
    std::unique_ptr<PendingReply> pending(held);
    if (g_get_monotonic_time() - pending->came < kCallContextKeptMicros) {
        pending->answer_in(pending->context, envelope);
        if (then) then();
        return;
    }
    auto* view = pending->view;
    webkit_web_view_evaluate_javascript(view, "undefined", -1, nullptr, nullptr, nullptr, on_current_value,
                                        new LateAnswer{std::move(pending), std::move(envelope), std::move(then)});
}

// More distinct names than the shell has commands come only from a page that makes them up.
constexpr size_t kMostDecisions = 256;

}  // namespace

std::string Bridge::ok_envelope(const std::string& value_json) {
    return fmt::format("{{\"ok\":true,\"value\":{}}}", value_json);
}

std::string Bridge::error_envelope(const std::string& error_json) {
    return fmt::format("{{\"ok\":false,\"error\":{}}}", error_json);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto& bridge = *static_cast<Bridge*>(data);
    // Answered exactly once: by the command's task, or here.
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))),
                                     WEBKIT_WEB_VIEW(g_object_ref(bridge.shell_.view))};
    const auto answer_now = [pending](std::string envelope) { settle(pending, std::move(envelope)); };

    // One trip through the page's engine for the whole message: every further property read or
    // conversion of the value would be another.
    GCharPtr text(jsc_value_to_json(message, 0));
    auto call = read_bridge_call(text ? text.get() : "null");
    if (!call) {
        answer_now(error_envelope(util::json_quote(call.error())));
        return TRUE;
    }
    if (is_shell_command(call->name)) {
        bridge.call(call->name, std::move(call->args_json), [answer_now](Result<std::string> result) {
            answer_now(result ? ok_envelope(*result) : error_envelope(util::json_quote(result.error())));
        });
        return TRUE;
    }

    const std::string_view name = call->name;
    const bool paid = commands::starts_paid_job(name);
    if (paid && bridge.ending_) {
        answer_now(error_envelope(util::json_quote(fmt::format("Command {} not started: Orvix is closing", name))));
        return TRUE;
    }
    if (paid) ++bridge.paid_starts_;
    // The task answers with the result's JSON text or the error message's; the envelope is made on
    // the worker, so the main thread only hands the value to WebKit. The bridge lives as long as
    // the process.
    const bool handled = bridge.dispatcher_.dispatch_command(
        name, std::move(call->args_json), [pending, paid, &bridge](bool resolved, std::string json_text) {
            auto envelope = resolved ? ok_envelope(json_text) : error_envelope(json_text);
            on_main_thread([pending, paid, &bridge, envelope = std::move(envelope)]() mutable {
                // A paid start counts until its answer is on its way: the end of the program
                // waits for the page to hear of the job before it asks for the page's last writes.
                settle(pending, std::move(envelope), [paid, &bridge] {
                    if (paid) bridge.paid_start_answered();
                });
            });
        });
    if (!handled) answer_now(error_envelope(util::json_quote(commands::command_not_found(name))));
    return TRUE;
}

void Bridge::stop_paid_starts(std::move_only_function<void()> then) {
    ending_ = true;
    if (paid_starts_ == 0) return then();
    after_paid_starts_ = std::move(then);
}

void Bridge::paid_start_answered() {
    if (--paid_starts_ == 0 && after_paid_starts_) std::exchange(after_paid_starts_, nullptr)();
}

void Bridge::attach(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_message), this);
}

const Result<void>& Bridge::permission(std::string_view name) {
    // The URI is null before content has begun loading.
    const char* uri = webkit_web_view_get_uri(shell_.view);
    const std::string_view page = uri ? uri : "";
    if (page != decided_page_ || decisions_.size() >= kMostDecisions) {
        decisions_.clear();
        decided_page_ = page;
    }
    auto found = decisions_.find(name);
    if (found == decisions_.end()) {
        const auto& label = shell_.setup.window.label;
        found = decisions_.emplace(std::string(name), shell_.setup.authorize(name, label, label, page)).first;
    }
    return found->second;
}

void Bridge::call(std::string_view name, std::string args_json, Respond respond) {
    if (const auto& allowed = permission(name); !allowed) return respond(fail(allowed.error()));
    auto args = args_json == "{}" ? nlohmann::json::object() : nlohmann::json::parse(args_json, nullptr, false);
    if (args.is_discarded()) args = nlohmann::json::object();
    // The commands copy and write out what they are given (an event's payload), once per level of
    // nesting: the page's text is read without recursion, and refused past what any value may hold.
    if (util::nests_deeper_than(args, util::kMaxJsonDepth)) {
        return respond(fail(fmt::format("invalid args for command `{}`: {}", name, util::too_deep_text())));
    }
    run_plugin_command(shell_, name, args, std::move(respond));
}

}  // namespace orvix_lib::shell::linux_gtk
