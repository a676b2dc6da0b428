/*
 * Turns JSON values into request records and response records into JSON text. A reader hands
 * `read_record` a table that pairs JSON names with member pointers; the C++ type of the member
 * decides, through `read_field`, which JSON types are accepted and whether the field may be left
 * out. The first failure ends the read and comes back as text, so a caller does not see a partly
 * filled record. Writing runs through `append_member`, which adds quoted members to text that
 * already holds the opening brace.
 */
#include "api/records.hpp"

#include <array>
#include <span>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

namespace orvix_lib::api {

namespace {

using nlohmann::json;

// The alternative held is the kind of field: a plain string is required, an optional string or
// number is not. A member of another type needs a new alternative here and a matching overload in
// `Visitor`.
template <class R>
using Member = std::variant<std::string R::*, std::optional<std::string> R::*, std::optional<double> R::*>;

template <class R>
struct Field {
    std::string_view name;
    Member<R> member;

    bool required() const { return std::holds_alternative<std::string R::*>(member); }
};

std::unexpected<std::string> invalid_type(const json& found, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", util::unexpected_text(found), expected));
}

template <class R>
Result<void> read_field(R& record, const Field<R>& field, const json& value) {
    struct Visitor {
        R& record;
        const json& value;

        Result<void> operator()(std::string R::*member) const {
            if (!value.is_string()) return invalid_type(value, "a string");
            record.*member = value.get<std::string>();
            return {};
        }
        Result<void> operator()(std::optional<std::string> R::*member) const {
            // Null leaves the optional empty but still counts as given: in the array form it holds
            // the field's position.
            if (value.is_null()) return {};
            if (!value.is_string()) return invalid_type(value, "a string");
            record.*member = value.get<std::string>();
            return {};
        }
        Result<void> operator()(std::optional<double> R::*member) const {
            if (value.is_null()) return {};
            // Integers pass as well, so a `cfg_scale` of 1 is stored as 1.0.
            if (!value.is_number()) return invalid_type(value, "f64");
            record.*member = value.get<double>();
            return {};
        }
    };
    return std::visit(Visitor{record, value}, field.member);
}

template <class R>
Result<R> read_record(const json& value, std::string_view name, std::span<const Field<R>> fields) {
    R record{};
    if (value.is_object()) {
        // The value type keeps members sorted by key, so they are visited in ascending key order;
        // a parsed object holds each key once, so a field cannot be met twice here.
        std::vector<bool> seen(fields.size(), false);
        // A key that matches no table row is passed over without an error.
        for (const auto& [key, member] : value.items()) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key) continue;
                if (seen[i]) return fail(fmt::format("duplicate field `{}`", key));
                seen[i] = true;
                if (auto read = read_field(record, fields[i], member); !read) return std::unexpected(read.error());
            }
        }
        // Runs once the present members have been read, so a wrong type is reported ahead of a
        // missing field. Of several missing fields, the first in table order is named.
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].required()) return fail(fmt::format("missing field `{}`", fields[i].name));
        }
        return record;
    }
    if (value.is_array()) {
        for (size_t i = 0; i < fields.size(); ++i) {
            // The array form needs an element even for an optional field. Two strings for a
            // PollRequest are read, then i = 2 fails with "invalid length 2, expected struct
            // PollRequest with 4 elements".
            if (i >= value.size()) {
                return fail(fmt::format("invalid length {}, expected struct {} with {} elements", i, name,
                                        fields.size()));
            }
            if (auto read = read_field(record, fields[i], value[i]); !read) return std::unexpected(read.error());
        }
        // Surplus elements are refused, unlike unknown keys in an object: five strings for a
        // PollRequest give length 5 against 4 fields.
        if (value.size() > fields.size()) {
            return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        }
        return record;
    }
    return invalid_type(value, fmt::format("struct {}", name));
}

// Row order is the position in the array form, counted from 0, so `duration` is element 4. Moving
// a row changes what array callers must send.
const std::array<Field<GenerationRequest>, 8> kGenerationFields{{
    {"model", &GenerationRequest::model},
    {"first_frame_base64", &GenerationRequest::first_frame_base64},
    {"last_frame_base64", &GenerationRequest::last_frame_base64},
    {"prompt", &GenerationRequest::prompt},
    {"duration", &GenerationRequest::duration},
    {"aspect_ratio", &GenerationRequest::aspect_ratio},
    {"negative_prompt", &GenerationRequest::negative_prompt},
    {"cfg_scale", &GenerationRequest::cfg_scale},
}};

const std::array<Field<UpscaleRequest>, 4> kUpscaleFields{{
    {"video_url", &UpscaleRequest::video_url},
    {"upscaler", &UpscaleRequest::upscaler},
    {"target", &UpscaleRequest::target},
    {"api_key", &UpscaleRequest::api_key},
}};

const std::array<Field<PollRequest>, 4> kPollFields{{
    {"provider", &PollRequest::provider},
    {"status_url", &PollRequest::status_url},
    {"response_url", &PollRequest::response_url},
    {"api_key", &PollRequest::api_key},
}};

void append_member(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    if (out.size() > 1) out += ',';
    out += util::json_quote(key);
    out += ':';
    out += value ? util::json_quote(*value) : "null";
}

}  // namespace

Result<GenerationRequest> read_generation_request(const json& value) {
    return read_record<GenerationRequest>(value, "GenerationRequest", kGenerationFields);
}

Result<UpscaleRequest> read_upscale_request(const json& value) {
    return read_record<UpscaleRequest>(value, "UpscaleRequest", kUpscaleFields);
}

Result<PollRequest> read_poll_request(const json& value) {
    return read_record<PollRequest>(value, "PollRequest", kPollFields);
}

std::string to_json_text(const SubmitResponse& response) {
    std::string out = "{";
    if (const auto* direct = std::get_if<DirectResult>(&response)) {
        append_member(out, "type", "Direct");
        append_member(out, "video_url", direct->video_url);
        append_member(out, "provider", direct->provider);
    } else {
        // Relies on SubmitResponse having just two alternatives; a third would make std::get throw
        // here.
        const auto& queued = std::get<QueueResponse>(response);
        append_member(out, "type", "Queued");
        append_member(out, "request_id", queued.request_id);
        append_member(out, "status_url", queued.status_url);
        append_member(out, "response_url", queued.response_url);
        append_member(out, "provider", queued.provider);
    }
    return out + "}";
}

std::string to_json_text(const PollResponse& response) {
    std::string out = "{";
    append_member(out, "status", response.status);
    append_member(out, "video_url", response.video_url);
    append_member(out, "error", response.error);
    return out + "}";
}

}  // namespace orvix_lib::api
