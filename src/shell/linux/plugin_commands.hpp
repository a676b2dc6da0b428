#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "shell/linux/shell_context.hpp"

namespace orvix_lib::shell::linux_gtk {

// Runs a shell or plug-in command ("group.command") that the permission check admitted. A
// granted command that this shell does not carry answers a clear error; every call is answered.
void run_plugin_command(ShellContext& shell, std::string_view name, const nlohmann::json& args, Respond respond);

}  // namespace orvix_lib::shell::linux_gtk
