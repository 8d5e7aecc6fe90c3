/*
 * Turns SQLite's C calls into std::expected results that carry a DbError. A connection comes from
 * open_connection and its prepare yields a Statement, which is bound, stepped and read, then reset
 * before it is bound again. Failed calls on an open connection go through error_of, which copies
 * SQLite's code and message before a later call can replace them. run_in_transaction places such
 * calls between a begin and a commit or rollback.
 */
#include "store/sqlite.h"

#include <chrono>
#include <cstdio>

namespace quillet {

std::string DbError::text() const {
    if (message)
        return *message;
    return sqlite3_errstr(extended_code);
}

void write_stderr(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::int64_t unix_now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

namespace sqlite {

namespace {

// Splits rc into its low byte and the whole: 517 gives code 5 and extended_code 517. Call it
// before any other use of the connection, which could replace the message.
DbError error_of(sqlite3* db, int rc) {
    DbError e{rc & 0xff, rc, std::nullopt};
    // When rc has no extended part, the connection's extended code is taken only if its low byte
    // agrees; otherwise it belongs to a different error.
    if (db != nullptr) {
        // Extended codes are switched on for our connections; for any other the connection still knows.
        if (const int x = sqlite3_extended_errcode(db); rc == e.code && (x & 0xff) == e.code)
            e.extended_code = x;
        e.message = sqlite3_errmsg(db);
    }
    return e;
}

const char* type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "INTEGER";
    case SQLITE_FLOAT:
        return "REAL";
    case SQLITE_TEXT:
        return "TEXT";
    case SQLITE_BLOB:
        return "BLOB";
    default:
        return "NULL";
    }
}

} // namespace

std::expected<void, DbError> Statement::bind(int index, std::int64_t value) {
    if (const int rc = sqlite3_bind_int64(stmt_.get(), index, value); rc != SQLITE_OK)
        return std::unexpected(error_of(db_, rc));
    return {};
}

// The length is passed along, so the text needs no closing NUL. A view whose data pointer is null
// binds NULL, not empty text.
std::expected<void, DbError> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite copies the text, so the caller's buffer may go away before the step.
    if (const int rc =
            sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        return std::unexpected(error_of(db_, rc));
    return {};
}

std::expected<void, DbError> Statement::bind_null(int index) {
    if (const int rc = sqlite3_bind_null(stmt_.get(), index); rc != SQLITE_OK)
        return std::unexpected(error_of(db_, rc));
    return {};
}

std::expected<void, DbError> Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

std::expected<bool, DbError> Statement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return std::unexpected(error_of(db_, rc));
}

std::expected<void, DbError> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r)
            return std::unexpected(r.error());
        if (!*r)
            return {};
    }
}

void Statement::reset() {
    // The result is ignored because sqlite3_reset repeats the error that the last step already
    // reported.
    sqlite3_reset(stmt_.get());
}

int Statement::column_type(int col) const {
    return sqlite3_column_type(stmt_.get(), col);
}

DbError Statement::mismatch(int col, const char* wanted) const {
    const char* name = sqlite3_column_name(stmt_.get(), col);
    return DbError{SQLITE_MISMATCH, SQLITE_MISMATCH,
                   std::string("column ") + std::to_string(col) + " (" + (name != nullptr ? name : "?") +
                       ") holds " + type_name(column_type(col)) + ", not " + wanted};
}

std::expected<std::string, DbError> Statement::column_string(int col) const {
    // Tested before sqlite3_column_text, which would turn an integer into text and hide the
    // mismatch.
    if (column_type(col) != SQLITE_TEXT)
        return std::unexpected(mismatch(col, "TEXT"));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
    // Asked after the text call, so it counts the bytes of the UTF-8 form just fetched; text
    // holding a NUL keeps its full length.
    const int n = sqlite3_column_bytes(stmt_.get(), col);
    return std::string(p != nullptr ? p : "", static_cast<std::size_t>(n));
}

std::expected<std::optional<std::string>, DbError> Statement::column_optional_string(int col) const {
    if (column_type(col) == SQLITE_NULL)
        return std::optional<std::string>();
    auto s = column_string(col);
    if (!s)
        return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

std::expected<std::int64_t, DbError> Statement::column_integer(int col) const {
    if (column_type(col) != SQLITE_INTEGER)
        return std::unexpected(mismatch(col, "INTEGER"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), col));
}

std::expected<void, DbError> Connection::exec(const std::string& batch) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db_.get(), batch.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK)
        return {};
    DbError e = error_of(db_.get(), rc);
    if (msg != nullptr) {
        // SQLite allocated this message, so it is copied here and then released with sqlite3_free.
        e.message = msg;
        sqlite3_free(msg);
    }
    return std::unexpected(std::move(e));
}

std::expected<Statement, DbError> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The null last argument drops the position after the first statement, so of "A; B" only A is
    // prepared; batches go through exec.
    const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error_of(db_.get(), rc));
    }
    if (stmt == nullptr) // only white space or comments
        return std::unexpected(DbError{SQLITE_MISUSE, SQLITE_MISUSE, "empty statement"});
    return Statement(stmt, db_.get());
}

DbError Connection::last_error() const {
    return error_of(db_.get(), sqlite3_errcode(db_.get()));
}

std::string Connection::filename() const {
    const char* name = sqlite3_db_filename(db_.get(), "main");
    return name != nullptr ? name : "";
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_.get()) == 0;
}

std::expected<void, DbError> run_in_transaction(Connection& conn, const char* begin,
                                                const std::function<std::expected<void, DbError>()>& body) {
    // If a transaction is already open, BEGIN fails and this returns without running body or
    // rolling back the outer one.
    if (auto r = conn.exec(begin); !r)
        return r;
    const auto roll_back = [&] {
        // SQLite ends the transaction by itself on some errors, and a ROLLBACK would then fail.
        // Its result is dropped so that the first error is the one returned.
        if (conn.in_transaction())
            (void)conn.exec("ROLLBACK");
    };
    std::expected<void, DbError> r;
    try {
        r = body();
    } catch (...) {
        roll_back();
        throw;
    }
    if (r)
        r = conn.exec("COMMIT");
    // A COMMIT that fails as busy leaves the transaction open, so it needs the rollback just as a
    // failed body does.
    if (!r)
        roll_back();
    return r;
}

} // namespace sqlite
std::expected<sqlite::Connection, DbError> open_connection(const std::string& path, int busy_timeout_ms) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Wrapped before rc is tested, as SQLite can hand back a handle even when opening fails, and
    // that handle must still be closed.
    sqlite::Connection conn(raw);
    if (rc != SQLITE_OK) {
        DbError e{rc & 0xff, rc, std::nullopt};
        if (raw != nullptr) {
            e.extended_code = sqlite3_extended_errcode(raw);
            e.message = sqlite3_errmsg(raw);
        }
        return std::unexpected(std::move(e));
    }
    // From here on, result codes carry their extended part, which error_of splits off.
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    return conn;
}

} // namespace quillet
