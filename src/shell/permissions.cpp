/*
 * Turns the generated permission tables into run-time structures: the catalogues that describe
 * permissions, and the grants that say which windows and web views may call which command. Table
 * text is copied into owned strings and JSON values on the way. The two builders share no state
 * and do not depend on each other's order; only the grants can fail, on a pattern that does not
 * compile.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <fmt/core.h>

#include "shell/permission_table.hpp"

namespace orvix_lib::shell {

namespace {

// Underscores turn into hyphens in the whole name: "allow" with "open_url" gives "allow-open-url".
// Commands that differ only in that character would share one name.
std::string permission_name(std::string_view verb, std::string_view command) {
    std::string name = fmt::format("{}-{}", verb, command);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

PermissionCatalogue catalogue_from(const table::CatalogueRow& row) {
    PermissionCatalogue catalogue;
    if (!row.global_scope.empty()) catalogue.global_scope_schema = std::string(row.global_scope);
    PermissionSet defaults{.description = fmt::format("Default permissions of {}.", row.name)};
    if (row.commands.empty()) {
        // A catalogue without commands of its own gathers the default sets of others.
        for (const auto name : row.defaults) defaults.permissions.push_back(fmt::format("{}:default", name));
    }
    // A command yields both an allow and a deny permission, but only the allow one can enter the
    // default set.
    for (const auto command : row.commands) {
        const std::string full = fmt::format("{}.{}", row.prefix, command);
        catalogue.permissions.emplace(permission_name("allow", command),
                                      Permission{.description = fmt::format("Allows `{}`.", full),
                                                 .allow_commands = {full}});
        catalogue.permissions.emplace(permission_name("deny", command),
                                      Permission{.description = fmt::format("Denies `{}`.", full),
                                                 .deny_commands = {full}});
        // The row lists defaults by bare command name, whereas the set refers to permissions, so
        // the name must be built exactly like the map key above.
        if (std::ranges::find(row.defaults, command) != row.defaults.end()) {
            defaults.permissions.push_back(permission_name("allow", command));
        }
    }
    catalogue.default_set = std::move(defaults);
    return catalogue;
}

// The first bad pattern ends the work and is quoted in the error. An empty list of patterns
// succeeds with an empty result.
Result<std::vector<util::Glob>> compile_all(std::span<const std::string_view> patterns) {
    std::vector<util::Glob> globs;
    for (const auto pattern : patterns) {
        auto glob = util::Glob::compile(pattern);
        if (!glob) return fail(fmt::format("window pattern `{}`: {}", pattern, glob.error()));
        globs.push_back(std::move(*glob));
    }
    return globs;
}

std::vector<nlohmann::json> scope_values(std::span<const table::ScopeEntry> entries) {
    std::vector<nlohmann::json> values;
    for (const auto& entry : entries) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& member : entry.members) object[std::string(member.key)] = member.value;
        values.push_back(std::move(object));
    }
    return values;
}

}  // namespace

CatalogueMap build_catalogues() {
    CatalogueMap map;
    for (const auto& row : table::catalogues()) map.emplace(row.name, catalogue_from(row));
    return map;
}

Result<PermissionGrants> build_permission_grants() {
    const auto capability = table::main_capability();
    // Each grant compiles its own patterns, as each carries its own copy.
    PermissionGrants grants;
    for (const auto command : capability.commands) {
        auto windows = compile_all(capability.windows);
        if (!windows) return fail(windows.error());
        auto webviews = compile_all(capability.webviews);
        if (!webviews) return fail(webviews.error());
        // Indexing creates the list on first use, so a command listed twice collects two grants
        // instead of losing the first.
        grants.allowed_commands[std::string(command)].push_back(CommandGrant{
            .context = capability.local ? CommandGrant::Context::local : CommandGrant::Context::remote,
            .windows = std::move(*windows),
            .webviews = std::move(*webviews),
        });
    }
    for (const auto& row : capability.global_scopes) {
        // The first row for a plug-in wins: emplace leaves an existing key alone, so scopes are
        // not merged.
        grants.global_scopes.emplace(row.plugin, GrantScope{scope_values(row.allow), scope_values(row.deny)});
    }
    return grants;
}

}  // namespace orvix_lib::shell
