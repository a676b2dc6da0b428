#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "result.hpp"

namespace orvix_service {

using orvix_lib::Result;

// How the service is started. Everything has a default that runs it locally on loopback.
struct Options {
    std::string host = "127.0.0.1";
    int port = 8787;  // 0 picks a free port (tests)
    std::filesystem::path data_dir = "orvix-service-data";
    std::string public_url;  // empty: http://host:port as bound
    std::int64_t link_ttl_seconds = 15 * 60;
    std::int64_t session_ttl_seconds = 30 * 24 * 60 * 60;
    std::string smtp_url;  // empty: mail goes to the outbox folder
    std::string mail_from = "Orvix <no-reply@localhost>";
    std::string link_opener;  // empty: sign-in links only go to the outbox
    int workers = 2;  // jobs rendered at the same time
    unsigned max_connections = 10000;
    unsigned max_connections_per_address = 0;  // 0: only max_connections applies
    std::int64_t frame_quota_mb = 512;          // stored frames per user
    std::int64_t frame_retention_seconds = 60 * 60;  // how long a frame that no job waits for is kept
};

extern const char* const usage_text;

// Reads the command line (without the program name). "--help" answers the usage text as the error.
Result<Options> parse_options(const std::vector<std::string>& args);

}  // namespace orvix_service
