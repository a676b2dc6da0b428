/*
 * Checks an error report and stores it as one row. The checks run in order from the client's rate
 * limit through size and JSON to the single fields, and the database is locked only once all have
 * passed.
 */
#include "telemetry.hpp"

#include <nlohmann/json.hpp>

#include "json_body.hpp"
#include "secrets.hpp"

namespace orvix_service {

Outcome<void> Telemetry::record(std::string_view body, const std::string& client) {
    // Asked before the size and content checks, so malformed reports are subject to the limit too.
    if (!clients_.take(client, now_seconds()))
        return refuse(429, "Too many error reports from this network address. Try again later.");
    if (body.size() > max_report_bytes) return refuse(413, "Report is too large");
    auto report = parse_object(body);
    if (!report) return std::unexpected(report.error());
    auto message = string_member(*report, "message");
    if (!message) return std::unexpected(message.error());
    auto step = optional_string_member(*report, "step");
    if (!step) return std::unexpected(step.error());
    // The page sends the user record's id as it got it; a number or a text are both kept as text.
    std::optional<std::string> user_id;
    // A missing or null id is stored as NULL; 42 becomes the text `42`, and 4.2 is refused.
    if (auto it = report->find("user_id"); it != report->end() && !it->is_null()) {
        if (it->is_string()) user_id = it->get<std::string>();
        else if (it->is_number_integer()) user_id = it->dump();
        else return refuse(400, "`user_id` must be a string or a whole number");
    }

    auto lock = db_.lock();
    auto insert = db_.query("INSERT INTO error_reports (received_at, message, step, user_id) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, now_seconds()).bind(2, *message);
    // The first star opens the checked result, the second the optional text inside it.
    if (*step) insert.bind(3, **step); else insert.bind_null(3);
    if (user_id) insert.bind(4, *user_id); else insert.bind_null(4);
    if (auto done = insert.run(); !done) return internal(done.error());
    return {};
}

}  // namespace orvix_service
