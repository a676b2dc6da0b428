#include "schema.hpp"

namespace orvix_service {

namespace {

// Databases made before a column existed get it on their next start.
Result<void> add_column(Database& db, const char* table_and_column, const char* table, const char* column) {
    auto found = db.query("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2");
    found.bind(1, std::string_view(table)).bind(2, std::string_view(column));
    auto row = found.step();
    if (!row) return orvix_lib::fail(row.error());
    const bool present = *row && found.integer(0) > 0;
    if (auto rest = found.run(); !rest) return orvix_lib::fail(rest.error());
    if (present) return {};
    return db.exec((std::string("ALTER TABLE ") + table_and_column).c_str());
}

Result<void> create_tables(Database& db) {
    // Secrets (sign-in links, bearer tokens, checkout ids) are kept only as SHA-256 hex digests. Jobs
    // run in the order of `number`; `output` is the video's path inside the files folder, as is a
    // frame's `path`.
    return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  credits INTEGER NOT NULL CHECK (credits >= 0),
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sign_in_links (
  token_hash TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE INDEX IF NOT EXISTS sign_in_links_by_email ON sign_in_links (email, created_at);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users (id),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS checkouts (
  id_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users (id),
  pack TEXT NOT NULL,
  credits INTEGER NOT NULL,
  price_usd INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('pending', 'paid', 'cancelled')),
  created_at INTEGER NOT NULL,
  settled_at INTEGER
);
CREATE TABLE IF NOT EXISTS error_reports (
  id INTEGER PRIMARY KEY,
  received_at INTEGER NOT NULL,
  message TEXT NOT NULL,
  step TEXT,
  user_id TEXT
);
CREATE TABLE IF NOT EXISTS jobs (
  number INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users (id),
  kind TEXT NOT NULL CHECK (kind IN ('generate', 'upscale')),
  state TEXT NOT NULL CHECK (state IN ('queued', 'processing', 'completed', 'failed')),
  parameters TEXT NOT NULL,
  cost INTEGER NOT NULL CHECK (cost >= 0),
  output TEXT NOT NULL UNIQUE,
  error TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS jobs_queue ON jobs (state, number);
CREATE TABLE IF NOT EXISTS frames (
  path TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users (id),
  bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS frames_by_user ON frames (user_id);
)sql");
}

}  // namespace

Result<void> create_schema(Database& db) {
    if (auto tables = create_tables(db); !tables) return tables;
    // A checkout being paid: set while its one Pay asks the processor, so that no other Pay asks
    // again and no Cancel lands in between.
    return add_column(db, "checkouts ADD COLUMN paying_since INTEGER", "checkouts", "paying_since");
}

}  // namespace orvix_service
