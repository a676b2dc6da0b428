/*
 * Decides whether a URL may be opened, by matching it against the "url" patterns of a scope's JSON
 * entries. Deny entries are tried first, then allow entries until one fits; with no fitting entry
 * the answer is no.
 */
#include "shell/url_scope.hpp"

#include <vector>

namespace orvix_lib::shell {

namespace {

// The pointer refers into the entry, so it is valid only while the entry lives unchanged. Null
// covers a non-object, a missing key and a non-string value alike.
const std::string* string_member(const nlohmann::json& entry, const char* key) {
    if (!entry.is_object()) return nullptr;
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool url_of_entry_matches(const nlohmann::json& entry, std::string_view url) {
    const auto* pattern = string_member(entry, "url");
    return pattern != nullptr && url_pattern_matches(*pattern, url);
}

}  // namespace

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
    // Greedy matching with one backtrack point per star: linear in practice, never exponential.
    std::size_t p = 0, u = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (u < url.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first takes no characters; resume marks where its run ends so far.
            star = p++;
            resume = u;
        } else if (p < pattern.size() && pattern[p] == url[u]) {
            ++p;
            ++u;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more character and retries. Pattern "*ab" on "aab" fails
            // at the second "a", then matches from there.
            p = star + 1;
            u = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool opener_scope_allows(const GrantScope& scope, std::string_view url, std::optional<std::string_view> app) {
    // The program is not looked at here, so a deny entry holds whatever app the call names.
    for (const auto& entry : scope.deny) {
        if (url_of_entry_matches(entry, url)) return false;
    }
    for (const auto& entry : scope.allow) {
        if (!url_of_entry_matches(entry, url)) continue;
        const auto* entry_app = string_member(entry, "app");
        if (entry_app == nullptr ? !app.has_value() : (app.has_value() && *app == *entry_app)) return true;
    }
    return false;
}

}  // namespace orvix_lib::shell
