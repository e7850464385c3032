#pragma once

// What the crash test's child reports on its standard output, one line each:
// "ready" once the box is open, an operation's line before it starts, "A" once
// it is acknowledged, "X<TAB>message" when something failed.

#include <QMap>
#include <QStringList>

using Content = QMap<QString, QString>;

/// One reported operation: a kind letter and its fields, tab-separated.
///   P key value | E key value key value… | D key | C | R key value key value…
struct Operation {
    char kind = 0;
    QStringList fields;

    static Operation parse(const QString& line) {
        QStringList fields = line.split(u'\t');
        const char kind = fields.takeFirst().toLatin1().at(0);
        return {kind, fields};
    }
    [[nodiscard]] QString line() const { return QString(QChar(kind)) + u'\t' + fields.join(u'\t'); }

    /// The states the box may be in after this operation started on @p before:
    /// none of it, any prefix of a batch (a write cut short keeps its whole
    /// first frames), or all of it.
    [[nodiscard]] QList<Content> outcomes(const Content& before) const {
        QList<Content> states{before};
        Content state = kind == 'R' ? Content{} : before;
        switch (kind) {
        case 'P':
        case 'E':
            for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
                state.insert(fields[i], fields[i + 1]);
                states << state;
            }
            break;
        case 'D':
            state.remove(fields[0]);
            states << state;
            break;
        case 'R':
            for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
                state.insert(fields[i], fields[i + 1]);
            }
            states << state;
            break;
        default: // compaction changes no content
            break;
        }
        return states;
    }
};
