/*
 * Wraps one SQLite connection and its prepared statements, turning SQLite errors into
 * std::runtime_error. A Statement is prepared once against a Database's handle and reused: callers
 * reset, bind, step and reset again. The Database must outlive its Statements, which keep its raw
 * handle.
 */
#include "database.h"

#include <stdexcept>

namespace vismo {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end before step runs.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string message = sqlite3_errmsg(db_);
    // The statement is reset before the throw so that it stays reusable after an error.
    sqlite3_reset(stmt_);
    throw std::runtime_error("sqlite step: " + message);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::column_int(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Statement::column_text(int index) const {
    auto p = sqlite3_column_text(stmt_, index);
    // SQL NULL reads as an empty string. The byte count is taken after the text call so that it
    // matches the returned text.
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

Database::Database(const std::string& path) {
    // With NOMUTEX, SQLite does no per-connection locking, so the connection must not be used from
    // two threads at once.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // open_v2 can return a handle even on failure, and that handle must still be closed.
        sqlite3_close(db_);
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    // A statement waits up to 2000 ms for a lock held by another connection before failing as
    // busy.
    sqlite3_busy_timeout(db_, 2000);
    // WAL with NORMAL sync survives a crash of the process; every write is
    // committed before the service acts on it.
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(std::string_view sql) {
    // sqlite3_exec needs a null-terminated string, which a string_view does not guarantee.
    std::string s(sql);
    char* err = nullptr;
    if (sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string message = err ? err : "unknown error";
        sqlite3_free(err);
        throw std::runtime_error("sqlite: " + message);
    }
}

}  // namespace vismo
