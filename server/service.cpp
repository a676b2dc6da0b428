#include "service.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <vector>

#include "ffmpeg_engine.hpp"
#include "http_reply.hpp"
#include "job_orders.hpp"
#include "net/reason_phrase.hpp"
#include "private_files.hpp"
#include "schema.hpp"
#include "secrets.hpp"

namespace orvix_service {

namespace {

// A render cut off by the last stop may have left its partial file, hidden until it is complete;
// every hidden file in the videos folder is such a leftover.
void remove_abandoned_renders(const std::filesystem::path& videos) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> leftovers;
    for (auto it = fs::directory_iterator(videos, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with(".")) leftovers.push_back(it->path());
    for (const auto& path : leftovers) fs::remove(path, ec);
}

// The data folder as an older version left it: open to every user. What the service keeps there
// is closed; what an operator placed (downloads/, releases/, anything else) stays as placed, out
// of other users' reach once the folder is closed. A folder that others share, or another user's,
// is refused untouched: closing it would take it from them.
Result<void> make_data_folder_private(const std::filesystem::path& data_dir) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(data_dir, ec))) {
        if (auto created = create_private_folders(data_dir); !created) return created;
    }
    // Looked at even when made just now: another user may have made it first.
    if (auto own = check_own_folder(data_dir); !own)
        return orvix_lib::fail(fmt::format("refusing the data folder {}, which {}: name a folder that only this user "
                                           "owns and writes in, or one that is not there yet",
                                           data_dir.string(), own.error()));
    // Through a link the folder it names is the one closed; the link itself stays as it is.
    const auto folder = std::filesystem::canonical(data_dir, ec);
    if (ec) return orvix_lib::fail(fmt::format("Cannot resolve {}: {}", data_dir.string(), ec.message()));
    auto changed = take_others_access(folder, {"orvix.db", "orvix.db-wal", "orvix.db-shm", "orvix.db-journal", "files",
                                                 "outbox"});
    if (!changed) return orvix_lib::fail(changed.error());
    if (!changed->empty())
        fmt::print("orvix-service: the data folder {} was open to other users of this machine; took their access "
                   "away from {} files and folders in it\n",
                   data_dir.string(), changed->size());
    return {};
}

std::unique_ptr<Mailer> make_mailer(const Options& options) {
    if (!options.smtp_url.empty()) return make_smtp_mailer(options.smtp_url, options.mail_from);
    auto outbox = make_outbox_mailer(options.data_dir / "outbox");
    if (options.link_opener.empty()) return outbox;
    return make_opening_mailer(std::move(outbox), options.link_opener);
}

}  // namespace

Result<std::unique_ptr<Service>> Service::open(const Options& options, std::string public_url) {
    if (auto made = make_data_folder_private(options.data_dir); !made) return orvix_lib::fail(made.error());
    for (const char* folder : {"files/videos", "outbox", "releases", "downloads"}) {
        if (auto created = create_private_folders(options.data_dir / folder); !created)
            return orvix_lib::fail(created.error());
    }
    auto db = Database::open(options.data_dir / "orvix.db");
    if (!db) return orvix_lib::fail(db.error());
    if (auto schema = create_schema(**db); !schema) return orvix_lib::fail(schema.error());
    // Jobs cut off by the last stop go back to the queue before any worker looks at it.
    if (auto recovered = Jobs(**db).recover(); !recovered) return orvix_lib::fail(recovered.error());
    if (auto released = Checkouts::recover(**db); !released) return orvix_lib::fail(released.error());
    remove_abandoned_renders(options.data_dir / "files" / videos_folder);
    return std::unique_ptr<Service>(new Service(options, std::move(public_url), std::move(*db), make_ffmpeg_engine()));
}

Service::Service(const Options& options, std::string public_url, std::unique_ptr<Database> db,
                 std::unique_ptr<VideoEngine> engine)
    : data_dir_(options.data_dir),
      public_url_(std::move(public_url)),
      db_(std::move(db)),
      mailer_(make_mailer(options)),
      payments_(make_local_processor()),
      accounts_(*db_, *mailer_, options.link_ttl_seconds, options.session_ttl_seconds),
      checkouts_(*db_, *payments_),
      files_(options.data_dir / "files"),
      frames_(*db_, files_, options.frame_quota_mb * 1024 * 1024, options.frame_retention_seconds),
      telemetry_(*db_),
      releases_(options.data_dir / "releases", public_url_),
      engine_(std::move(engine)),
      jobs_(*db_),
      workers_(jobs_, *engine_, options.data_dir / "files", options.workers),
      // A frame is looked at again within half its retention, and at least every minute.
      frame_sweeper_(std::chrono::milliseconds(std::clamp<std::int64_t>(options.frame_retention_seconds * 500, 1000, 60000)),
                     [this] {
                         if (auto swept = frames_.sweep(now_seconds()); !swept)
                             fmt::print(stderr, "frame removal: {}\n", swept.error());
                     }) {}

void Service::start_jobs() {
    workers_.start();
    frame_sweeper_.start();
}

bool Service::stop_jobs() {
    frame_sweeper_.stop();
    return workers_.stop();
}

void Service::abandon_renders() {
    workers_.abandon();
    engine_->abandon();
}

namespace {

// Checkout page paths carry the checkout's secret id; the log keeps only the route.
std::string loggable_path(const std::string& path) {
    constexpr std::string_view checkout = "/checkout/";
    if (path.starts_with(checkout)) return std::string(checkout) + "...";
    return log_text(path);
}

// What the log does not know, a request cut off within its head or one without an answer, is "-".
std::string known(std::string text) { return text.empty() ? "-" : std::move(text); }

}  // namespace

void Service::install(Router& router) {
    router.set_logger([](const Request& req, int status, std::string_view why) {
        fmt::print("{} {} {} {}{}{}\n", log_text(req.remote_addr), known(log_text(req.method)),
                   known(loggable_path(req.path)), status != 0 ? std::to_string(status) : "-", why.empty() ? "" : " ", why);
    });
    // Every refusal, the server's own ones included (unknown route, oversize body), carries an
    // `error` text; replies that already have a body keep it.
    router.set_error_handler([](Response& res) {
        const int status = res.status;
        reply_json(res, status, {{"error", std::string(orvix_lib::net::reason_phrase(status))}});
    });
    router.set_exception_handler([](const Request& req, Response& res, std::exception_ptr error) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        fmt::print(stderr, "error in {} {}: {}\n", log_text(req.method), loggable_path(req.path), log_text(what));
        reply_failure(res, {500, "Internal server error"});
    });
    add_account_routes(router);
    add_credit_routes(router);
    add_file_routes(router);
    add_report_routes(router);
    add_job_routes(router);
}

}  // namespace orvix_service
