#pragma once

#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "failure.hpp"

namespace orvix_service {

void reply_json(httplib::Response& res, int status, const nlohmann::json& body);
// The service's error form: {"error": message}.
void reply_failure(httplib::Response& res, const Failure& failure);
// Streams a stored file. One byte range is answered with 206 (or 416 when it lies beyond the
// file); a request for several ranges gets the whole file.
void reply_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& file);

}  // namespace orvix_service
