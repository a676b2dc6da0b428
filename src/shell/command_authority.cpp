/*
 * Decides whether a page's call of a command may run. The command's name selects its grant
 * entries, unless it is denied, and each entry is then tested against the page's origin and the
 * labels of the calling webview and window. authorize and admits go through the same two helpers,
 * so their verdicts agree; the first collects every matching entry, the second stops at one.
 */
#include "shell/command_authority.hpp"

#include <fmt/core.h>

#include "shell/url_scope.hpp"

namespace orvix_lib::shell {

namespace {

// An empty list matches nothing, so a grant that lists neither windows nor webviews admits no
// call.
bool any_matches(const std::vector<util::Glob>& patterns, std::string_view label) {
    for (const auto& pattern : patterns) {
        if (pattern.matches(label)) return true;
    }
    return false;
}

// The two kinds of grant never overlap: a remote grant does not admit a local page, even if one of
// its patterns would match that page's URL.
bool context_matches(const CommandGrant& grant, const CallOrigin& origin) {
    if (grant.context == CommandGrant::Context::local) return origin.local;
    if (origin.local) return false;
    for (const auto& pattern : grant.remote_urls) {
        if (url_pattern_matches(pattern, origin.url)) return true;
    }
    return false;
}

bool admits_call(const CommandGrant& grant, std::string_view window, std::string_view webview,
                 const CallOrigin& origin) {
    return context_matches(grant, origin) && (any_matches(grant.webviews, webview) || any_matches(grant.windows, window));
}

std::unexpected<std::string> rejected(std::string_view command) {
    return fail(fmt::format("Command {} not allowed by ACL", command));
}

}  // namespace

CallOrigin CallOrigin::of_page(std::string_view url) {
    const bool local = url.size() > kAppScheme.size() && url.starts_with(kAppScheme) && url[kAppScheme.size()] == ':';
    return CallOrigin{.local = local, .url = std::string(url)};
}

bool is_shell_command(std::string_view command) { return command.find('.') != std::string_view::npos; }

CommandAuthority::CommandAuthority(CatalogueMap catalogues, PermissionGrants grants)
    : catalogues_(std::move(catalogues)), grants_(std::move(grants)) {}

const std::vector<CommandGrant>* CommandAuthority::grant_entries(std::string_view command) const {
    // A denial with at least one entry blocks the command for every window and origin, whatever is
    // granted; an empty denial list blocks nothing.
    if (const auto denied = grants_.denied_commands.find(command);
        denied != grants_.denied_commands.end() && !denied->second.empty()) {
        return nullptr;
    }
    const auto granted = grants_.allowed_commands.find(command);
    return granted == grants_.allowed_commands.end() ? nullptr : &granted->second;
}

Result<std::vector<CommandGrant>> CommandAuthority::authorize(std::string_view command, std::string_view window,
                                                              std::string_view webview,
                                                              const CallOrigin& origin) const {
    // Here an empty list means success without a check; further down, no matching entry means
    // rejection.
    if (!grants_.has_app_acl && !is_shell_command(command)) return std::vector<CommandGrant>{};
    std::vector<CommandGrant> matching;
    if (const auto* entries = grant_entries(command)) {
        for (const auto& grant : *entries) {
            if (admits_call(grant, window, webview, origin)) matching.push_back(grant);
        }
    }
    if (matching.empty()) return rejected(command);
    return matching;
}

Result<void> CommandAuthority::admits(std::string_view command, std::string_view window, std::string_view webview,
                                      const CallOrigin& origin) const {
    if (!grants_.has_app_acl && !is_shell_command(command)) return {};
    if (const auto* entries = grant_entries(command)) {
        for (const auto& grant : *entries) {
            if (admits_call(grant, window, webview, origin)) return {};
        }
    }
    return rejected(command);
}

const GrantScope* CommandAuthority::global_scope(std::string_view plugin) const {
    const auto it = grants_.global_scopes.find(plugin);
    // Points into this object's own table, so it must not be used after the authority is gone.
    return it == grants_.global_scopes.end() ? nullptr : &it->second;
}

}  // namespace orvix_lib::shell
