/*
 * Wraps the SQLite calls the store uses, turning every failure into a std::runtime_error through
 * fail_on, which names the file, the step that failed, SQLite's message and the extended code.
 * Connections open through the store's VFS with extended result codes and a busy timeout.
 * Statements are prepared once for repeated use and reset whenever a step ends, so they hold no
 * read between uses.
 */
#include "engine/storage/store_sqlite.h"

#include "engine/storage/sqlite_faults.h"

#include <stdexcept>
#include <utility>

namespace sim {

namespace {

// Long enough for another connection's short hold on a lock (a checkpoint,
// the reader's recovery of the write-ahead log, an operator's sqlite3 shell)
// to pass; a lock held longer than that is an error like any other.
constexpr int busy_timeout_ms = 5000;

[[noreturn]] void fail_on(sqlite3* db, std::string_view what) {
  // Falls back to "database" when SQLite gives no file name.
  const char* file = sqlite3_db_filename(db, "main");
  throw std::runtime_error(std::string(file ? file : "database") + ": " + std::string(what) + ": " +
                           sqlite3_errmsg(db) + " (" + std::to_string(sqlite3_extended_errcode(db)) + ")");
}

}  // namespace

connection::connection(const std::filesystem::path& file, int flags) {
  const int code = sqlite3_open_v2(file.c_str(), &db_, flags | SQLITE_OPEN_EXRESCODE, fault_vfs());
  // A failed open may still leave a handle: its message is read first, then it is closed.
  if (code != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    sqlite3_close_v2(db_);
    throw std::runtime_error("cannot open " + file.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, busy_timeout_ms);
}

connection::~connection() {
  if (db_) sqlite3_close_v2(db_);
}

// The moved-from connection holds null, so its destructor closes nothing.
connection::connection(connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

void connection::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
}

void connection::rollback() noexcept {
  // Only when a transaction is open, so it can follow a failed BEGIN or COMMIT without raising a
  // second error.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

int connection::checkpoint(int mode) {
  int frames = 0;
  if (sqlite3_wal_checkpoint_v2(db_, nullptr, mode, &frames, nullptr) != SQLITE_OK) fail("checkpoint");
  return frames;
}

void connection::fail(std::string_view what) const { fail_on(db_, what); }

statement::statement(const connection& db, const char* sql) : db_(db.handle()) {
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) fail_on(db_, sql);
}

statement::~statement() { sqlite3_finalize(stmt_); }

bool statement::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  // The reset at the end or on an error releases the statement's snapshot.
  sqlite3_reset(stmt_);
  if (code != SQLITE_DONE) fail_on(db_, sqlite3_sql(stmt_));
  return false;
}

std::string_view statement::text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // A NULL column reads as empty; the byte count is taken after the text, so it counts the UTF-8
  // bytes.
  return {text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

void statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound.
  check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

void statement::check(int code) const {
  if (code != SQLITE_OK) fail_on(db_, sqlite3_sql(stmt_));
}

}  // namespace sim
