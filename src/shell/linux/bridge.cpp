#include "shell/linux/bridge.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "shell/linux/glib_handle.hpp"
#include "shell/linux/plugin_commands.hpp"
#include "util/json_text.hpp"

namespace orvix_lib::shell::linux_gtk {

namespace {

// A held reply and the JavaScript context that the answer is made in.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    void answer(const std::string& envelope) {
        GObjectPtr<JSCValue> value(jsc_value_new_from_json(context, envelope.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

}  // namespace

std::string Bridge::ok_envelope(const std::string& value_json) {
    return fmt::format("{{\"ok\":true,\"value\":{}}}", value_json);
}

std::string Bridge::error_envelope(const std::string& error_json) {
    return fmt::format("{{\"ok\":false,\"error\":{}}}", error_json);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    GCharPtr text(jsc_value_to_json(message, 0));
    static_cast<Bridge*>(data)->call(text ? text.get() : "null", [pending](Result<std::string> result) {
        pending->answer(result ? ok_envelope(*result) : error_envelope(util::json_quote(result.error())));
        delete pending;
    });
    return TRUE;
}

void Bridge::attach(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_message), this);
}

void Bridge::call(const std::string& message_json, Respond respond) {
    const auto message = nlohmann::json::parse(message_json, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        return respond(fail("invalid message: expected {cmd, args}"));
    }
    const auto name = message["cmd"].get<std::string>();
    const auto args = message.contains("args") && !message["args"].is_null() ? message["args"] : nlohmann::json::object();

    if (name.find('.') != std::string::npos) {
        const char* uri = webkit_web_view_get_uri(shell_.view);
        if (auto allowed = shell_.setup.authorize(name, shell_.setup.window.label, shell_.setup.window.label,
                                                  uri ? uri : "");
            !allowed) {
            return respond(fail(allowed.error()));
        }
        return run_plugin_command(shell_, name, args, std::move(respond));
    }

    // The dispatcher answers on a worker thread with the result's JSON text, or the JSON text of
    // the error message; the page's answer goes out on the main thread.
    auto shared = std::make_shared<Respond>(std::move(respond));
    const bool handled = dispatcher_.dispatch_command(name, args.dump(), [shared](bool resolved, std::string json_text) {
        on_main_thread([shared, resolved, json_text = std::move(json_text)]() mutable {
            auto* pending = shared.get();
            if (resolved) {
                (*pending)(std::move(json_text));
            } else {
                // Already a JSON string: hand it through unquoted by answering the raw envelope.
                auto text = nlohmann::json::parse(json_text, nullptr, false);
                (*pending)(fail(text.is_string() ? text.get<std::string>() : json_text));
            }
        });
    });
    if (!handled) (*shared)(fail(command_not_found(name)));
}

}  // namespace orvix_lib::shell::linux_gtk
