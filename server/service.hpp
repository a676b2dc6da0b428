#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "accounts.hpp"
#include "checkouts.hpp"
#include "database.hpp"
#include "file_store.hpp"
#include "frame_book.hpp"
#include "job_workers.hpp"
#include "jobs.hpp"
#include "mailer.hpp"
#include "options.hpp"
#include "payment.hpp"
#include "periodic_task.hpp"
#include "releases.hpp"
#include "router.hpp"
#include "telemetry.hpp"
#include "video_engine.hpp"

namespace orvix_service {

// Everything a request may reach, built once at start. Its parts live in the data folder:
// orvix.db, files/ (frames/ and videos/), outbox/, releases/ and downloads/.
class Service {
public:
    static Result<std::unique_ptr<Service>> open(const Options& options, std::string public_url);

    // Registers every route, the error form and the request log.
    void install(Router& router);

    const std::string& public_url() const { return public_url_; }

    // Starts the job workers and the removal of frames past their retention.
    void start_jobs();
    // Stops them. False while a render is still running: leaving the process then
    // abandons it, and it runs again at the next start.
    bool stop_jobs();
    // Ends the renders that stop_jobs() left running; their jobs stay as they are, to run again.
    void abandon_renders();

private:
    Service(const Options& options, std::string public_url, std::unique_ptr<Database> db,
            std::unique_ptr<VideoEngine> engine);

    void add_account_routes(Router& router);
    void add_credit_routes(Router& router);
    void add_file_routes(Router& router);
    void add_report_routes(Router& router);
    void add_job_routes(Router& router);

    std::filesystem::path data_dir_;
    std::string public_url_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Mailer> mailer_;
    std::unique_ptr<PaymentProcessor> payments_;
    Accounts accounts_;
    Checkouts checkouts_;
    FileStore files_;
    FrameBook frames_;
    Telemetry telemetry_;
    ReleaseShelf releases_;
    std::unique_ptr<VideoEngine> engine_;
    Jobs jobs_;
    // Last: their threads use everything above and are joined first.
    JobWorkers workers_;
    PeriodicTask frame_sweeper_;
};

}  // namespace orvix_service
