#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "accounts.hpp"
#include "checkouts.hpp"
#include "database.hpp"
#include "file_store.hpp"
#include "mailer.hpp"
#include "options.hpp"
#include "payment.hpp"
#include "releases.hpp"
#include "telemetry.hpp"

namespace httplib {
class Server;
}

namespace orvix_service {

// Everything a request may reach, built once at start. Its parts live in the data folder:
// orvix.db, files/, outbox/, releases/ and downloads/.
class Service {
public:
    static Result<std::unique_ptr<Service>> open(const Options& options, std::string public_url);

    // Registers every route, the error form and the request log on the server.
    void install(httplib::Server& server);

    const std::string& public_url() const { return public_url_; }

private:
    Service(const Options& options, std::string public_url, std::unique_ptr<Database> db);

    void add_account_routes(httplib::Server& server);
    void add_credit_routes(httplib::Server& server);
    void add_file_routes(httplib::Server& server);
    void add_report_routes(httplib::Server& server);

    std::filesystem::path data_dir_;
    std::string public_url_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Mailer> mailer_;
    std::unique_ptr<PaymentProcessor> payments_;
    Accounts accounts_;
    Checkouts checkouts_;
    FileStore files_;
    Telemetry telemetry_;
    ReleaseShelf releases_;
};

}  // namespace orvix_service
