#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "database.hpp"
#include "failure.hpp"
#include "rate_limit.hpp"

namespace orvix_service {

inline constexpr size_t max_report_bytes = 16 * 1024;

// Error reports that the page posts after a failed run: {message, step, user_id}.
class Telemetry {
public:
    // Reports that one client address may send; the page sends one per failed run.
    static constexpr int reports_per_client = 20;
    static constexpr std::int64_t report_window_seconds = 10 * 60;

    explicit Telemetry(Database& db) : db_(db) {}

    // Checks and stores one report body (JSON text) from the network address `client`.
    Outcome<void> record(std::string_view body, const std::string& client);

private:
    Database& db_;
    RateLimit clients_{reports_per_client, report_window_seconds};
};

}  // namespace orvix_service
