/*
 * Checks, normalises and stores personal-dictionary entries as JSON records. toRecord() writes the
 * current version. fromRecord() parses without exceptions, reads the fields its version has,
 * refuses an entry that has a problem(), and returns the entry normalized(), so what is read back
 * is trimmed and free of repeated forms.
 */
#include "dictionary/dictionary_entry.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Record versions. Version 1 kept the term and its heard forms as one
// tab-separated string; version 2 keeps the forms as a list and adds the
// exact-only switch, the fire count and the time of last use.
constexpr int kVersion = 2;

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString text(const Json& object, const char* key) {
    const auto it = object.find(key);
    // A missing or non-string field reads as empty; for the term, problem() then refuses the
    // entry.
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

qint64 number(const Json& object, const char* key) {
    const auto it = object.find(key);
    // Negative counts are clamped to 0; a missing field or a non-integer one, such as a float,
    // reads as 0.
    return it != object.end() && it->is_number_integer() ? std::max<qint64>(0, it->get<qint64>()) : 0;
}

} // namespace

QString DictionaryEntry::keyOf(const QString& term) {
    // Trimming and case folding give " Foo" and "foo" the same key.
    return term.trimmed().toCaseFolded();
}

DictionaryEntry DictionaryEntry::normalized() const {
    DictionaryEntry entry = *this;
    entry.term = term.trimmed();
    entry.heard.clear();
    for (const QString& form : heard) {
        const QString trimmed = form.trimmed();
        // Forms keep their first-seen order. For example, term "A" with the forms " B", "B", "A"
        // and "" keeps just "B".
        if (!trimmed.isEmpty() && trimmed != entry.term && !entry.heard.contains(trimmed)) {
            entry.heard.append(trimmed);
        }
    }
    return entry;
}

QString DictionaryEntry::problem() const {
    const auto badText = [](const QString& value) {
        return value.size() > kMaxLength || value.contains(QLatin1Char('\t')) ||
               value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
    };
    if (term.trimmed().isEmpty()) {
        return QStringLiteral("词条为空");
    }
    if (badText(term)) {
        return QStringLiteral("词条过长或含有换行、制表符（最多 %1 个字符）").arg(kMaxLength);
    }
    // The count is checked before the forms, so an entry with 17 forms reports the count rather
    // than a bad form.
    if (heard.size() > kMaxHeard) {
        return QStringLiteral("误识写法过多（最多 %1 个）").arg(kMaxHeard);
    }
    for (const QString& form : heard) {
        if (badText(form)) {
            return QStringLiteral("误识写法“%1”过长或含有换行、制表符").arg(form.left(kMaxLength));
        }
    }
    return {};
}

QByteArray DictionaryEntry::toRecord() const {
    Json forms = Json::array();
    for (const QString& form : heard) {
        forms.push_back(utf8(form));
    }
    const Json record = {{"v", kVersion},      {"term", utf8(term)}, {"heard", std::move(forms)},
                         {"exact", exactOnly}, {"fired", fired},     {"used_ms", usedMs}};
    return QByteArray::fromStdString(record.dump());
}

std::optional<DictionaryEntry> DictionaryEntry::fromRecord(const QByteArray& record) {
    // With exceptions off, a parse failure yields a discarded value, which is_object() rejects.
    const Json value = Json::parse(record.cbegin(), record.cend(), nullptr, false);
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto version = value.find("v");
    if (version == value.end() || !version->is_number_integer()) {
        return std::nullopt;
    }
    DictionaryEntry entry;
    entry.term = text(value, "term");
    switch (version->get<int>()) {
    case 1:
        // Version 1 forms come from one tab-separated string with empty pieces dropped; the other
        // fields keep their defaults.
        entry.heard = text(value, "heard").split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        break;
    case 2:
        if (const auto forms = value.find("heard"); forms != value.end() && forms->is_array()) {
            for (const Json& form : *forms) {
                if (form.is_string()) {
                    entry.heard.append(QString::fromStdString(form.get<std::string>()));
                }
            }
        }
        if (const auto exact = value.find("exact"); exact != value.end() && exact->is_boolean()) {
            entry.exactOnly = exact->get<bool>();
        }
        entry.fired = number(value, "fired");
        entry.usedMs = number(value, "used_ms");
        break;
    default:
        return std::nullopt; // written by a newer version: left as it is
    }
    // problem() runs before normalized(), so the limits apply to the raw forms. For example, 17
    // forms of which two repeat are still refused.
    if (!entry.problem().isEmpty()) {
        return std::nullopt;
    }
    return entry.normalized();
}
