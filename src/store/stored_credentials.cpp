#include "store/stored_credentials.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "util/json_text.hpp"
#include "util/json_text.hpp"

namespace orvix_lib::store {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 2> kFields{"auth_token", "fal_key"};

// Hands the text to the parser and records how far it has read: a problem that the reader finds
// in a value lies at that point.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}

    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        *furthest_ = ++at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_;
    const char** furthest_;
};

// Reads the record in one pass over the parser's events rather than from a parsed value: the value
// type keeps only the last of two equal keys, and it cannot say where a value stood.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text), furthest_(text.data()) {}

    Result<StoredCredentials> read() {
        const TrackingIterator first(text_.data(), &furthest_);
        const TrackingIterator last(text_.data() + text_.size(), &furthest_);
        if (!json::sax_parse(first, last, this)) return fail(error_);
        return credentials_;
    }

    // The parser's events.
    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool value) { return scalar(json(value)); }
    bool number_integer(json::number_integer_t value) { return scalar(json(value), true); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value), true); }
    bool number_float(json::number_float_t value, const std::string&) { return scalar(json(value), true); }
    bool string(std::string& value) { return scalar(json(std::move(value))); }
    bool binary(json::binary_t&) { return problem("invalid type: byte array, expected a string"); }
    bool start_object(std::size_t) { return open(json::object(), Top::object); }
    bool start_array(std::size_t) { return open(json::array(), Top::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name) {
        if (depth_ != 1) return true;
        field_ = nullptr;
        for (size_t i = 0; i < kFields.size(); ++i) {
            if (name != kFields[i]) continue;
            if (seen_[i]) return problem(fmt::format("duplicate field `{}`", name));
            seen_[i] = true;
            field_ = slot(i);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        error_ = util::json_error_text(error.what());
        return false;
    }

private:
    enum class Top { none, object, array };

    std::optional<std::string>* slot(size_t index) {
        return index == 0 ? &credentials_.auth_token : &credentials_.fal_key;
    }

    // The field that a value met at the top container's level fills; null when it is ignored.
    std::optional<std::string>* target() {
        if (top_ == Top::object) return field_;
        const size_t index = elements_++;
        return index < kFields.size() ? slot(index) : nullptr;
    }

    bool scalar(const json& value, bool number = false) {
        if (depth_ == 0) return problem(type_problem(value, "struct StoredCredentials"), number);
        if (depth_ > 1) return true;
        std::optional<std::string>* field = target();
        if (!field || value.is_null()) return true;
        if (!value.is_string()) return problem(type_problem(value, "a string"), number);
        *field = value.get<std::string>();
        return true;
    }

    bool open(const json& kind, Top top) {
        if (depth_ == 0) {
            top_ = top;
        } else if (depth_ == 1 && target()) {
            return problem(type_problem(kind, "a string"));
        }
        ++depth_;
        return true;
    }

    bool close() {
        if (--depth_ > 0 || top_ != Top::array) return true;
        if (elements_ < kFields.size()) {
            return problem(fmt::format("invalid length {}, expected struct StoredCredentials with {} elements",
                                       elements_, kFields.size()));
        }
        if (elements_ > kFields.size()) {
            return problem(fmt::format("invalid length {}, expected fewer elements in array", elements_));
        }
        return true;
    }

    static std::string type_problem(const json& found, std::string_view expected) {
        return fmt::format("invalid type: {}, expected {}", util::unexpected_text(found), expected);
    }

    // Ends the reading with `what` placed at the end of the value just read. The parser reads one
    // character past a number before it reports it; that character is not part of the value.
    bool problem(const std::string& what, bool number = false) {
        std::string_view read(text_.data(), static_cast<size_t>(furthest_ - text_.data()));
        if (number && !read.empty() && std::string_view("0123456789.eE+-").find(read.back()) == std::string_view::npos) {
            read.remove_suffix(1);
        }
        const size_t line_start = read.rfind('\n') == std::string_view::npos ? 0 : read.rfind('\n') + 1;
        const size_t line = 1 + static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
        error_ = fmt::format("{} at line {}, column {}", what, line, read.size() - line_start);
        return false;
    }

    std::string_view text_;
    const char* furthest_;
    StoredCredentials credentials_;
    std::string error_;
    Top top_ = Top::none;
    int depth_ = 0;                              // containers open around the next event
    std::optional<std::string>* field_ = nullptr;  // filled by the value after the last key
    std::array<bool, 2> seen_{};
    size_t elements_ = 0;  // of the top array
};

// A JSON string literal; the library refuses text that is not UTF-8.
std::string strict_quote(const std::string& text) { return json(text).dump(); }

}  // namespace

std::string to_json_text(const StoredCredentials& credentials) {
    auto text = [](const std::optional<std::string>& value) { return value ? util::json_quote(*value) : "null"; };
    return "{\"auth_token\":" + text(credentials.auth_token) + ",\"fal_key\":" + text(credentials.fal_key) + "}";
}

Result<std::string> to_stored_text(const StoredCredentials& credentials) {
    auto text = [](const std::optional<std::string>& value) { return value ? strict_quote(*value) : "null"; };
    try {
        return "{\n  \"auth_token\": " + text(credentials.auth_token) + ",\n  \"fal_key\": " +
               text(credentials.fal_key) + "\n}";
    } catch (const json::exception& error) {
        return fail(util::json_error_text(error.what()));
    }
}

Result<StoredCredentials> read_stored_credentials(std::string_view text) { return Reader(text).read(); }

}  // namespace orvix_lib::store
