/*
 * Builds GTK file choosers and message boxes from a page's JSON arguments and answers through the
 * given callback once the user closes them. The opening functions return as soon as the dialog is
 * shown, so what the answer needs travels in a heap record passed to the "response" handler. That
 * handler takes the record over, gets rid of the dialog and sends the result as JSON text. Chosen
 * files are added to the shell's picked paths before the answer goes out, so the page doesn't
 * learn of a path ahead of that.
 */
#include "shell/linux/dialogs.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "shell/linux/glib_handle.hpp"

namespace orvix_lib::shell::linux_gtk {

namespace {

// A missing key and a value of another type both give the fallback, but an empty string that is
// present is returned as it is.
std::string text_arg(const nlohmann::json& args, const char* name, std::string fallback = {}) {
    if (args.is_object()) {
        if (auto found = args.find(name); found != args.end() && found->is_string()) return found->get<std::string>();
    }
    return fallback;
}

bool flag_arg(const nlohmann::json& args, const char* name) {
    if (!args.is_object()) return false;
    auto found = args.find(name);
    return found != args.end() && found->is_boolean() && found->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
    // The contains() check has to come first: operator[] on a const object must not be given a
    // missing key.
    if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
    for (const auto& entry : args["filters"]) {
        if (!entry.is_object()) continue;
        auto* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_arg(entry, "name").c_str());
        if (entry.contains("extensions") && entry["extensions"].is_array()) {
            for (const auto& extension : entry["extensions"]) {
                if (!extension.is_string()) continue;
                // GTK's patterns are case-sensitive; clips come as ".MP4" as often as ".mp4".
                std::string pattern = "*.";
                for (char c : extension.get<std::string>()) {
                    const char lower = char(g_ascii_tolower(c)), upper = char(g_ascii_toupper(c));
                    // For example, "mp4" becomes "*.[mM][pP]4": the digit has no case and stays a
                    // plain character, as do bytes outside ASCII.
                    pattern += lower == upper ? std::string(1, c) : std::string{'[', lower, upper, ']'};
                }
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
        }
        // The chooser takes over the new filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

struct ChooserCall {
    ShellContext* shell;
    Respond respond;
    bool multiple;
};

// Answers null on cancel or when no file came back, an array of paths if several were allowed, and
// otherwise the one path as a string. With "multiple" set, a single chosen file still comes as an
// array of one.
void chooser_done(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
    nlohmann::json value = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        nlohmann::json paths = nlohmann::json::array();
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item; item = item->next) {
            auto* name = static_cast<gchar*>(item->data);
            call->shell->picked.add(name);
            paths.push_back(name);
            // The list and its names belong to the caller. A name may be freed here because
            // push_back has made its own string of it.
            g_free(name);
        }
        g_slist_free(files);
        if (!paths.empty()) value = call->multiple ? paths : paths.front();
    }
    // Drops the reference from gtk_file_chooser_native_new, which kept the dialog alive while it
    // was shown; the file names must be read before this.
    g_object_unref(dialog);
    call->respond(value.dump());
}

void run_chooser(ShellContext& shell, const nlohmann::json& args, Respond respond, GtkFileChooserAction action,
                 const char* accept) {
    const bool multiple = flag_arg(args, "multiple");
    auto* dialog = gtk_file_chooser_native_new(text_arg(args, "title").c_str(), shell.window, action, accept, "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, args);
    if (const auto start = text_arg(args, "defaultPath"); !start.empty()) {
        // An existing folder is where the chooser starts, whatever the action; other text is
        // treated according to whether the user saves or opens.
        if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, start.c_str());
        } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_current_name(chooser, start.c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, start.c_str());
        }
    }
    // Owned by chooser_done from the moment the dialog responds. The record keeps a bare pointer
    // to the shell, which must therefore outlive the dialog.
    auto* call = new ChooserCall{&shell, std::move(respond), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(chooser_done), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct MessageCall {
    Respond respond;
    bool yes_no;
};

void message_done(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<MessageCall> call(static_cast<MessageCall*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Covers both yes/no and OK/cancel buttons. Closing the window by other means gives a
    // different response and so counts as no.
    const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
    call->respond(call->yes_no ? nlohmann::json(yes).dump() : std::string("null"));
}

}  // namespace

void dialog_open(ShellContext& shell, const nlohmann::json& args, Respond respond) {
    const auto action = flag_arg(args, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    run_chooser(shell, args, std::move(respond), action, "_Open");
}

void dialog_save(ShellContext& shell, const nlohmann::json& args, Respond respond) {
    run_chooser(shell, args, std::move(respond), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
}

void dialog_message(ShellContext& shell, const nlohmann::json& args, Respond respond, GtkButtonsType buttons) {
    const auto kind = text_arg(args, "kind", "info");
    // An error or warning kind decides the icon; any other kind leaves it to the buttons, so a
    // lone OK shows information and a choice shows a question.
    const auto type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING
                      : buttons == GTK_BUTTONS_OK ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
    // The message goes in as an argument to "%s", so a percent sign in the page's text is shown
    // and not read as a format.
    auto* dialog = gtk_message_dialog_new(shell.window, GTK_DIALOG_MODAL, type, buttons, "%s",
                                          text_arg(args, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text_arg(args, "title", shell.setup.product_name).c_str());
    // With a lone OK button there is nothing to choose, and message_done answers null instead of
    // true or false.
    auto* call = new MessageCall{std::move(respond), buttons != GTK_BUTTONS_OK};
    g_signal_connect(dialog, "response", G_CALLBACK(message_done), call);
    gtk_widget_show(dialog);
}

}  // namespace orvix_lib::shell::linux_gtk
