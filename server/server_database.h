#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

struct sqlite3;

/// One recording session as the app polls it.
struct SessionRecord {
    std::string id;
    std::string status; // queued, transcribing, summarizing, ready, partial_ready, failed
    std::string transcript;
    std::string summary;
    std::optional<std::string> error{};
    std::string createdAt;
    /// The recognised parts with their times, as a JSON array; absent for
    /// sessions recognised without them.
    std::optional<std::string> segments{};
};

/// A change of a session: the new status, and the members to overwrite.
struct SessionUpdate {
    std::string status;
    std::optional<std::string> transcript{};
    std::optional<std::string> summary{};
    std::optional<std::string> error{};
    std::optional<std::string> segments{};
};

/// The server's state in SQLite: recording sessions and the history it serves.
/// In memory unless given a file. Safe to use from several threads at once.
class ServerDatabase {
public:
    /// Opens (and creates) the database; ":memory:" keeps it in memory.
    /// Throws std::runtime_error.
    explicit ServerDatabase(const std::string& path);
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;

    /// A new session in status "queued"; returns its id (a random UUID).
    std::string createSession(const std::string& source, const std::optional<std::string>& title,
                              const std::string& mimeType, std::optional<int64_t> durationMs);
    void updateSession(const std::string& id, const SessionUpdate& update);
    [[nodiscard]] std::optional<SessionRecord> session(const std::string& id) const;
    /// Sessions left unfinished by an earlier run, or by this one as it stops,
    /// can never finish: mark them failed with `error`. Returns how many.
    int failUnfinishedSessions(const std::string& error);

    /// Replaces the served history with `items` (an array of history objects,
    /// checked by `checkHistory`).
    void replaceHistory(const nlohmann::ordered_json& items);
    /// The served history, in its stored order.
    [[nodiscard]] nlohmann::ordered_json history() const;

private:
    void execute(const char* sql);

    mutable std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    std::mt19937_64 m_random;
};

/// The history keys the app reads; each must hold a string (or be absent or null).
inline constexpr const char* kHistoryKeys[] = {"id", "mode", "raw_text", "result_text", "created_at"};

/// Checks a history document: a JSON array of objects whose history keys hold
/// strings. Throws std::runtime_error naming the first offending item.
void checkHistory(const nlohmann::ordered_json& items);
