#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvix_service {

using orvix_lib::Result;

// One prepared statement in use. Values are only ever bound, never spliced into SQL text.
// The statement goes back to its cache, reset and unbound, when the query ends.
class Query {
public:
    Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int index, std::int64_t value);
    Query& bind(int index, std::string_view value);
    Query& bind_null(int index);

    // One step: true when a row is there to read, false when the statement is done.
    Result<bool> step();
    // Steps to the end, for statements that return no rows.
    Result<void> run();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool is_null(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// The service's SQLite database in WAL mode. One connection shared by the request threads:
// callers hold lock() around each unit of work, which keeps statements and transactions whole.
class Database {
public:
    static Result<std::unique_ptr<Database>> open(const std::filesystem::path& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    Result<void> exec(const char* sql);
    // A statement prepared once per SQL text and kept for the life of the connection.
    Query query(const char* sql);
    std::int64_t changes() const;
    std::int64_t last_insert_id() const;

private:
    explicit Database(sqlite3* db) : db_(db) {}

    sqlite3* db_;
    std::mutex mutex_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when dropped uncommitted. Hold the database lock first.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Result<void> begun() const { return begun_; }
    Result<void> commit();

private:
    Database& db_;
    Result<void> begun_;
    bool open_ = false;
};

}  // namespace orvix_service
