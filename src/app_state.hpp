#pragma once

#include "net/http_client.hpp"

namespace orvix_lib {

// The one value the shell manages for the program: created once at start-up, alive until the
// process ends, only read by commands.
struct AppState {
    net::Client client;
};

}  // namespace orvix_lib
