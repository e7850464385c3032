/*
 * Extracts transcript segments from a session's "segments" array. Entries are skipped when they
 * are not objects, lack a usable start or end, or have text that is not a string or is blank after
 * trimming. Times in seconds become whole milliseconds, and the result is sorted by start, keeping
 * input order among equal starts.
 */
#include "models/transcript_segment.h"

#include "models/api_exceptions.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

/// Longer than any recording the backend takes.
constexpr double kMaxSeconds = 7 * 24 * 3600.0;

/// A time member in seconds, as milliseconds; none when it is not a usable
/// number.
std::optional<qint64> timeMs(const Json::Value& entry, const char* name) {
    const auto member = entry.find(name);
    if (member == entry.end() || !member->is_number()) {
        return std::nullopt;
    }
    const double seconds = member->get<double>();
    // NaN, infinities, negatives and times beyond a week all count as unusable, which also keeps
    // the millisecond product well inside qint64.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxSeconds) {
        return std::nullopt;
    }
    // llround rounds halves away from zero: 1.2345 s is 1234.5, which gives 1235 ms.
    return std::llround(seconds * 1000);
}

} // namespace

QList<TranscriptSegment> TranscriptSegment::listFromSession(const Json::Value& session) {
    const auto member = session.find("segments");
    if (member == session.end() || member->is_null()) {
        return {};
    }
    if (!member->is_array()) {
        throw ApiTypeException(QStringLiteral("segments 不是数组"));
    }
    QList<TranscriptSegment> segments;
    for (const Json::Value& entry : *member) {
        // The cap counts kept segments, not scanned entries, and it applies before sorting, so
        // entries after the cap are ignored even if they start earlier.
        if (segments.size() >= kMaxSegments) {
            break;
        }
        if (!entry.is_object()) {
            continue;
        }
        const std::optional<qint64> start = timeMs(entry, "start");
        const std::optional<qint64> end = timeMs(entry, "end");
        const auto text = entry.find("text");
        if (!start || !end || text == entry.end() || !text->is_string()) {
            continue;
        }
        const QString words = QString::fromStdString(text->get<std::string>()).trimmed();
        if (!words.isEmpty()) {
            // An end before its start is raised to the start: start 2000 with end 1500 gives end
            // 2000.
            segments.append({*start, std::max(*start, *end), words});
        }
    }
    std::stable_sort(
        segments.begin(), segments.end(),
        [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.startMs < b.startMs; });
    return segments;
}
