#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "shell/permissions.hpp"

namespace orvix_lib::shell {

// The custom scheme that serves the embedded front-end; only its pages are local.
inline constexpr std::string_view kAppScheme = "orvix-app";

// The page that makes a call, as the permission check sees it.
struct CallOrigin {
    bool local = false;
    std::string url{};

    // Local exactly when the page came from the application's own scheme.
    static CallOrigin of_page(std::string_view url);
};

// The shell's permission check for the page's calls of shell and plug-in commands. It is built
// once and only read afterwards.
class CommandAuthority {
public:
    CommandAuthority(CatalogueMap catalogues, PermissionGrants grants);

    // The grant entries that admit this call, or "Command {} not allowed by ACL". The program's
    // own commands pass unchecked (with no entries) unless the set declares a table for them.
    Result<std::vector<CommandGrant>> authorize(std::string_view command, std::string_view window,
                                                std::string_view webview, const CallOrigin& origin) const;
    // The same decision without the entries, for a caller that only needs the verdict.
    Result<void> admits(std::string_view command, std::string_view window, std::string_view webview,
                        const CallOrigin& origin) const;

    // The plug-in's global scope, or nullptr when it has none.
    const GrantScope* global_scope(std::string_view plugin) const;

    const CatalogueMap& catalogues() const { return catalogues_; }
    const PermissionGrants& grants() const { return grants_; }

    bool operator==(const CommandAuthority&) const = default;

private:
    // The entries of a command that is granted and not denied; null otherwise.
    const std::vector<CommandGrant>* grant_entries(std::string_view command) const;

    CatalogueMap catalogues_;
    PermissionGrants grants_;
};

// Shell and plug-in commands are named "group.command"; the program's own have no group.
bool is_shell_command(std::string_view command);

}  // namespace orvix_lib::shell
