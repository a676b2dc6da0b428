#include "service/json_reader.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace orvix_lib::service {

Result<nlohmann::json> read_json_bounded(std::string_view text) {
    using nlohmann::json;
    bool too_deep = false;
    const json::parser_callback_t limit = [&too_deep](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
            too_deep = true;
        }
        // Past the limit nothing is kept; the parser still checks the rest of the text.
        return !too_deep;
    };
    try {
        json value = json::parse(text, limit);
        if (too_deep) return fail(fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
        return value;
    } catch (const json::parse_error& error) {
        return fail(error.what());
    }
}

}  // namespace orvix_lib::service
