/*
 * Turns a request body into a JSON object and takes typed string members out of it. parse_object()
 * comes first and scans the raw text before the parser sees it; the member functions then work on
 * the object it gave. A failed check becomes a 400 answer, not an exception.
 */
#include "json_body.hpp"

#include "util/json_text.hpp"

namespace orvix_service {

Outcome<nlohmann::json> parse_object(std::string_view body) {
    // The reader takes a NUL byte for the end of its input: whatever follows would go unread.
    if (body.find('\0') != std::string_view::npos) return refuse(400, "Request body holds a NUL byte");
    if (orvix_lib::util::brackets_deeper_than(body, max_json_depth))
        return refuse(400, "Request body nests deeper than " + std::to_string(max_json_depth) + " levels");
    // The false turns exceptions off: malformed text comes back as a discarded value, tested next.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) return refuse(400, "Request body is not valid JSON");
    if (!value.is_object()) return refuse(400, "Request body must be a JSON object");
    return value;
}

Outcome<std::string> string_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return refuse(400, std::string("Missing field `") + key + "`");
    if (!it->is_string()) return refuse(400, std::string("Field `") + key + "` must be a string");
    return it->get<std::string>();
}

Outcome<std::optional<std::string>> optional_string_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // {"a": null} gives none, {"a": ""} gives an empty string that is present, and {"a": 5} is
    // refused; string_member() refuses null as well.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return refuse(400, std::string("Field `") + key + "` must be a string");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace orvix_service
