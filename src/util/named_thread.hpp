#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "result.hpp"

namespace orvix_lib::util {

// Runs `body` on a new thread with the given name (at most 15 characters are kept) and stack
// size, and waits for it to end. Fails with the system's error text, without running `body`,
// when the thread cannot be started.
Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace orvix_lib::util
