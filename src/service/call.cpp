/*
 * Turns one exchange with the web service into a JSON value or a single message. call builds the
 * request, sends it through the shared client and hands the outcome to the endpoint's reader;
 * apply_rule then decides whether the parsed reply counts as a failure. A failed step ends the
 * call, except that a body which broke off still goes to the reader, which words the error.
 */
#include "service/call.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "service/worker_response.hpp"
#include "util/json_text.hpp"

namespace orvix_lib::service {

namespace {

using nlohmann::json;

Result<WorkerReply> read_plain_json(Received received, std::string_view parse_failure) {
    if (!received) return fail(fmt::format(fmt::runtime(parse_failure), received.error()));
    auto value = util::read_json_bounded(received->body);
    if (!value) return fail(fmt::format(fmt::runtime(parse_failure), value.error()));
    return WorkerReply{static_cast<std::uint16_t>(received->status), std::move(*value)};
}

// The pointer looks into `reply`, so its text must be copied before the reply is moved. Null also
// covers a non-string member, as in {"error": 5}.
const std::string* error_member(const json& reply) {
    if (!reply.is_object()) return nullptr;
    const auto it = reply.find("error");
    return it != reply.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

Result<json> apply_rule(const Endpoint& endpoint, WorkerReply reply) {
    switch (endpoint.rule) {
        case Rule::error_string:
            if (const auto* error = error_member(reply.value)) return fail(*error);
            break;
        case Rule::success_status:
            if (reply.status >= 200 && reply.status <= 299) break;
            if (const auto* error = error_member(reply.value)) return fail(*error);
            return fail(std::string(endpoint.fallback));
        case Rule::none: break;
    }
    // A member of a parameter is not moved implicitly; without std::move the whole JSON tree would
    // be copied.
    return std::move(reply.value);
}

}  // namespace

Result<json> call(const AppState& state, const Settings& settings, const Endpoint& endpoint,
                  std::optional<std::string_view> bearer, const json* body) {
    net::Request request;
    request.method = endpoint.method;
    request.url = settings.service_base_url + std::string(endpoint.path);
    if (bearer) request.headers.push_back({"Authorization", fmt::format("Bearer {}", *bearer)});
    if (body) {
        request.headers.push_back({"Content-Type", "application/json"});
        // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw.
        request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
    }

    auto sent = state.client.send(request);
    if (!sent && sent.error().stage == net::Error::Stage::send) {
        return fail(fmt::format(fmt::runtime(endpoint.send_failure), sent.error().message));
    }
    // Send-stage failures have returned above, so an error here means the transfer broke after the
    // final response's head arrived.
    Received received = sent ? Received(std::move(*sent)) : fail(std::move(sent.error().message));

    auto reply = endpoint.reader == Reader::json ? read_plain_json(std::move(received), endpoint.parse_failure)
                                                 : parse_worker_response(std::move(received));
    if (!reply) return fail(std::move(reply.error()));
    return apply_rule(endpoint, std::move(*reply));
}

}  // namespace orvix_lib::service
