#pragma once

#include <span>
#include <string_view>

// The permission data generated at build time from the files in config/: plain constants,
// turned into the catalogue map and the permission set when the context is built.
namespace orvix_lib::shell::table {

struct CatalogueRow {
    std::string_view name;
    std::string_view prefix;  // commands are named "prefix.command"
    std::string_view description;
    std::string_view global_scope;  // how the global scope reads; empty when it has none
    std::span<const std::string_view> commands;
    // Command names of the default set; for a catalogue without commands, the catalogues whose
    // default sets it gathers.
    std::span<const std::string_view> defaults;
};

struct ScopeMember {
    std::string_view key;
    std::string_view value;
};

struct ScopeEntry {
    std::span<const ScopeMember> members;
};

struct GlobalScopeRow {
    std::string_view plugin;
    std::span<const ScopeEntry> allow;
    std::span<const ScopeEntry> deny;
};

struct Capability {
    bool local;
    std::span<const std::string_view> windows;
    std::span<const std::string_view> webviews;
    std::span<const std::string_view> commands;
    std::span<const GlobalScopeRow> global_scopes;
};

std::span<const CatalogueRow> catalogues();
Capability main_capability();

}  // namespace orvix_lib::shell::table
