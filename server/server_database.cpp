/*
 * Keeps recording sessions and a history list in one SQLite file. ServerDatabase opens or creates
 * the file, applies the schema and adds the segments column on each open; every public method
 * holds m_mutex for its whole sequence of statements on the single connection. The Statement
 * helper prepares, binds in order, steps and finalises, so its bind calls must follow the
 * placeholders. Sessions are created as 'queued' with a random id, then updated field by field,
 * and any still unfinished can be failed in one sweep. The history is replaced wholesale inside a
 * transaction and read back in insertion order; checkHistory checks the JSON shape that
 * replaceHistory reads.
 */
#include "server_database.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>
#include <stdexcept>

namespace {

using nlohmann::ordered_json;

// A prepared statement bound in order, stepped, and finalised on scope exit.
class Statement {
public:
    // Prepares the whole string (length -1) and throws with the connection's message when that
    // fails; each bind then fills the next parameter, so the calls must follow the order of the ?
    // marks.
    Statement(sqlite3* db, const char* sql)
        : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may be a temporary. The index
    // goes from 0 to 1 first, matching SQLite's 1-based parameters; nullopt binds NULL.
    Statement& bind(const std::optional<std::string>& value) {
        ++m_index;
        if (value)
            sqlite3_bind_text(m_stmt, m_index, value->data(), static_cast<int>(value->size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(m_stmt, m_index);
        return *this;
    }
    Statement& bind(const std::string& value) { return bind(std::optional<std::string>(value)); }
    Statement& bind(std::optional<int64_t> value) {
        ++m_index;
        if (value)
            sqlite3_bind_int64(m_stmt, m_index, *value);
        else
            sqlite3_bind_null(m_stmt, m_index);
        return *this;
    }

    /// Steps once; true while a row is available.
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        // Any result other than a row or done throws, so a failed insert or update surfaces as an
        // exception.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(m_db));
        return rc == SQLITE_ROW;
    }

    // NULL is told apart by column type, so NULL and '' stay distinct; the length comes from
    // sqlite3_column_bytes and the bytes are copied out before the next step invalidates them.
    [[nodiscard]] std::optional<std::string> text(int column) const {
        if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL)
            return std::nullopt;
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return std::string(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    int m_index = 0;
};

// Formats the current time in UTC as YYYY-MM-DDTHH:MM:SS.mmmZ; the fixed width makes these strings
// sort in time order. Seconds and milliseconds come from the same instant.
std::string nowUtc() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return buffer;
}

// IF NOT EXISTS lets the schema run on every open. position is an INTEGER PRIMARY KEY that inserts
// leave out, so SQLite assigns it, rising with each insert.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS recording_sessions (
    id TEXT PRIMARY KEY,
    status TEXT NOT NULL,
    source TEXT NOT NULL,
    title TEXT,
    mime_type TEXT NOT NULL,
    duration_ms INTEGER,
    transcript TEXT NOT NULL DEFAULT '',
    summary TEXT NOT NULL DEFAULT '',
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS history_items (
    position INTEGER PRIMARY KEY,
    id TEXT,
    mode TEXT,
    raw_text TEXT,
    result_text TEXT,
    created_at TEXT
);
)sql";

} // namespace

