#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "failure.hpp"
#include "http_message.hpp"

namespace orvix_service {

void reply_json(Response& res, int status, const nlohmann::json& body);
// The service's error form: {"error": message}.
void reply_failure(Response& res, const Failure& failure);
// Sends a stored file. One byte range is answered with 206 (or 416 when it lies beyond the file);
// a request for several ranges, or a Range header of another unit or that cannot be read, gets
// the whole file.
void reply_file(const Request& req, Response& res, const std::filesystem::path& file);

}  // namespace orvix_service
