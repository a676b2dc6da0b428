#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::commands {

// Reads a call's arguments by their exact keys. Every failure is the whole rejection text
// "invalid args `{key}` for command `{command}`: {reason}". A value that is not an object reads
// as an object without members.
class Args {
public:
    Args(const nlohmann::json& value, std::string_view command) : value_(value), command_(command) {}

    Result<std::string> string(std::string_view key) const;
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    // A JSON boolean; absent and null read as false.
    Result<bool> optional_bool(std::string_view key) const;
    // Any JSON value nested no deeper than util::kMaxJsonDepth levels.
    Result<nlohmann::json> value(std::string_view key) const;

    template <class Record>
    Result<Record> record(std::string_view key, Result<Record> (*reader)(const nlohmann::json&)) const {
        const nlohmann::json* member = find(key);
        if (!member) return missing(key);
        auto record = reader(*member);
        if (!record) return invalid(key, record.error());
        return record;
    }

private:
    const nlohmann::json* find(std::string_view key) const;
    std::unexpected<std::string> missing(std::string_view key) const;
    std::unexpected<std::string> invalid(std::string_view key, std::string_view reason) const;

    const nlohmann::json& value_;
    std::string_view command_;
};

}  // namespace orvix_lib::commands
