#include "util/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace orvix_lib::util {

std::string unexpected_text(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Type::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Type::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Type::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Type::string: return "string " + json_quote(value.get_ref<const std::string&>());
        case Type::array: return "sequence";
        case Type::object: return "map";
        case Type::binary: return "byte array";
        case Type::discarded: break;
    }
    return "unknown value";
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // Shortest round-trip digits in scientific form, then spelled out in positional notation.
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::scientific);
    std::string_view sci(buffer.data(), static_cast<size_t>(end - buffer.data()));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    return out;
}

std::string json_quote(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_error_text(std::string_view what) {
    if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos) {
        what.remove_prefix(end + 2);
    }
    return std::string(what);
}

std::string too_deep_text(int levels) { return fmt::format("nesting deeper than {} levels", levels); }

// Up to the first fault the library finds in a text, its tokens and these brackets agree, so a text
// that stays within the bound here never makes the library build a value deeper than that.
bool brackets_deeper_than(std::string_view text, int levels) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0' && !in_string) break;
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > levels) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

namespace {

// Reads a text for its first fault and builds nothing.
class FaultFinder final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::string> fault;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) override {
        fault = error.what();
        return false;
    }
};

}  // namespace

// The depth is counted before the library reads the text, not by its parser callback: that
// callback's reader looks back through the parent container at the end of every object, so a
// reply of many small objects would take minutes.
Result<nlohmann::json> read_json_bounded(std::string_view text) {
    using nlohmann::json;
    // The library's plain reader tells why a text is not JSON only through its exceptions.
    try {
        if (!brackets_deeper_than(text, kMaxJsonDepth)) return json::parse(text);
        // A fault anywhere in the text is named before the depth, as the library would name it.
        FaultFinder finder;
        json::sax_parse(text, &finder);
        return fail(finder.fault ? *finder.fault : too_deep_text());
    } catch (const json::exception& error) {
        return fail(error.what());
    }
}

bool nests_deeper_than(const nlohmann::json& value, int levels) {
    std::vector<std::pair<const nlohmann::json*, int>> open{{&value, 0}};
    while (!open.empty()) {
        const auto [at, around] = open.back();
        open.pop_back();
        if (!at->is_structured()) continue;
        if (around + 1 > levels) return true;
        for (const auto& inner : *at) open.emplace_back(&inner, around + 1);
    }
    return false;
}

}  // namespace orvix_lib::util
