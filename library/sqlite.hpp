#pragma once
// The store's thin layer over SQLite: an owned connection, a statement prepared when it runs and
// finalized when it ends (or kept prepared for the next run), typed column reads, and a transaction
// that rolls back unless committed.
// Store code throws `Failure` from here; every public store operation catches it with `capture`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "library/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quav::library {

struct Failure {
  LibraryError error;
};
[[noreturn]] void raise(LibraryError e);
[[noreturn]] void raise(LibraryErrorKind kind);
// The connection's last error as the Database error.
[[noreturn]] void raise_sqlite(sqlite3* db);

// Runs a store operation and turns a raised failure into its result.
template <class F>
auto capture(F&& f) -> LibResult<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  try {
    if constexpr (std::is_void_v<T>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (Failure& e) {
    return Err<LibraryError>{std::move(e.error)};
  }
}

// Unwraps a result inside store code, raising its error.
template <class T>
T take(LibResult<T> r) {
  if (!r.ok()) raise(std::move(r).error());
  return std::move(r).value();
}
inline void take(LibStatus r) {
  if (!r.ok()) raise(std::move(r).error());
}

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A bound parameter: NULL, a 64-bit integer or UTF-8 text.
using Param = std::variant<std::nullptr_t, std::int64_t, std::string_view>;
inline Param text_param(std::string_view s) { return s; }
inline Param int_param(std::int64_t v) { return v; }
inline Param flag_param(bool b) { return std::int64_t{b ? 1 : 0}; }
inline Param opt_text_param(const std::optional<std::string>& s) {
  return s ? Param{std::string_view(*s)} : Param{nullptr};
}
template <class I>
Param opt_int_param(const std::optional<I>& v) {
  return v ? Param{static_cast<std::int64_t>(*v)} : Param{nullptr};
}

// Statements kept prepared between runs, by their text, for the lists and reads that run often.
// Finalizes them when it ends, so it must end before its connection closes.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(StatementCache&& o) noexcept : kept_(std::exchange(o.kept_, {})) {}
  StatementCache& operator=(StatementCache&& o) noexcept;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  // The kept statement for the text, which is then in use until given back; nullptr when none is.
  sqlite3_stmt* take(std::string_view sql);
  // Keeps a reset statement for the next run; one already kept for the text wins.
  void give_back(std::string_view sql, sqlite3_stmt* stmt);

 private:
  void clear();
  struct Kept {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
  };
  std::vector<Kept> kept_;
};

class Statement {
 public:
  // Prepares exactly one statement; text after it other than white space or comments is refused.
  Statement(sqlite3* db, std::string_view sql);
  // The same, reusing the cache's statement for the text when it has one and giving it back,
  // reset and unbound, when this one ends.
  Statement(sqlite3* db, StatementCache& cache, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int parameter_count() const;
  void bind(int index, const Param& p);
  template <class... P>
  Statement& bind_all(const P&... p) {
    int i = 0;
    (bind(++i, Param(p)), ...);
    return *this;
  }

  // True while a row is ready.
  bool step();
  // Steps to the end; the number of rows changed.
  int run();
  // Ready to bind and run again.
  void reset();

  int column_count() const;
  // The position of a result column by name; a missing column is the Database error.
  int column(std::string_view name);
  bool is_null(int col) const;
  bool is_text(int col) const;

  std::string text(int col);
  // The column's text as `text` checks it, valid until the next step.
  std::string_view text_view(int col);
  // A text column's bytes as stored, unchecked (for code that must treat them as SQLite does).
  std::string_view stored_text(int col);
  std::optional<std::string> opt_text(int col);
  std::int64_t i64(int col);
  std::optional<std::int64_t> opt_i64(int col);
  std::uint32_t u32(int col);
  std::optional<std::uint32_t> opt_u32(int col);
  std::uint8_t u8(int col);
  std::optional<std::uint8_t> opt_u8(int col);
  bool flag(int col);

  std::string text(std::string_view name) { return text(column(name)); }
  std::optional<std::string> opt_text(std::string_view name) { return opt_text(column(name)); }
  std::int64_t i64(std::string_view name) { return i64(column(name)); }
  std::optional<std::int64_t> opt_i64(std::string_view name) { return opt_i64(column(name)); }
  std::uint32_t u32(std::string_view name) { return u32(column(name)); }
  std::optional<std::uint32_t> opt_u32(std::string_view name) { return opt_u32(column(name)); }
  std::uint8_t u8(std::string_view name) { return u8(column(name)); }
  std::optional<std::uint8_t> opt_u8(std::string_view name) { return opt_u8(column(name)); }
  bool flag(std::string_view name) { return flag(column(name)); }

  // A column whose stored value does not convert to its field (a document that does not read, an
  // unknown rating): the Database error naming the column and the cause.
  [[noreturn]] void conversion_failure(int col, const std::string& cause);

 private:
  [[noreturn]] void wrong_type(int col);
  [[noreturn]] void out_of_range(int col, std::int64_t value);
  std::int64_t integer_at(int col);
  void prepare(std::string_view sql);

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;
  std::string sql_;
  std::vector<std::string> names_;
};

// "BEGIN DEFERRED" (or "BEGIN IMMEDIATE") at construction; "ROLLBACK" in the destructor unless
// committed, its own failure ignored.
class Transaction {
 public:
  explicit Transaction(sqlite3* db, bool immediate = false);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // "COMMIT"; on failure the destructor rolls back.
  void commit();
  // Ends the transaction now with "ROLLBACK" (a change that turned out to touch nothing).
  void rollback();

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Runs a batch of statements (the migrations only).
void exec_batch(sqlite3* db, const char* sql);
// Runs a statement with no parameters to its end.
void exec_one(sqlite3* db, std::string_view sql);

}  // namespace quav::library
