#pragma once

#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "failure.hpp"

namespace orvix_service {

void reply_json(httplib::Response& res, int status, const nlohmann::json& body);
// The service's error form: {"error": message}.
void reply_failure(httplib::Response& res, const Failure& failure);
// Streams a stored file; httplib answers Range requests (206/416) from the length it is given.
void reply_file(httplib::Response& res, const std::filesystem::path& file);

}  // namespace orvix_service
