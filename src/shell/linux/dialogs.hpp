#pragma once

#include <nlohmann/json_fwd.hpp>

#include "shell/linux/shell_context.hpp"

namespace orvix_lib::shell::linux_gtk {

// The dialog plug-in: "open" and "save" file choosers (chosen paths join the file-system
// scope), and the "message", "ask" and "confirm" boxes. All answer when the user closes them.
void dialog_open(ShellContext& shell, const nlohmann::json& args, Respond respond);
void dialog_save(ShellContext& shell, const nlohmann::json& args, Respond respond);
void dialog_message(ShellContext& shell, const nlohmann::json& args, Respond respond, GtkButtonsType buttons);

}  // namespace orvix_lib::shell::linux_gtk
