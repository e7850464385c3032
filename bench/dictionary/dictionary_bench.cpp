// Applies a 2000-entry personal dictionary to a 2000-character transcript, as
// every dictation does between recognition and polishing, and prints the time
// per application (median and worst of many) and the time to build the
// matcher once (done when the dictionary changes). One JSON line.
//
// The entries: 1500 Chinese terms of 2 to 4 characters (a third with heard
// forms, all matched by sound too) and 500 English ones. The transcript is
// Chinese text with English words, with some heard forms and sound-alikes
// of the terms inside, so that the run replaces as it would for real.

#include "dictionary/dictionary_matcher.h"
#include "dictionary/pinyin_table.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kEntries = 2000;
constexpr int kChineseEntries = 1500;
constexpr qsizetype kTranscriptChars = 2000;
constexpr int kRuns = 300;

/// Common characters with readings, to draw terms and text from.
QList<QChar> hanWithReadings() {
    QList<QChar> chars;
    for (char16_t ch = 0x4E00; ch < 0x9FA5; ++ch) {
        if (!PinyinTable::readingsOf(ch).empty()) {
            chars.append(QChar(ch));
        }
    }
    return chars;
}

QString randomHan(QRandomGenerator& random, const QList<QChar>& chars, int length) {
    QString text;
    for (int i = 0; i < length; ++i) {
        // The first few thousand code points hold the most used characters.
        text += chars[random.bounded(std::min<qsizetype>(chars.size(), 6000))];
    }
    return text;
}

QString randomWord(QRandomGenerator& random) {
    QString word;
    const int length = 4 + random.bounded(6);
    for (int i = 0; i < length; ++i) {
        word += QChar(u'a' + random.bounded(26));
    }
    return word;
}

} // namespace

int main() {
    QRandomGenerator random(20240611);
    const QList<QChar> chars = hanWithReadings();

    QList<DictionaryEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
        DictionaryEntry entry;
        if (i < kChineseEntries) {
            entry.term = randomHan(random, chars, 2 + random.bounded(3));
            if (i % 3 == 0) {
                entry.heard << randomHan(random, chars, entry.term.size());
            }
        } else {
            entry.term = randomWord(random);
            entry.term[0] = entry.term[0].toUpper();
        }
        entries.append(entry);
    }

    QString transcript;
    while (transcript.size() < kTranscriptChars) {
        const int pick = random.bounded(100);
        if (pick < 3) {
            const DictionaryEntry& entry = entries[random.bounded(kChineseEntries)];
            transcript += entry.heard.isEmpty() ? entry.term : entry.heard.first();
        } else if (pick < 6) {
            transcript +=
                QLatin1Char(' ') +
                entries[kChineseEntries + random.bounded(kEntries - kChineseEntries)].term.toLower() +
                QLatin1Char(' ');
        } else if (pick < 12) {
            transcript += QStringLiteral("，");
        } else {
            transcript += randomHan(random, chars, 1);
        }
    }
    transcript.truncate(kTranscriptChars);

    QElapsedTimer clock;
    clock.start();
    const DictionaryMatcher matcher(entries);
    const double buildMs = double(clock.nsecsElapsed()) / 1e6;

    std::vector<double> runs;
    qsizetype corrections = 0;
    for (int i = 0; i < kRuns; ++i) {
        clock.restart();
        const CorrectedText corrected = matcher.apply(transcript);
        runs.push_back(double(clock.nsecsElapsed()) / 1e6);
        corrections = corrected.corrections.size();
    }
    std::sort(runs.begin(), runs.end());
    std::printf("{\"entries\":%d,\"transcript_chars\":%lld,\"corrections\":%lld,\"apply_median_ms\":%.3f,"
                "\"apply_p95_ms\":%.3f,\"apply_max_ms\":%.3f,\"build_ms\":%.3f}\n",
                kEntries, static_cast<long long>(transcript.size()), static_cast<long long>(corrections),
                runs[runs.size() / 2], runs[runs.size() * 95 / 100], runs.back(), buildMs);
    return 0;
}
