#pragma once

#include <cstddef>
#include <string_view>

#include "database.hpp"
#include "failure.hpp"

namespace orvix_service {

inline constexpr size_t max_report_bytes = 16 * 1024;

// Error reports that the page posts after a failed run: {message, step, user_id}.
class Telemetry {
public:
    explicit Telemetry(Database& db) : db_(db) {}

    // Checks and stores one report body (JSON text).
    Outcome<void> record(std::string_view body);

private:
    Database& db_;
};

}  // namespace orvix_service
