#pragma once
// A thin RAII layer over the SQLite C API: the error record, statements and connections, transactions,
// and helpers that bind a query's parameters and read its rows.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace quillet {

// A failure reported by SQLite (or by our reading of its answers): the primary and extended result
// codes and, when SQLite gave one, its message.
struct DbError {
    int code = SQLITE_ERROR;
    int extended_code = SQLITE_ERROR;
    std::optional<std::string> message;

    // The engine's text: the message, else SQLite's description of the extended code.
    std::string text() const;
};

// Receives one whole line for standard error, its line break included.
using StderrSink = std::function<void(std::string_view)>;
// Answers the current time in whole Unix seconds.
using UnixClock = std::function<std::int64_t()>;

// Writes a line to the process's standard error in a single call.
void write_stderr(std::string_view line);

// The system clock in whole seconds since 1970, rounded down; 0 for any time before 1970.
std::int64_t unix_now_secs();

namespace sqlite {

class Connection;

// One prepared statement. Parameters are numbered from 1, result columns from 0.
class Statement {
  public:
    std::expected<void, DbError> bind(int index, std::int64_t value);
    std::expected<void, DbError> bind(int index, std::string_view text);
    std::expected<void, DbError> bind_null(int index);
    std::expected<void, DbError> bind(int index, const std::optional<std::string>& text);

    // Advances the statement: true when a row is ready, false when it has finished.
    std::expected<bool, DbError> step();
    // Runs a statement that answers no rows (or whose rows are of no interest) to its end.
    std::expected<void, DbError> run();
    // Makes the statement ready to run again; bindings are kept.
    void reset();

    sqlite3_stmt* handle() const { return stmt_.get(); }
    int column_type(int col) const;
    // A column that must hold text (NULL or any other type is an error, as a mistyped row).
    std::expected<std::string, DbError> column_string(int col) const;
    // A column that holds text or NULL.
    std::expected<std::optional<std::string>, DbError> column_optional_string(int col) const;
    // A column that must hold an integer.
    std::expected<std::int64_t, DbError> column_integer(int col) const;

  private:
    friend class Connection;
    struct Finalize {
        void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
    };
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    DbError mismatch(int col, const char* wanted) const;

    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
    sqlite3* db_ = nullptr;
};

// One open connection; closing it is the destructor's job.
class Connection {
  public:
    explicit Connection(sqlite3* db) : db_(db) {}

    sqlite3* handle() const { return db_.get(); }
    explicit operator bool() const { return db_ != nullptr; }
    void close() { db_.reset(); }

    // Executes a batch of statements separated by semicolons, discarding any rows.
    std::expected<void, DbError> exec(const std::string& batch);
    std::expected<Statement, DbError> prepare(std::string_view sql);
    // The current error of the connection, as SQLite reports it after a failed call.
    DbError last_error() const;
    // The file name of the main database; empty for an in-memory database.
    std::string filename() const;
    // True while a transaction is open.
    bool in_transaction() const;

  private:
    struct Close {
        void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Close> db_;
};

// Runs `body` inside one transaction: commits when it succeeds, rolls back when it fails, throws, or
// the commit fails.
std::expected<void, DbError> run_in_transaction(Connection& conn, const char* begin,
                                                const std::function<std::expected<void, DbError>()>& body);

// Prepares a statement and binds its parameters ?1, ?2, ... in order.
template <class... Args>
std::expected<Statement, DbError> prepare_with(Connection& conn, std::string_view sql, const Args&... args) {
    auto stmt = conn.prepare(sql);
    if (!stmt)
        return stmt;
    int index = 0;
    std::expected<void, DbError> bound;
    ((bound = bound ? stmt->bind(++index, args) : bound), ...);
    if (!bound)
        return std::unexpected(bound.error());
    return stmt;
}

template <class... Args>
std::expected<void, DbError> run_with(Connection& conn, std::string_view sql, const Args&... args) {
    auto stmt = prepare_with(conn, sql, args...);
    if (!stmt)
        return std::unexpected(stmt.error());
    return stmt->run();
}

// What a row reader answers for one row.
template <class Read>
using RowOf = typename std::invoke_result_t<Read, const Statement&>::value_type;

// Every row of a query, each read by `read`; the first failure of the query or of a row is the answer.
template <class Read, class... Args>
std::expected<std::vector<RowOf<Read>>, DbError> query_rows(Connection& conn, std::string_view sql, Read read,
                                                            const Args&... args) {
    auto stmt = prepare_with(conn, sql, args...);
    if (!stmt)
        return std::unexpected(stmt.error());
    std::vector<RowOf<Read>> out;
    for (;;) {
        auto more = stmt->step();
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return out;
        auto row = read(*stmt);
        if (!row)
            return std::unexpected(row.error());
        out.push_back(std::move(*row));
    }
}

// The first row of a query read by `read`, or nullopt when there is none.
template <class Read, class... Args>
std::expected<std::optional<RowOf<Read>>, DbError> query_first(Connection& conn, std::string_view sql,
                                                               Read read, const Args&... args) {
    auto stmt = prepare_with(conn, sql, args...);
    if (!stmt)
        return std::unexpected(stmt.error());
    auto more = stmt->step();
    if (!more)
        return std::unexpected(more.error());
    if (!*more)
        return std::optional<RowOf<Read>>();
    auto row = read(*stmt);
    if (!row)
        return std::unexpected(row.error());
    return std::optional<RowOf<Read>>(std::move(*row));
}

// The first row of a query that always answers one (a pragma, a count).
template <class Read, class... Args>
std::expected<RowOf<Read>, DbError> query_single(Connection& conn, std::string_view sql, Read read,
                                                 const Args&... args) {
    auto row = query_first(conn, sql, read, args...);
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return std::unexpected(DbError{SQLITE_ERROR, SQLITE_ERROR, "query returned no rows"});
    return std::move(**row);
}

// Row readers for a query whose answer is its first column.
inline const auto first_text = [](const Statement& s) { return s.column_string(0); };
inline const auto first_integer = [](const Statement& s) { return s.column_integer(0); };

} // namespace sqlite

// How long a statement waits for another connection's lock before it reports the database busy.
inline constexpr int kBusyTimeoutMs = 5000;

// Opens (creating when missing) a read-write connection on a file path or ":memory:". The busy timeout
// is set at once, before any statement runs, so that a launch overlapping another instance waits for
// its lock instead of failing on the first statement.
std::expected<sqlite::Connection, DbError> open_connection(const std::string& path,
                                                           int busy_timeout_ms = kBusyTimeoutMs);

} // namespace quillet
