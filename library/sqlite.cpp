/*
 * Runs SQL on a connection and reports trouble by throwing Failure, which capture turns into a
 * result. A Statement is prepared, or taken from a StatementCache, then bound, stepped and read
 * column by column; its destructor finalizes it or gives it back. Column reads insist on the
 * stored type instead of letting SQLite convert it.
 */
#include "library/sqlite.hpp"

#include <sqlite3.h>

#include <cctype>

#include "base/utf8.hpp"

namespace quav::library {

void raise(LibraryError e) { throw Failure{std::move(e)}; }
void raise(LibraryErrorKind kind) { throw Failure{LibraryError::of(kind)}; }
void raise_sqlite(sqlite3* db) { raise(LibraryError::database(db ? sqlite3_errmsg(db) : "out of memory")); }

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

namespace {

// Judges what follows the first statement: the tail of "SELECT 1; -- done" passes, that of "SELECT
// 1; SELECT 2" does not.
bool only_blank_or_comments(const char* p) {
  while (*p) {
    if (std::isspace(static_cast<unsigned char>(*p))) {
      ++p;
    } else if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      p += 2;
      while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
      if (*p) p += 2;
    } else {
      return false;
    }
  }
  return true;
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

StatementCache& StatementCache::operator=(StatementCache&& o) noexcept {
  if (this != &o) {
    clear();
    kept_ = std::exchange(o.kept_, {});
  }
  return *this;
}

StatementCache::~StatementCache() { clear(); }

void StatementCache::clear() {
  // Finalizing a null pointer does nothing, which covers entries whose statement is in use.
  for (auto& k : kept_) sqlite3_finalize(k.stmt);
  kept_.clear();
}

// The entry stays behind with a null pointer while its statement is out. A second take of the same
// text then gets nullptr and its caller prepares another, so two live Statements never share one
// cursor.
sqlite3_stmt* StatementCache::take(std::string_view sql) {
  for (auto& k : kept_)
    if (k.stmt && k.sql == sql) return std::exchange(k.stmt, nullptr);
  return nullptr;
}

// Takes ownership of stmt either way: when two statements of one text come back, the first fills
// the entry and the second is finalized.
void StatementCache::give_back(std::string_view sql, sqlite3_stmt* stmt) {
  for (auto& k : kept_) {
    if (k.sql != sql) continue;
    if (k.stmt)
      sqlite3_finalize(stmt);
    else
      k.stmt = stmt;
    return;
  }
  kept_.push_back(Kept{std::string(sql), stmt});
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) { prepare(sql); }

Statement::Statement(sqlite3* db, StatementCache& cache, std::string_view sql) : db_(db) {
  stmt_ = cache.take(sql);
  if (!stmt_) prepare(sql);
  cache_ = &cache;
  // Copied because the destructor needs the text as its key, when the caller's view may be gone.
  // The cache must outlive this object.
  sql_ = sql;
}

void Statement::prepare(std::string_view sql) {
  // SQLite gets a terminated string, which a string_view need not be. The tail points into this
  // copy, so it is judged before returning.
  std::string owned(sql);
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, owned.c_str(), static_cast<int>(owned.size()) + 1, &stmt_, &tail) != SQLITE_OK)
    raise_sqlite(db_);
  // Empty or comment-only text prepares with success but yields a null statement.
  if (!stmt_) raise(LibraryError::database("the statement is empty"));
  if (tail && !only_blank_or_comments(tail)) {
    // The constructor is about to throw, so the destructor will not run to finalize this.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    raise(LibraryError::database("multiple statements provided"));
  }
}