ServerDatabase::ServerDatabase(const std::string& path)
    : m_random(std::random_device{}()) {
    // FULLMUTEX serialises single calls on the connection inside SQLite; m_mutex serialises whole
    // statement sequences on top of that.
    if (sqlite3_open_v2(path.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // On failure m_db may still be allocated, so its message is taken before closing; null
        // means the allocation itself failed.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    // A locked file is waited on for up to 5000 ms before a statement fails.
    sqlite3_busy_timeout(m_db, 5000);
    execute(kSchema);
    // Added later: a database file from before lacks it.
    char* error = nullptr;
    // Run on every open: where the column exists SQLite reports a duplicate column, which is
    // ignored; any other error is thrown.
    if (sqlite3_exec(m_db, "ALTER TABLE recording_sessions ADD COLUMN segments TEXT", nullptr, nullptr,
                     &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        if (message.find("duplicate column") == std::string::npos)
            throw std::runtime_error("database: " + message);
    }
}

ServerDatabase::~ServerDatabase() {
    sqlite3_close(m_db);
}

// sqlite3_exec runs every statement in the string, as kSchema holds two.
void ServerDatabase::execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("database: " + message);
    }
}

std::string ServerDatabase::createSession(const std::string& source, const std::optional<std::string>& title,
                                          const std::string& mimeType, std::optional<int64_t> durationMs) {
    // The lock also covers m_random, drawn twice per id.
    std::lock_guard lock(m_mutex);
    const uint64_t high = m_random();
    const uint64_t low = m_random();
    char id[37];
    // The literal 4 and the bit 0x8000 fill the version and variant fields of a random (version 4)
    // UUID: 36 characters plus the terminator.
    std::snprintf(id, sizeof id, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0x0FFF),
                  static_cast<unsigned>(((low >> 48) & 0x3FFF) | 0x8000),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    // One timestamp for both columns, so a new session's created_at equals its updated_at.
    const std::string now = nowUtc();
    Statement(m_db, "INSERT INTO recording_sessions (id, status, source, title, mime_type, duration_ms, "
                    "created_at, updated_at) VALUES (?, 'queued', ?, ?, ?, ?, ?, ?)")
        .bind(std::string(id))
        .bind(source)
        .bind(title)
        .bind(mimeType)
        .bind(durationMs)
        .bind(now)
        .bind(now)
        .step();
    return id;
}

void ServerDatabase::updateSession(const std::string& id, const SessionUpdate& update) {
    std::lock_guard lock(m_mutex);
    // status is always written; any other field given as nullopt is bound as NULL and COALESCE
    // keeps the stored value, so an update cannot clear a field. An unknown id changes no row and
    // raises no error.
    Statement(m_db,
              "UPDATE recording_sessions SET status = ?, transcript = COALESCE(?, transcript), "
              "summary = COALESCE(?, summary), error = COALESCE(?, error), segments = COALESCE(?, segments), "
              "updated_at = ? WHERE id = ?")
        .bind(update.status)
        .bind(update.transcript)
        .bind(update.summary)
        .bind(update.error)
        .bind(update.segments)
        .bind(nowUtc())
        .bind(id)
        .step();
}

std::optional<SessionRecord> ServerDatabase::session(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    Statement query(m_db,
                    "SELECT status, transcript, summary, error, created_at, segments FROM recording_sessions "
                    "WHERE id = ?");
    query.bind(id);
    if (!query.step())
        return std::nullopt;
    // error and segments keep NULL as nullopt; the other columns read NULL as "".
    return SessionRecord{id,
                         query.text(0).value_or(""),
                         query.text(1).value_or(""),
                         query.text(2).value_or(""),
                         query.text(3),
                         query.text(4).value_or(""),
                         query.text(5)};
}

int ServerDatabase::failUnfinishedSessions(const std::string& error) {
    std::lock_guard lock(m_mutex);
    // Marks every session still queued, transcribing or summarizing as failed with the given
    // error.
    Statement(m_db, "UPDATE recording_sessions SET status = 'failed', error = ?, updated_at = ? "
                    "WHERE status IN ('queued', 'transcribing', 'summarizing')")
        .bind(error)
        .bind(nowUtc())
        .step();
    // Read under the same lock right after the UPDATE, so it counts that statement's rows.
    return sqlite3_changes(m_db);
}

void ServerDatabase::replaceHistory(const ordered_json& items) {
    std::lock_guard lock(m_mutex);
    // The delete and all inserts commit together; any exception, a non-string value from
    // get<std::string> included, rolls back and rethrows, leaving the old history in place.
    execute("BEGIN");
    try {
        execute("DELETE FROM history_items");
        for (const auto& item : items) {
            Statement insert(m_db, "INSERT INTO history_items (id, mode, raw_text, result_text, created_at) "
                                   "VALUES (?, ?, ?, ?, ?)");
            // Binds in kHistoryKeys order, which must match the INSERT's column list; a missing or
            // null key is stored as NULL. position is left to SQLite, so rows keep the array
            // order.
            for (const char* key : kHistoryKeys) {
                const auto it = item.find(key);
                insert.bind(it == item.end() || it->is_null() ? std::nullopt
                                                              : std::optional(it->get<std::string>()));
            }
            insert.step();
        }
        execute("COMMIT");
    } catch (...) {
        execute("ROLLBACK");
        throw;
    }
}

ordered_json ServerDatabase::history() const {
    std::lock_guard lock(m_mutex);
    Statement query(
        m_db, "SELECT id, mode, raw_text, result_text, created_at FROM history_items ORDER BY position");
    ordered_json items = ordered_json::array();
    while (query.step()) {
        ordered_json item = ordered_json::object();
        // The five columns are named by kHistoryKeys index, so its order must match the SELECT;
        // NULL columns are left out of the item rather than written as null.
        for (int column = 0; column < 5; ++column)
            if (auto value = query.text(column))
                item[kHistoryKeys[column]] = *value;
        items.push_back(std::move(item));
    }
    return items;
}

// Accepts an array whose objects hold each history key as a string, as null or not at all; other
// keys are not checked. Throws naming the index of the first bad item.
void checkHistory(const ordered_json& items) {
    if (!items.is_array())
        throw std::runtime_error("the history must be a JSON array of objects");
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is_object())
            throw std::runtime_error("history item " + std::to_string(i) + " is not an object");
        for (const char* key : kHistoryKeys) {
            const auto it = items[i].find(key);
            if (it != items[i].end() && !it->is_null() && !it->is_string())
                throw std::runtime_error("history item " + std::to_string(i) + ": \"" + key +
                                         "\" must be a string");
        }
    }
}
