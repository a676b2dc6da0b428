/*
 * Opens a connection for each call, steps the statement once and returns that row as text, or an
 * empty vector when there is no row.
 */
#include "service_db.hpp"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace orvix_e2e {

std::vector<std::string> service_sql(const std::filesystem::path& database, const std::string& statement) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open(database.c_str(), &raw);
    // SQLite usually gives a handle even when opening fails, so it is owned before the result is
    // checked.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK) throw std::runtime_error("cannot open " + database.string());
    sqlite3_busy_timeout(db.get(), 5000);
    sqlite3_stmt* raw_statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), statement.c_str(), -1, &raw_statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(db.get()));
    // Declared after db and so finalized before it: sqlite3_close refuses a connection with open
    // statements.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> prepared(raw_statement, sqlite3_finalize);
    std::vector<std::string> row;
    const int step = sqlite3_step(prepared.get());
    if (step == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(prepared.get()); ++i) {
            const auto* text = sqlite3_column_text(prepared.get(), i);
            // SQL NULL comes out as an empty string.
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    } else if (step != SQLITE_DONE) {
        throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(db.get()));
    }
    return row;
}

}  // namespace orvix_e2e