Statement::~Statement() {
  if (!stmt_) return;
  if (cache_) {
    sqlite3_reset(stmt_);
    // Without this the next user of the statement would inherit values it never bound.
    sqlite3_clear_bindings(stmt_);
    cache_->give_back(sql_, stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

void Statement::bind(int index, const Param& p) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(p)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (auto* i = std::get_if<std::int64_t>(&p)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else {
    auto s = std::get<std::string_view>(p);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need only last for this call.
    rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) raise_sqlite(db_);
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  raise_sqlite(db_);
}

// The count is that of the connection's latest INSERT, UPDATE or DELETE, so it means nothing after
// a SELECT or a BEGIN.
int Statement::run() {
  while (step()) {}
  return sqlite3_changes(db_);
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::column(std::string_view name) {
  // The names are read once and kept for the statement's life; the first match wins and case
  // matters.
  if (names_.empty()) {
    int n = sqlite3_column_count(stmt_);
    names_.reserve(n);
    for (int i = 0; i < n; ++i) {
      const char* c = sqlite3_column_name(stmt_, i);
      names_.emplace_back(c ? c : "");
    }
  }
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  raise(LibraryError::database("Invalid column name: " + std::string(name)));
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

bool Statement::is_text(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_TEXT; }

void Statement::wrong_type(int col) {
  raise(LibraryError::database("Invalid column type " + std::string(type_name(sqlite3_column_type(stmt_, col))) +
                               " at index: " + std::to_string(col) + ", name: " + sqlite3_column_name(stmt_, col)));
}

void Statement::out_of_range(int col, std::int64_t value) {
  raise(LibraryError::database("Integer " + std::to_string(value) + " out of range at index " + std::to_string(col)));
}

void Statement::conversion_failure(int col, const std::string& cause) {
  raise(LibraryError::database("Conversion error from type " + std::string(type_name(sqlite3_column_type(stmt_, col))) +
                               " at index: " + std::to_string(col) + ", " + cause));
}

std::string_view Statement::text_view(int col) {
  // Checked first because SQLite would otherwise convert, reading an integer 5 as "5".
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) wrong_type(col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  std::string_view s(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  if (!is_valid_utf8(s)) conversion_failure(col, "invalid utf-8 sequence");
  return s;
}

std::string_view Statement::stored_text(int col) {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) wrong_type(col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::string Statement::text(int col) { return std::string(text_view(col)); }

std::optional<std::string> Statement::opt_text(int col) {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::int64_t Statement::integer_at(int col) {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) wrong_type(col);
  return sqlite3_column_int64(stmt_, col);
}

std::int64_t Statement::i64(int col) { return integer_at(col); }

std::optional<std::int64_t> Statement::opt_i64(int col) {
  if (is_null(col)) return std::nullopt;
  return integer_at(col);
}

std::uint32_t Statement::u32(int col) {
  auto v = integer_at(col);
  // Refused rather than wrapped: -1 and 4294967296 raise, 4294967295 passes.
  if (v < 0 || v > 0xFFFFFFFFLL) out_of_range(col, v);
  return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> Statement::opt_u32(int col) {
  if (is_null(col)) return std::nullopt;
  return u32(col);
}

std::uint8_t Statement::u8(int col) {
  auto v = integer_at(col);
  if (v < 0 || v > 255) out_of_range(col, v);
  return static_cast<std::uint8_t>(v);
}

std::optional<std::uint8_t> Statement::opt_u8(int col) {
  if (is_null(col)) return std::nullopt;
  return u8(col);
}

bool Statement::flag(int col) { return integer_at(col) != 0; }

Transaction::Transaction(sqlite3* db, bool immediate) : db_(db) {
  // If BEGIN fails, the constructor throws and no destructor runs, so nothing is rolled back that
  // never began.
  exec_one(db, immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
  // SQLite ends a transaction by itself on some errors; being back in autocommit mode means there
  // is nothing left to roll back.
  if (!done_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  exec_one(db_, "COMMIT");
  done_ = true;
}

void Transaction::rollback() {
  done_ = true;
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void exec_batch(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    // The message is SQLite's allocation: copied first, then freed before the throw.
    sqlite3_free(message);
    raise(LibraryError::database(std::move(text)));
  }
}

void exec_one(sqlite3* db, std::string_view sql) {
  Statement st(db, sql);
  st.run();
}

}  // namespace quav::library
