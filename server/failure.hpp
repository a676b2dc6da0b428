#pragma once

#include <expected>
#include <string>

namespace orvix_service {

// Why a request was refused: the HTTP status and the text of the reply's `error` member.
struct Failure {
    int status;
    std::string message;
};

template <class T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> refuse(int status, std::string message) {
    return std::unexpected<Failure>(Failure{status, std::move(message)});
}

// A storage fault: the client's request was fine, the service is not.
inline std::unexpected<Failure> internal(const std::string& message) { return refuse(500, message); }

}  // namespace orvix_service
