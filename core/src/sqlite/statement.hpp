#pragma once
// A prepared SQLite statement that finalises itself, or one lent by a connection's statement cache that
// goes back to it reset; errors come back as the connection's text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

namespace pendulite::sqlite {

[[nodiscard]] inline std::string error_text(sqlite3* db) { return sqlite3_errmsg(db); }

class Statement {
public:
  [[nodiscard]] static std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      return std::unexpected(error_text(db));
    }
    return Statement(db, stmt);
  }
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), lent_(other.lent_) {
    other.stmt_ = nullptr;
    other.lent_ = nullptr;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement() {
    if (lent_ == nullptr) {
      sqlite3_finalize(stmt_);
      return;
    }
    // Reset at once: a statement left mid-way would hold its read transaction open.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *lent_ = false;
  }

  [[nodiscard]] std::expected<void, std::string> bind(int index, std::string_view text) {
    return check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  [[nodiscard]] std::expected<void, std::string> bind(int index, std::int64_t value) {
    return check(sqlite3_bind_int64(stmt_, index, value));
  }
  // A row is ready (true), the statement is done (false), or an error.
  [[nodiscard]] std::expected<bool, std::string> step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_text(db_));
  }
  [[nodiscard]] std::expected<void, std::string> execute() {
    auto rc = step();
    if (!rc) return std::unexpected(rc.error());
    return {};
  }
  [[nodiscard]] std::expected<void, std::string> reset() {
    sqlite3_clear_bindings(stmt_);
    return check(sqlite3_reset(stmt_));
  }

  // Column readers refuse a value of another storage class, as a typed row reader would.
  [[nodiscard]] std::expected<std::string, std::string> text(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::unexpected(type_error(column, "Text"));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  [[nodiscard]] std::expected<std::int64_t, std::string> integer(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(type_error(column, "Integer"));
    return sqlite3_column_int64(stmt_, column);
  }
  [[nodiscard]] bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  [[nodiscard]] int changes() const { return sqlite3_changes(db_); }

private:
  friend class StatementCache;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* lent = nullptr) : db_(db), stmt_(stmt), lent_(lent) {}
  [[nodiscard]] std::expected<void, std::string> check(int rc) const {
    if (rc != SQLITE_OK) return std::unexpected(error_text(db_));
    return {};
  }
  [[nodiscard]] std::string type_error(int column, const char* wanted) const {
    static constexpr const char* kNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    const int type = sqlite3_column_type(stmt_, column);
    const char* name = sqlite3_column_name(stmt_, column);
    return std::string("Invalid column type ") + kNames[type >= 1 && type <= 5 ? type : 0] +
           " at index: " + std::to_string(column) + ", name: " + (name != nullptr ? name : "?") + " (expected " +
           wanted + ")";
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  // The cache's in-use mark of a lent statement; null for one this object owns.
  bool* lent_ = nullptr;
};

// The statements a connection runs again and again, each compiled once: compiling costs more than
// running most of them. Keyed by the address of the SQL text, so it is meant for the program's own
// constant statements. Not thread-safe: the connection's owner serialises its use, as it does the
// connection's. A statement asked for while it is still lent out is compiled afresh for that caller.
class StatementCache {
public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  [[nodiscard]] std::expected<Statement, std::string> get(const char* sql) {
    for (auto& entry : entries_) {
      if (entry.sql != sql) continue;
      if (entry.lent) return Statement::prepare(db_, sql);
      entry.lent = true;
      return Statement(db_, entry.stmt, &entry.lent);
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      return std::unexpected(error_text(db_));
    }
    // A lent entry's mark must not move: the list grows only while none is out.
    if (entries_.size() == entries_.capacity()) {
      if (any_lent()) return Statement(db_, stmt);
      entries_.reserve(entries_.size() < 16 ? 16 : entries_.size() * 2);
    }
    entries_.push_back(Entry{sql, stmt, true});
    return Statement(db_, stmt, &entries_.back().lent);
  }

  // Finalises every statement; none may be lent out.
  void clear() {
    for (auto& entry : entries_) sqlite3_finalize(entry.stmt);
    entries_.clear();
  }

private:
  struct Entry {
    const char* sql;
    sqlite3_stmt* stmt;
    bool lent;
  };
  [[nodiscard]] bool any_lent() const {
    for (const auto& entry : entries_) {
      if (entry.lent) return true;
    }
    return false;
  }

  sqlite3* db_;
  std::vector<Entry> entries_;
};

// Runs a batch of statements without results.
[[nodiscard]] inline std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : error_text(db);
    sqlite3_free(message);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace pendulite::sqlite
