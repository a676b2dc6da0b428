#include "json_body.hpp"

#include <algorithm>

namespace orvix_service {

namespace {

// The deepest nesting of arrays and objects in JSON text, brackets inside strings not counted; it
// stops counting past `limit`. Text that is no JSON gets some number: the reader refuses it anyway.
int nesting_depth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size() && deepest <= limit; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Outcome<nlohmann::json> parse_object(std::string_view body) {
    // The reader takes a NUL byte for the end of its input: whatever follows would go unread.
    if (body.find('\0') != std::string_view::npos) return refuse(400, "Request body holds a NUL byte");
    if (nesting_depth(body, max_json_depth) > max_json_depth)
        return refuse(400, "Request body nests deeper than " + std::to_string(max_json_depth) + " levels");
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
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return refuse(400, std::string("Field `") + key + "` must be a string");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace orvix_service
