/*
 * Decodes a provider's reply and looks values up in it, reporting failures as text, null or an
 * empty optional.
 */
#include "api/reply.hpp"

#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

namespace orvix_lib::api::reply {

using nlohmann::json;

Result<json> parse(std::string_view body) {
    auto value = util::read_json_bounded(body);
    if (!value) return fail(util::json_error_text(value.error()));
    return value;
}

// The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The pointer leads into `value` and lasts only as long as it does. An empty path gives `value`
// itself.
const json* find(const json& value, std::initializer_list<std::string_view> path) {
    const json* at = &value;
    for (std::string_view key : path) {
        if (!at->is_object()) return nullptr;
        const auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

std::optional<std::string> string_at(const json& value, std::initializer_list<std::string_view> path) {
    const json* at = find(value, path);
    if (at == nullptr || !at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace orvix_lib::api::reply
