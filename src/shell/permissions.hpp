#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"
#include "util/glob.hpp"

namespace orvix_lib::shell {

// What a scope holds: allowed and denied values, each a JSON value (our scopes use objects
// such as {"url": "https://*"}).
struct GrantScope {
    std::vector<nlohmann::json> allow{};
    std::vector<nlohmann::json> deny{};

    bool operator==(const GrantScope&) const = default;
};

// One grant of one command: which pages, in which windows or web views, may call it.
struct CommandGrant {
    enum class Context { local, remote };
    Context context = Context::local;
    std::vector<std::string> remote_urls{};  // URL patterns of the pages a remote grant admits
    std::vector<util::Glob> windows{};
    std::vector<util::Glob> webviews{};
    std::optional<std::uint64_t> scope_id{};

    bool operator==(const CommandGrant&) const = default;
};

// The resolved permission set, keyed by full command name ("group.command").
struct PermissionGrants {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands{};
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands{};
    std::map<std::uint64_t, GrantScope> command_scopes{};
    std::map<std::string, GrantScope, std::less<>> global_scopes{};  // by plug-in name
    bool has_app_acl = false;  // whether the application's own commands are checked too

    bool operator==(const PermissionGrants&) const = default;
};

// One named permission of a catalogue: the commands it allows or denies.
struct Permission {
    std::string description{};
    std::vector<std::string> allow_commands{};
    std::vector<std::string> deny_commands{};
    std::optional<GrantScope> scope{};
    std::vector<std::string> platforms{};  // empty: every platform

    bool operator==(const Permission&) const = default;
};

struct PermissionSet {
    std::string description{};
    std::vector<std::string> permissions{};

    bool operator==(const PermissionSet&) const = default;
};

// The shell's or one plug-in's own definition of its permissions.
struct PermissionCatalogue {
    std::optional<PermissionSet> default_set{};
    std::map<std::string, Permission> permissions{};
    std::map<std::string, PermissionSet> sets{};
    std::optional<std::string> global_scope_schema{};

    bool operator==(const PermissionCatalogue&) const = default;
};

using CatalogueMap = std::map<std::string, PermissionCatalogue, std::less<>>;

// The 17 catalogues of the shell core, its command groups and the plug-ins, by name.
CatalogueMap build_catalogues();

// The main window's permission set. Fails when a grant's window pattern does not compile.
Result<PermissionGrants> build_permission_grants();

}  // namespace orvix_lib::shell
