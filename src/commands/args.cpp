/*
 * Looks up single members of a call's argument object and checks their JSON type. The readers go
 * through `find`, and their failures through `invalid`, which gives them one wording.
 */
#include "commands/args.hpp"

#include <fmt/core.h>

#include "util/json_text.hpp"

namespace orvix_lib::commands {

// The pointer leads into the caller's JSON value, which `Args` refers to and does not copy.
const nlohmann::json* Args::find(std::string_view key) const {
    if (!value_.is_object()) return nullptr;
    const auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
}

// For `path` of `open_folder` the reason reads "command open_folder missing required key path",
// wrapped in the common text of `invalid`.
std::unexpected<std::string> Args::missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

std::unexpected<std::string> Args::invalid(std::string_view key, std::string_view reason) const {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

Result<std::string> Args::string(std::string_view key) const {
    const nlohmann::json* member = find(key);
    if (!member) return missing(key);
    // Null is a present member of the wrong type here, so it is refused with this text and not as
    // a missing key.
    if (!member->is_string()) {
        return invalid(key, fmt::format("invalid type: {}, expected a string", util::unexpected_text(*member)));
    }
    return member->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
    const nlohmann::json* member = find(key);
    // Absent and null both give an empty optional; another type is still an error.
    if (!member || member->is_null()) return std::optional<std::string>();
    if (!member->is_string()) {
        return invalid(key, fmt::format("invalid type: {}, expected a string", util::unexpected_text(*member)));
    }
    return member->get<std::string>();
}

Result<bool> Args::optional_bool(std::string_view key) const {
    const nlohmann::json* member = find(key);
    if (!member || member->is_null()) return false;
    if (!member->is_boolean()) {
        return invalid(key, fmt::format("invalid type: {}, expected a boolean", util::unexpected_text(*member)));
    }
    return member->get<bool>();
}

Result<nlohmann::json> Args::value(std::string_view key) const {
    // Only absence is an error: a member that is null is returned as a JSON null.
    const nlohmann::json* member = find(key);
    if (!member) return missing(key);
    // Copying it, and writing it out later, recurse once per level: a value nested past what any
    // file or reply may hold is refused before either happens.
    if (util::nests_deeper_than(*member, util::kMaxJsonDepth)) return invalid(key, util::too_deep_text());
    return *member;
}

}  // namespace orvix_lib::commands
