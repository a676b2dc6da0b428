#pragma once

#include "database.hpp"

namespace orvix_service {

// Creates the service's tables when they are missing; safe on every start.
Result<void> create_schema(Database& db);

}  // namespace orvix_service
