#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::util {

// A hierarchical URL ("scheme://host[:port][/path]"), which is all the configuration holds.
struct Url {
    std::string scheme{};  // lower case
    std::string host{};    // lower case
    std::optional<std::uint16_t> port{};
    std::string path{};  // "/" when the text has none; query and fragment stay with it

    static Result<Url> parse(std::string_view text);
    std::string text() const;

    bool operator==(const Url&) const = default;
};

}  // namespace orvix_lib::util
