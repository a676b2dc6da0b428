/*
 * Builds the long-lived objects of the program in dependency order and hands them to the shell's
 * event loop. `run` takes the test option out of the arguments, creates the pool, state,
 * dispatcher and context, and has `shell_setup` translate the context into plain values and
 * callbacks for the shell. Those callbacks refer back into the context, which is why it is a
 * static object. The process ends with the loop's result, or earlier if there is no HTTP client.
 */
#include "app/run.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "commands/registry.hpp"
#include "runtime/task_pool.hpp"
#include "settings/settings.hpp"
#include "shell/application.hpp"
#include "shell/context_startup.hpp"
#include "shell/url_scope.hpp"

namespace orvix_lib {

namespace {

using shell::ShellSetup;

// Takes a string, or the first element of an array: ["a", "b"] gives "a". A missing member, an
// empty array or a value that is not a string gives empty text.
std::string json_text_at(const nlohmann::json& object, std::string_view member) {
    const auto found = object.find(member);
    if (found == object.end()) return {};
    const auto& value = found->is_array() && !found->empty() ? found->front() : *found;
    return value.is_string() ? value.get<std::string>() : std::string();
}

// What the platform's shell takes from the application context. The context outlives the shell.
ShellSetup shell_setup(const shell::ApplicationContext& context) {
    const auto& config = context.config;
    // Needs at least one configured window; front() on an empty list is undefined.
    const auto& window = config.windows.front();
    ShellSetup setup;
    setup.product_name = config.product_name;
    setup.version = context.package_info.version.text();
    setup.identifier = config.identifier;
    setup.window = {.label = window.label,
                    .title = window.title,
                    .width = int(window.width),
                    .height = int(window.height),
                    .min_width = int(window.min_width.value_or(0)),
                    .min_height = int(window.min_height.value_or(0))};
    if (context.default_window_icon) {
        const auto& icon = *context.default_window_icon;
        setup.icon = shell::WindowIcon{icon.rgba, int(icon.width), int(icon.height)};
    }
    setup.assets = context.assets.get();
    // This callback and the two below hold references or pointers into the context instead of
    // copies, so moving or destroying it would leave them dangling.
    setup.authorize = [&authority = context.authority](std::string_view command, std::string_view window_label,
                                                       std::string_view webview, std::string_view page_url) -> Result<void> {
        return authority.admits(command, window_label, webview, shell::CallOrigin::of_page(page_url));
    };
    setup.file_scope = [&scope = config.security.asset_scope](std::string_view path) { return scope.allows(path); };
    // Stands in when no "opener" scope is configured, so the callback's pointer is never null. It
    // is static because the callback outlives this function.
    static const shell::GrantScope kNothing{};
    const auto* opener = context.authority.global_scope("opener");
    setup.opener_allows = [opener = opener ? opener : &kNothing](std::string_view url) {
        return shell::opener_scope_allows(*opener, url);
    };
    if (auto found = config.plugins.find(std::string(shell::kDeepLinkPlugin)); found != config.plugins.end()) {
        for (const auto& scheme : found->second.value("desktop", nlohmann::json::object()).value("schemes", nlohmann::json::array())) {
            if (scheme.is_string()) setup.deep_link_schemes.push_back(scheme.get<std::string>());
        }
    }
    if (auto found = config.plugins.find(std::string(shell::kUpdaterPlugin)); found != config.plugins.end()) {
        setup.update_endpoint = json_text_at(found->second, "endpoints");
        setup.update_pubkey = json_text_at(found->second, "pubkey");
    }
    return setup;
}

// Without the client no network command can run: start-up ends here, before any window.
net::Client http_client_or_stop() {
    auto client = net::Client::create();
    if (!client) {
        fmt::print(stderr, "The HTTP client cannot be created: {}\n", client.error());
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers and need not flush streams, hence the fflush
        // before it.
        std::_Exit(101);
    }
    return std::move(*client);
}

}  // namespace

void run::run(int argc, char** argv) {
    // The one option, for tests: "--automation" lets WebDriver drive the window.
    shell::LaunchOptions options;
    std::vector<char*> args(argv, argv + argc);
    if (auto found = std::ranges::find_if(args, [](char* arg) { return std::string_view(arg) == "--automation"; });
        found != args.end()) {
        options.automation = true;
        args.erase(found);
    }
    // Keeps the argv convention of a null after the last argument. "prog --automation x" becomes
    // {prog, x, null}, and the count passed on is 3 - 1 = 2.
    args.push_back(nullptr);

    // Everything below lives until the process ends; the event loop ends the process itself.
    static runtime::TaskPool pool;
    static const AppState state{http_client_or_stop()};
    // Takes the state and the pool, so both must be built first.
    static const commands::Dispatcher dispatcher(state, Settings::builtin(), pool);
    static const auto context = run::create_context(shell::FrontEndAssets::embedded());
    static const auto setup = shell_setup(context);
    std::exit(
        shell::run_application(setup, dispatcher, pool, state.client, options, int(args.size() - 1), args.data()));
}

}  // namespace orvix_lib
