/*
 * Wraps one SQLite connection, its cache of prepared statements and its transactions. query()
 * lends a cached statement as a Query, which is bound, stepped and read, then reset on destruction
 * for the next use. These calls do not take the mutex themselves, so callers hold lock() until
 * their last Query and Transaction are gone.
 */
#include "database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

namespace orvix_service {

using orvix_lib::fail;
using orvix_lib::util::UniqueFd;

// The reset also ends a statement that was not stepped to its end, such as a SELECT left after its
// first row.
Query::~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Query& Query::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Query& Query::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Query& Query::bind_null(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

Result<bool> Query::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(std::string("Database error: ") + sqlite3_errmsg(db_));
}

Result<void> Query::run() {
    for (;;) {
        auto row = step();
        if (!row) return fail(row.error());
        if (!*row) return {};
    }
}

std::int64_t Query::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Query::text(int column) const {
    const auto* bytes = sqlite3_column_text(stmt_, column);
    // SQL NULL reads as an empty string; is_null() tells the two apart.
    if (!bytes) return {};
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool Query::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& path) {
    // SQLite would create the file open to every user; made here first, it is this user's alone,
    // and SQLite gives its -wal and -shm files the same mode.
    const UniqueFd created(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // EEXIST means the database is already there and is opened as it stands; fchmod gives a new
    // file exactly 0600 whatever the umask.
    if ((!created && errno != EEXIST) || (created && ::fchmod(created.get(), 0600) != 0))
        return fail("Cannot create the database " + path.string() + ": " + orvix_lib::util::os_error_text(errno));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    // Owned before rc is checked, because SQLite can hand back a handle even when opening fails,
    // and it still needs closing.
    std::unique_ptr<Database> db(new Database(raw));
    if (rc != SQLITE_OK) return fail("Cannot open the database " + path.string() + ": " + sqlite3_errmsg(raw));
    sqlite3_busy_timeout(raw, 5000);
    if (auto wal = db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"); !wal)
        return fail(wal.error());
    return db;
}

Database::~Database() {
    // Finalized first: sqlite3_close refuses a connection that still has statements.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

Result<void> Database::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return fail("Database error: " + text);
}

Query Database::query(const char* sql) {
    // Equal SQL text gets the same statement, so two Query objects for one text must not be alive
    // together.
    auto it = statements_.find(std::string_view(sql));
    if (it == statements_.end()) {
        sqlite3_stmt* stmt = nullptr;
        // The SQL texts are constants of this program: one that does not prepare is a bug.
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            throw std::logic_error(std::string("SQL does not prepare: ") + sqlite3_errmsg(db_));
        it = statements_.emplace(sql, stmt).first;
    }
    return Query(db_, it->second);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE on the connection, so read it before the
// lock is released.
std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::int64_t Database::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

// A BEGIN that fails leaves open_ false, so the destructor rolls nothing back; check begun()
// before writing.
Transaction::Transaction(Database& db) : db_(db), begun_(db.exec("BEGIN IMMEDIATE")) { open_ = begun_.has_value(); }

Transaction::~Transaction() {
    if (open_) (void)db_.exec("ROLLBACK");
}

Result<void> Transaction::commit() {
    open_ = false;
    return db_.exec("COMMIT");
}

}  // namespace orvix_service
