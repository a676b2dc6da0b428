#pragma once

#include <string>

#include "result.hpp"
#include "util/unique_fd.hpp"

namespace orvix_service {

struct ListenSocket {
    orvix_lib::util::UniqueFd fd;
    int port = 0;  // as bound: the one asked for, or the free one picked for port 0
};

// A TCP socket bound to host:port and listening. Only SO_REUSEADDR is set, so that a restart
// binds at once while no other socket can share the port: a second service on the same port
// fails here instead of taking part of the traffic.
orvix_lib::Result<ListenSocket> listen_on(const std::string& host, int port);

// Raises this process's limit on open files toward `wanted` (never above the hard limit), so that
// the connection limit and not the descriptor limit decides how many clients are served. Answers
// the limit now in force.
unsigned long raise_open_file_limit(unsigned long wanted);

}  // namespace orvix_service
