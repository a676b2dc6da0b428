#include "util/named_thread.hpp"

#include <fmt/core.h>
#include <pthread.h>

#include "util/handle.hpp"
#include "util/os_error.hpp"

namespace orvix_lib::util {

namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void* trampoline(void* raw) {
    auto* start = static_cast<Start*>(raw);
    // Linux keeps 15 characters of a thread's name; a longer one would make the call fail.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

// The form of the error that the start-up reports when its thread cannot be started.
std::string os_error(int code) { return fmt::format("{} (os error {})", os_error_text(code), code); }

using ThreadAttributes = InPlace<pthread_attr_t, pthread_attr_init, pthread_attr_destroy>;

}  // namespace

Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body) {
    ThreadAttributes attributes;
    if (const int error = pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0) {
        return fail(os_error(error));
    }
    Start start{name, std::move(body)};
    pthread_t thread{};
    if (const int error = pthread_create(&thread, attributes.get(), trampoline, &start); error != 0) {
        return fail(os_error(error));
    }
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace orvix_lib::util
