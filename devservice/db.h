// Thin RAII wrapper over SQLite: every statement is prepared and every value bound, so no
// outside text ever becomes part of SQL.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace devsvc {

// One type for open, prepare, bind, step and exec failures; the message prefix tells which it was.
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A value bound to or read from a statement.
using DbValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// Owns one prepared statement. It must be destroyed before its Db, because sqlite3_close refuses
// to close a connection that still has statements.
class Stmt {
 public:
  // When this throws, the destructor does not run, but SQLite leaves st_ null on failure, so
  // nothing is leaked. Only the first statement in sql is compiled.
  Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK)
      throw DbError(std::string("prepare: ") + sqlite3_errmsg(db) + " in: " + std::string(sql));
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int i, std::nullptr_t) { check(sqlite3_bind_null(st_, i)); return *this; }
  Stmt& bind(int i, int64_t v) { check(sqlite3_bind_int64(st_, i, v)); return *this; }
  // Without this overload a plain int would be ambiguous between the int64_t, double and bool
  // versions.
  Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  Stmt& bind(int i, double v) { check(sqlite3_bind_double(st_, i, v)); return *this; }
  Stmt& bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may be gone
    // before step().
    check(sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  // Without this overload a literal would convert to bool and be bound as 1.
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  template <typename T>
  Stmt& bind(int i, const std::optional<T>& v) {
    if (v) return bind(i, *v);
    return bind(i, nullptr);
  }
  Stmt& bind(int i, const DbValue& v) {
    std::visit([&](auto&& x) { bind(i, x); }, v);
    return *this;
  }

  // One row ready? Throws on error.
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError(std::string("step: ") + sqlite3_errmsg(db_));
  }
  void run() {
    while (step()) {
    }
  }
  // Bindings survive sqlite3_reset, so they are cleared separately; a value not bound again is
  // then NULL instead of left over from the last run.
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }

  bool is_null(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
  int64_t i64(int c) const { return sqlite3_column_int64(st_, c); }
  double dbl(int c) const { return sqlite3_column_double(st_, c); }
  std::string text(int c) const {
    // The text call has to come before sqlite3_column_bytes, since it may convert the value and so
    // change its length. NULL comes back as an empty string; opt_text keeps the two apart.
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, c))) : std::string();
  }
  std::optional<int64_t> opt_i64(int c) const { return is_null(c) ? std::nullopt : std::optional(i64(c)); }
  std::optional<std::string> opt_text(int c) const {
    return is_null(c) ? std::nullopt : std::optional(text(c));
  }
  int columns() const { return sqlite3_column_count(st_); }
  std::string column_name(int c) const { return sqlite3_column_name(st_, c); }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw DbError(std::string("bind: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

class Db {
 public:
  explicit Db(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // SQLite usually returns a handle even when opening fails. The message belongs to that
      // handle, so it is copied before the close.
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw DbError("open " + path + ": " + msg);
    }
    // SQLite keeps foreign keys off by default and the setting belongs to the connection, so it is
    // made on each open.
    exec("PRAGMA foreign_keys = ON");
    exec("PRAGMA busy_timeout = 2000");
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Only for fixed schema text written in this program, never for values.
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown";
      sqlite3_free(err);
      throw DbError("exec: " + msg);
    }
  }
  Stmt prepare(std::string_view sql) { return Stmt(db_, sql); }

  // Runs a statement with the given values bound in order.
  template <typename... Args>
  void run(std::string_view sql, const Args&... args) {
    Stmt s(db_, sql);
    int i = 1;
    (s.bind(i++, args), ...);
    s.run();
  }
  // First column of the first row, or nullopt.
  template <typename... Args>
  std::optional<int64_t> scalar(std::string_view sql, const Args&... args) {
    Stmt s(db_, sql);
    int i = 1;
    (s.bind(i++, args), ...);
    if (!s.step() || s.is_null(0)) return std::nullopt;
    return s.i64(0);
  }
  int64_t last_id() const { return sqlite3_last_insert_rowid(db_); }
  // Rows this connection has written since it opened: what was read before is still true while
  // this stays the same.
  int64_t changes_so_far() const { return sqlite3_total_changes64(db_); }
  int changes() const { return sqlite3_changes(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// Commits on scope exit unless an exception unwinds through it.
class Tx {
 public:
  // IMMEDIATE takes the write lock now rather than at the first write. SQLite has no nested BEGIN,
  // so a second Tx on the same Db throws here.
  explicit Tx(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
  ~Tx() {
    if (done_) return;
    try {
      db_.exec(std::uncaught_exceptions() > 0 ? "ROLLBACK" : "COMMIT");
    } catch (...) {
    }
  }
  void rollback() {
    db_.exec("ROLLBACK");
    // Set only after the ROLLBACK went through; it stops the destructor from sending a COMMIT with
    // no transaction open.
    done_ = true;
  }

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace devsvc
