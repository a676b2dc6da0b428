#pragma once

#include <cstddef>

#include "shell/context.hpp"

namespace orvix_lib::run {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

using ContextBuilder = Result<shell::ApplicationContext> (*)(shell::FrontEndAssets);

// Builds the application context on its own thread ("create-context", 8 MiB stack) and waits
// for it. When the thread cannot start, or the builder fails, it writes one line to standard
// error and ends the process at once with status 101: without a context there is no window.
shell::ApplicationContext create_context(shell::FrontEndAssets assets, ContextBuilder builder = &inner);

}  // namespace orvix_lib::run
