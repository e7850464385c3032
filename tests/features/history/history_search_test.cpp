// The history search: what a query finds (case, full-width forms, Chinese,
// both texts), the mode and period filters combined with it, and the marks
// a card shows.

#include "features/history/history_search.h"

#include <QTest>

namespace {

HistoryItem item(const QString& id, const QString& mode, const QString& raw, const QString& result,
                 const QDateTime& at = QDateTime::currentDateTime()) {
    return HistoryItem(id, mode, raw, result, at);
}

// Collects the ids in the order select returns them, so each comparison below checks the order as
// well as the set; every expected list keeps the entries' input order.
QStringList idsOf(const QList<HistoryItem>& items) {
    QStringList ids;
    for (const HistoryItem& each : items) {
        ids.append(each.id());
    }
    return ids;
}

// Built once, on first call, and shared by every row. The five entries cover Chinese only, Latin
// mixed with Chinese, full-width Latin with an ideographic space, plain ASCII, and markup
// characters under an empty mode.
const QList<HistoryItem>& sample() {
    static const QList<HistoryItem> items{
        item("budget", "dictation", QString::fromUtf8("那个就是下周二的预算会"),
             QString::fromUtf8("下周二开预算会。")),
        item("mixed", "translate", QString::fromUtf8("把 Budget Review 翻成中文"),
             QString::fromUtf8("预算审查")),
        item("wide", "speak_edit", QString::fromUtf8("ＡＰＩ　ｋｅｙ 要改"),
             QString::fromUtf8("请更换 API key。")),
        item("plain", "recording", QStringLiteral("meeting notes"), QStringLiteral("Notes: ship it")),
        item("other", "", QStringLiteral("a < b & c"), QStringLiteral("x")),
    };
    return items;
}

} // namespace

class HistorySearchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a query with the ids it must find. For example, 预算 occurs in the result of
    // budget (预算会) and of mixed (预算审查), so both are found, while 那个 occurs only in budget's raw
    // text.
    void queryFinds_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");

        QTest::newRow("Chinese, in both texts")
            << QString::fromUtf8("预算") << QStringList{"budget", "mixed"};
        QTest::newRow("Chinese, in the raw text only") << QString::fromUtf8("那个") << QStringList{"budget"};
        QTest::newRow("Latin, any case") << QStringLiteral("BUDGET review") << QStringList{"mixed"};
        QTest::newRow("mixed Latin and Chinese") << QString::fromUtf8("Review 翻") << QStringList{"mixed"};
        QTest::newRow("half-width query, full-width text")
            << QStringLiteral("api key") << QStringList{"wide"};
        // The full-width colon has to fold to an ordinary colon for this to match "Notes: ship
        // it".
        QTest::newRow("full-width query, half-width text")
            << QString::fromUtf8("ＮＯＴＥＳ：") << QStringList{"plain"};
        // The full-width letters and the ideographic space fold to "meeting notes", which is
        // plain's raw text.
        QTest::newRow("ideographic space as a space")
            << QString::fromUtf8("ｍｅｅｔｉｎｇ　ｎｏｔｅｓ") << QStringList{"plain"};
        // A query of two spaces counts as no query at all, so all five entries come back.
        QTest::newRow("blank query finds everything")
            << QStringLiteral("  ") << QStringList{"budget", "mixed", "wide", "plain", "other"};
        // <, & and the other markup characters are matched literally, with no escaping before the
        // search.
        QTest::newRow("markup characters are text") << QStringLiteral("< b &") << QStringList{"other"};
        QTest::newRow("no match") << QString::fromUtf8("周三") << QStringList{};
        // Joined, plain's texts would read "meeting notesNotes: ship it", which holds "notesnotes"
        // when case is ignored. The empty result shows that each text is searched on its own.
        QTest::newRow("never across the two texts") << QStringLiteral("notesnotes") << QStringList{};
    }
    // With the mode and the since value left default, only the query narrows the result, as the
    // blank-query row confirms.
    void queryFinds() {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        const HistorySearch::Index index(sample());
        QCOMPARE(idsOf(index.select(HistoryFilter{query, {}, {}})), found);
    }

    // The period travels as an int column and is cast back to HistorySearch::Period in the test
    // function.
    void filtersCombineWithTheQuery_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("period");
        QTest::addColumn<QStringList>("found");

        const int all = int(HistorySearch::Period::All);
        const int today = int(HistorySearch::Period::Today);
        const int week = int(HistorySearch::Period::Week);
        const int month = int(HistorySearch::Period::Month);
        QTest::newRow("mode alone") << ""
                                    << "translate" << all << QStringList{"t-today", "t-old"};
        // The dictation filter also takes x-week, whose mode is "something_new", and d-month,
        // whose mode is empty.
        QTest::newRow("口述 takes unknown and empty modes")
            << ""
            << "dictation" << all << QStringList{"d-today", "x-week", "d-month"};
        // Today starts at midnight: d-today, stamped exactly at midnight, is in, and t-today at
        // 09:05 is in too.
        QTest::newRow("today") << ""
                               << "" << today << QStringList{"t-today", "d-today"};
        // x-week, at midnight six days back, is in; s-day-8, at midnight seven days back, is out.
        QTest::newRow("7 days reach back six days")
            << ""
            << "" << week << QStringList{"t-today", "d-today", "x-week"};
        // d-month, at midnight 29 days back, is in; t-old, one second before midnight 30 days
        // back, stays out.
        QTest::newRow("30 days") << ""
                                 << "" << month
                                 << QStringList{"t-today", "d-today", "x-week", "s-day-8", "d-month"};
        // "report" matches d-month's "monthly Report" regardless of case; the dictation mode and
        // the period then leave nothing else.
        QTest::newRow("query, mode and period") << "report"
                                                << "dictation" << month << QStringList{"d-month"};
        // t-old also holds "report" under translate, but the 30-day period drops it.
        QTest::newRow("query and mode") << "report"
                                        << "translate" << month << QStringList{"t-today"};
        // The only speak_edit entry has "x" and "y" as its texts, so even with no period limit
        // nothing is left.
        QTest::newRow("query and mode, nothing left") << "report"
                                                      << "speak_edit" << all << QStringList{};
    }
    void filtersCombineWithTheQuery() {
        QFETCH(QString, query);
        QFETCH(QString, mode);
        QFETCH(int, period);
        QFETCH(QStringList, found);

        // A fixed now keeps the period bounds independent of the clock. Stamps at midnight and
        // just before a boundary test both edges.
        const QDateTime now(QDate(2026, 3, 7), QTime(9, 5));
        const QDateTime midnight(QDate(2026, 3, 7), QTime(0, 0));
        const HistorySearch::Index index({
            item("t-today", "translate", "report", "r", now),
            item("d-today", "dictation", "x", "y", midnight),
            item("x-week", "something_new", "x", "y", midnight.addDays(-6)),
            item("s-day-8", "speak_edit", "x", "y", midnight.addDays(-7)),
            item("d-month", "", "monthly Report", "y", midnight.addDays(-29)),
            item("t-old", "translate", "report", "y", midnight.addDays(-30).addSecs(-1)),
        });
        // sinceMicros turns the period into a start instant measured from the given now, not from
        // the real clock.
        const HistoryFilter filter{query, mode,
                                   HistorySearch::sinceMicros(HistorySearch::Period(period), now)};
        QCOMPARE(idsOf(index.select(filter)), found);
        // isActive must be true exactly when any of the three parts narrows the list. So the since
        // value that Period::All yields has to read as unset.
        QCOMPARE(filter.isActive(),
                 !query.isEmpty() || !mode.isEmpty() || period != int(HistorySearch::Period::All));
    }

    void marksEveryMatchAndEscapesTheRest_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("markup");

        // Every match is wrapped in this open and close pair.
        const QString open = QStringLiteral("<font color=\"#fa7c20\"><b><u>");
        const QString close = QStringLiteral("</u></b></font>");
        // Even with no query, <, >, & and " are escaped and a newline becomes <br>.
        QTest::newRow("no query: escaped, line breaks kept")
            << QStringLiteral("a<b>&\"c\"\nd") << QString()
            << QStringLiteral("a&lt;b&gt;&amp;&quot;c&quot;<br>d");
        // Each occurrence is wrapped, and the text keeps its own letters: "Api" and "API" stay as
        // written.
        QTest::newRow("each match, in the text's own letters")
            << QStringLiteral("Api and API") << QStringLiteral("api")
            << (open + "Api" + close + " and " + open + "API" + close);
        // The match is found on folded text, yet the wrapper encloses the original full-width
        // characters. So match positions have to map back to the unfolded string.
        QTest::newRow("full-width text, half-width query")
            << QString::fromUtf8("改ＡＰＩ") << QStringLiteral("api")
            << (QString::fromUtf8("改") + open + QString::fromUtf8("ＡＰＩ") + close);
        // The matched "<" is escaped inside the wrapper, not left raw.
        QTest::newRow("a match holding markup characters")
            << QStringLiteral("x<y") << QStringLiteral("<") << ("x" + open + "&lt;" + close + "y");
        // The emoji are surrogate pairs on each side of the match; the wrapper must not split
        // either pair.
        QTest::newRow("characters beyond the BMP stay whole")
            << QString::fromUtf8("😀预算😀") << QString::fromUtf8("预算")
            << (QString::fromUtf8("😀") + open + QString::fromUtf8("预算") + close + QString::fromUtf8("😀"));
    }
    void marksEveryMatchAndEscapesTheRest() {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(QString, markup);
        // The query goes through normalizedQuery first, the same folding the search applies.
        QCOMPARE(HistorySearch::highlighted(text, HistorySearch::normalizedQuery(query)), markup);
    }
};

QTEST_GUILESS_MAIN(HistorySearchTest)
#include "history_search_test.moc"
