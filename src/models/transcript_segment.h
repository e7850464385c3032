#pragma once

#include "models/json_members.h"

#include <QList>
#include <QString>

/// One timed piece of a recording's transcript, as the backend's recognizer
/// found it.
struct TranscriptSegment {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;

    friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;

    /// The "segments" member of a recording session's answer, when it has one:
    /// an array of {"start", "end", "text"} with the times in seconds. Entries
    /// without usable times or text are left out; the rest come ordered by
    /// start, each ending no earlier than it starts. At most kMaxSegments are
    /// read. An absent or null member gives none; a member of another type
    /// throws ApiTypeException.
    [[nodiscard]] static QList<TranscriptSegment> listFromSession(const Json::Value& session);

    /// Far more than a day of speech in short sentences.
    static constexpr qsizetype kMaxSegments = 100000;
};
