#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "result.hpp"

namespace orvix_service {

using orvix_lib::Result;

struct Mail {
    std::string to;
    std::string subject;
    std::string body;  // plain text
    std::string link;  // the one action the mail carries, for a development console
};

// Where sign-in mail goes. The service only composes mail; delivery is the mailer's.
class Mailer {
public:
    virtual ~Mailer() = default;
    virtual Result<void> send(const Mail& mail) = 0;
};

// Development delivery: each mail becomes a file in the outbox folder, and a note on the console
// tells the operator that it arrived.
std::unique_ptr<Mailer> make_outbox_mailer(std::filesystem::path outbox_dir);

// Delivery to the desktop this service runs on, for a service on loopback: each mail goes to
// `inner`, and then its link is opened with `opener` (the desktop's URL opener), which hands it to
// the application through its registered handler. The link is also shown on standard error.
std::unique_ptr<Mailer> make_opening_mailer(std::unique_ptr<Mailer> inner, std::string opener);

// Delivery through an SMTP server with libcurl; credentials, if any, come from ~/.netrc.
std::unique_ptr<Mailer> make_smtp_mailer(std::string smtp_url, std::string from);

}  // namespace orvix_service
