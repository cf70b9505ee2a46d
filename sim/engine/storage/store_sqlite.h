#pragma once
// SQLite's C interface in the small C++ form the store needs: connections
// opened through the store's VFS, prepared statements, transactions, and
// std::runtime_error with the database's own message for every failure.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace sim {

class connection {
 public:
  // flags: SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, SQLITE_OPEN_READONLY.
  connection(const std::filesystem::path& file, int flags);
  ~connection();
  connection(connection&& other) noexcept;
  connection& operator=(connection&&) = delete;

  sqlite3* handle() const { return db_; }
  // Runs statements that return nothing (or nothing of interest).
  void exec(const char* sql);
  // Rolls back the open transaction, if any; quiet, for cleaning up.
  void rollback() noexcept;
  // Copies the write-ahead log into the database file and syncs that:
  // SQLITE_CHECKPOINT_PASSIVE what it can without waiting for readers or
  // writers, SQLITE_CHECKPOINT_TRUNCATE all of it, then empties the log.
  // Returns the frames the log holds. Throws when that fails, or readers
  // keep TRUNCATE from finishing.
  int checkpoint(int mode);
  [[noreturn]] void fail(std::string_view what) const;

 private:
  sqlite3* db_ = nullptr;
};

class statement {
 public:
  statement(const connection& db, const char* sql);
  ~statement();
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  // Binds the values to the parameters ?1, ?2, ... in order, after the
  // last use has been reset: integers and enumerations (as 64 bits),
  // doubles, text.
  template <typename... Values>
  statement& bind(const Values&... values) {
    sqlite3_reset(stmt_);
    int index = 0;
    (bind_value(++index, values), ...);
    return *this;
  }
  // True while there is a row to read; false at the end, where the
  // statement is reset and holds nothing of the database any more.
  bool step();
  // For statements that return no rows.
  void run() {
    while (step()) {}
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string_view text(int column) const;

 private:
  template <typename Value>
  void bind_value(int index, const Value& value) {
    if constexpr (std::is_integral_v<Value> || std::is_enum_v<Value>)
      check(sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value)));
    else if constexpr (std::is_floating_point_v<Value>)
      check(sqlite3_bind_double(stmt_, index, value));
    else
      bind_text(index, value);
  }
  void bind_text(int index, std::string_view value);
  void check(int code) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs work between BEGIN and COMMIT: IMMEDIATE for writing, so the write
// lock is taken at once rather than at the first write. Rolls back and
// rethrows when anything fails, COMMIT included.
template <typename Work>
void transaction(connection& db, bool write, Work&& work) {
  db.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
  try {
    work();
    db.exec("COMMIT");
  } catch (...) {
    db.rollback();
    throw;
  }
}

}  // namespace sim
