/*
 * Checks how HistoryItem reads and writes its JSON object, how PolishResult reads its fields, and
 * how Json::plainText renders a value. Most checks are data-driven: each _data slot fills a table,
 * and the slot of the same name runs once per row. The times in created_at are the finest part. A
 * local time is written without a zone and a UTC time with Z, and microseconds are appended only
 * when nonzero. Offsets are read and converted to UTC, and an absent or unreadable time falls back
 * to the current local time. Any present value of the wrong JSON type throws ApiTypeException.
 */
#include "models/history_item.h"
#include "models/json_members.h"
#include "models/polish_result.h"
#include "services/api_errors.h"

#include <QScopeGuard>
#include <QTest>
#include <ctime>

namespace {

// Parses a literal through a byte view of the C string.
Json::Value parsed(const char* text) {
    return Json::parse(QByteArrayView(text));
}

// Compact dump as bytes, so comparisons check the exact text, key order included.
QByteArray dumped(const Json::Value& value) {
    return QByteArray::fromStdString(value.dump());
}

} // namespace

class HistoryItemTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toJsonWritesFiveKeysInOrder();
    void createdAtText_data();
    void createdAtText();
    void readsAcceptedDateTimeForms_data();
    void readsAcceptedDateTimeForms();
    void missingOrUnreadableTimeMeansNow_data();
    void missingOrUnreadableTimeMeansNow();
    void defaultsAndExtraKeys();
    void nonStringKeyFails_data();
    void nonStringKeyFails();
    void localItemRoundTrips();
    void wallClockTimeInTheSystemZone_data();
    void wallClockTimeInTheSystemZone();
    void polishResultReading_data();
    void polishResultReading();
    void plainText_data();
    void plainText();
};

// The key order is fixed as id, mode, raw_text, result_text, created_at. The embedded quotes come
// out escaped. A local time with 42 ms gives ".042" with no zone suffix.
void HistoryItemTest::toJsonWritesFiveKeysInOrder() {
    const HistoryItem item(QStringLiteral("local-1"), QStringLiteral("translate"), QStringLiteral("你好"),
                           QStringLiteral("Hello \"world\""),
                           QDateTime(QDate(2024, 3, 9), QTime(8, 5, 7, 42), Qt::LocalTime));
    QCOMPARE(dumped(item.toJson()), QStringLiteral(R"({"id":"local-1","mode":"translate","raw_text":"你好",)"
                                                   R"("result_text":"Hello \"world\"",)"
                                                   R"("created_at":"2024-03-09T08:05:07.042"})")
                                        .toUtf8());
}

// Worked rows: 4 ms with 56 µs writes ".004056"; 08:00 at +8 hours becomes 00:00 UTC with Z; a
// local time never gets a suffix.
void HistoryItemTest::createdAtText_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("text");

    const QDate date(2023, 12, 31);
    QTest::newRow("local: no zone") << QDateTime(date, QTime(23, 59, 58), Qt::LocalTime) << 0
                                    << "2023-12-31T23:59:58.000";
    QTest::newRow("UTC: Z") << QDateTime(date, QTime(1, 2, 3, 4), Qt::UTC) << 0 << "2023-12-31T01:02:03.004Z";
    QTest::newRow("microseconds when not zero")
        << QDateTime(date, QTime(1, 2, 3, 4), Qt::UTC) << 56 << "2023-12-31T01:02:03.004056Z";
    QTest::newRow("offset time shown in UTC")
        << QDateTime(date, QTime(8, 0), Qt::OffsetFromUTC, 8 * 3600) << 0 << "2023-12-31T00:00:00.000Z";
}

void HistoryItemTest::createdAtText() {
    QFETCH(QDateTime, time);
    QFETCH(int, micros);
    QFETCH(QString, text);
    QCOMPARE(HistoryItem::formatDateTime(time, micros), text);
}

// Traced rows: ".5" gives 500 ms. ".123456" splits into 123 ms plus a remainder of 456 µs. A
// seventh digit is dropped, not rounded, so it stays 456. At -01:30, 13:45:10 is 15:15:10 UTC. At
// +05, 01:00 on 29 February is 20:00 UTC on the 28th.
void HistoryItemTest::readsAcceptedDateTimeForms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("written"); // toJson's form of what was read

    const QDate date(2024, 2, 29);
    const auto local = [date](QTime t) {
        return QDateTime(date, t, Qt::LocalTime);
    };
    const auto utc = [date](QTime t) {
        return QDateTime(date, t, Qt::UTC);
    };
    QTest::newRow("date only") << "2024-02-29" << local(QTime(0, 0)) << 0 << "2024-02-29T00:00:00.000";
    QTest::newRow("hours only") << "2024-02-29T13" << local(QTime(13, 0)) << 0 << "2024-02-29T13:00:00.000";
    QTest::newRow("blank, minutes") << "2024-02-29 13:45" << local(QTime(13, 45)) << 0
                                    << "2024-02-29T13:45:00.000";
    QTest::newRow("seconds") << "2024-02-29T13:45:10" << local(QTime(13, 45, 10)) << 0
                             << "2024-02-29T13:45:10.000";
    QTest::newRow("short fraction") << "2024-02-29T13:45:10.5" << local(QTime(13, 45, 10, 500)) << 0
                                    << "2024-02-29T13:45:10.500";
    QTest::newRow("microseconds") << "2024-02-29T13:45:10.123456" << local(QTime(13, 45, 10, 123)) << 456
                                  << "2024-02-29T13:45:10.123456";
    QTest::newRow("beyond microseconds") << "2024-02-29T13:45:10.1234569" << local(QTime(13, 45, 10, 123))
                                         << 456 << "2024-02-29T13:45:10.123456";
    QTest::newRow("Z") << "2024-02-29T13:45:10Z" << utc(QTime(13, 45, 10)) << 0 << "2024-02-29T13:45:10.000Z";
    QTest::newRow("positive offset") << "2024-02-29T13:45:10+08:00" << utc(QTime(5, 45, 10)) << 0
                                     << "2024-02-29T05:45:10.000Z";
    QTest::newRow("negative offset, no colon")
        << "2024-02-29T13:45:10.250-0130" << utc(QTime(15, 15, 10, 250)) << 0 << "2024-02-29T15:15:10.250Z";
    QTest::newRow("offset crosses the day")
        << "2024-02-29T01:00+05" << QDateTime(QDate(2024, 2, 28), QTime(20, 0), Qt::UTC) << 0
        << "2024-02-28T20:00:00.000Z";
}

void HistoryItemTest::readsAcceptedDateTimeForms() {
    QFETCH(QString, text);
    QFETCH(QDateTime, time);
    QFETCH(int, micros);
    QFETCH(QString, written);

    Json::Value object = Json::Value::object();
    object["created_at"] = text.toStdString();
    const HistoryItem item = HistoryItem::fromJson(object);
    QCOMPARE(item.createdAt(), time);
    // QDateTime equality compares instants only, so a local time naming the same instant would
    // pass the line above; this line also requires the UTC and non-UTC kinds to match.
    QCOMPARE(item.createdAt().timeSpec() == Qt::UTC, time.timeSpec() == Qt::UTC);
    QCOMPARE(item.createdAtMicroRemainder(), micros);
    QCOMPARE(QString::fromStdString(item.toJson()["created_at"].get<std::string>()), written);
}

// Each row has no key, a null, or text that is not a real date: 2023 has no 29 February, there is
// no hour 25, and text follows the Z.
void HistoryItemTest::missingOrUnreadableTimeMeansNow_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("absent") << QByteArray("{}");
    QTest::newRow("null") << QByteArray(R"({"created_at":null})");
    QTest::newRow("not a date") << QByteArray(R"({"created_at":"yesterday"})");
    QTest::newRow("no such day") << QByteArray(R"({"created_at":"2023-02-29T10:00:00"})");
    QTest::newRow("hour 25") << QByteArray(R"({"created_at":"2023-02-01T25:00"})");
    QTest::newRow("trailing text") << QByteArray(R"({"created_at":"2023-02-01T10:00:00Zx"})");
}

void HistoryItemTest::missingOrUnreadableTimeMeansNow() {
    QFETCH(QByteArray, json);
    // The fallback time must lie between these two clock reads and be local, which shows it was
    // taken as "now" while reading.
    const QDateTime before = QDateTime::currentDateTime();
    const HistoryItem item = HistoryItem::fromJson(Json::parse(json));
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(item.createdAt().timeSpec(), Qt::LocalTime);
    QVERIFY(item.createdAt() >= before && item.createdAt() <= after);
}

// A null raw_text reads as empty, a missing id as empty, and a missing mode as "dictation". The
// unknown "extra" key is not written back.
void HistoryItemTest::defaultsAndExtraKeys() {
    const HistoryItem item = HistoryItem::fromJson(
        parsed(R"({"raw_text":null,"result_text":"好","extra":5,"created_at":"2024-01-01T00:00:00Z"})"));
    QCOMPARE(item.id(), QString());
    QCOMPARE(item.mode(), QStringLiteral("dictation"));
    QCOMPARE(item.rawText(), QString());
    QCOMPARE(item.resultText(), QStringLiteral("好"));
    QCOMPARE(dumped(item.toJson()),
             QStringLiteral(R"({"id":"","mode":"dictation","raw_text":"",)"
                            R"("result_text":"好","created_at":"2024-01-01T00:00:00.000Z"})")
                 .toUtf8());
}

// Each row gives one key a present, non-null value that is not a string, including a numeric epoch
// time.
void HistoryItemTest::nonStringKeyFails_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("numeric id") << QByteArray(R"({"id":7})");
    QTest::newRow("boolean mode") << QByteArray(R"({"mode":true})");
    QTest::newRow("array raw text") << QByteArray(R"({"raw_text":[]})");
    QTest::newRow("object result text") << QByteArray(R"({"result_text":{}})");
    QTest::newRow("numeric time") << QByteArray(R"({"created_at":1700000000})");
}

void HistoryItemTest::nonStringKeyFails() {
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(ApiTypeException, (void)HistoryItem::fromJson(Json::parse(json)));
}

// The current local time is written without Z. Reading it back gives an equal item, and writing
// that item again gives the same bytes.
void HistoryItemTest::localItemRoundTrips() {
    const HistoryItem made(QStringLiteral("local-abc"), QStringLiteral("speak_edit"),
                           QStringLiteral("改正式"), QStringLiteral("结果"), QDateTime::currentDateTime());
    const QByteArray stored = dumped(made.toJson());
    QVERIFY(!stored.contains("Z\""));
    const HistoryItem read = HistoryItem::fromJson(Json::parse(stored));
    QCOMPARE(read, made);
    QCOMPARE(dumped(read.toJson()), stored);
}

// A time without a zone is the wall clock of the system's zone, whatever that
// zone is: the instant it names, and the text written back, are those of a
// local time.
void HistoryItemTest::wallClockTimeInTheSystemZone_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("text");
    QTest::newRow("east of UTC") << QByteArray("Asia/Shanghai") << "2024-03-09T08:05:07.042";
    QTest::newRow("west, summer time") << QByteArray("America/New_York") << "2024-07-01T23:30:00.000";
    QTest::newRow("west, winter time") << QByteArray("America/New_York") << "2024-01-15T00:15:00.500";
}

// TZ is changed for this process, and tzset makes the C library re-read it. The scope guard
// restores the previous value, or its absence, even when a QCOMPARE returns early on failure.
void HistoryItemTest::wallClockTimeInTheSystemZone() {
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    const QByteArray previous = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", zone);
    tzset();
    const auto restore = qScopeGuard([&] {
        if (hadZone) {
            qputenv("TZ", previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    });

    Json::Value object = Json::Value::object();
    object["created_at"] = text.toStdString();
    const HistoryItem item = HistoryItem::fromJson(object);
    // Zoneless text read this way is a local time in the zone just set, so the item must match
    // both its instant and its wall-clock time. The New York rows cover both summer and winter
    // offsets.
    const QDateTime local = QDateTime::fromString(text, Qt::ISODateWithMs);
    QCOMPARE(local.timeSpec(), Qt::LocalTime);
    QCOMPARE(item.createdAt().toMSecsSinceEpoch(), local.toMSecsSinceEpoch());
    QCOMPARE(item.createdAt().toLocalTime().time(), local.time());
    QCOMPARE(QString::fromStdString(item.toJson()["created_at"].get<std::string>()), text);
}

// An empty object and explicit nulls both give empty text, no changes and the provider "mock".
// Every wrong type throws, and for those rows the remaining columns are not read.
void HistoryItemTest::polishResultReading_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("polished");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("provider");

    QTest::newRow("empty object") << QByteArray("{}") << false << "" << QStringList() << "mock";
    QTest::newRow("nulls") << QByteArray(
                                  R"({"original":null,"polished":null,"changes":null,"provider":null})")
                           << false << "" << QStringList() << "mock";
    QTest::newRow("full")
        << QByteArray(R"({"original":"嗯","polished":"好。","changes":["去掉嗯"],"provider":"llm"})") << false
        << QStringLiteral("好。") << QStringList{QStringLiteral("去掉嗯")} << "llm";
    QTest::newRow("original 5") << QByteArray(R"({"original":5})") << true << "" << QStringList() << "";
    QTest::newRow("polished number") << QByteArray(R"({"polished":1})") << true << "" << QStringList() << "";
    QTest::newRow("changes a string")
        << QByteArray(R"({"changes":"x"})") << true << "" << QStringList() << "";
    QTest::newRow("change not a string")
        << QByteArray(R"({"changes":["a",2]})") << true << "" << QStringList() << "";
    QTest::newRow("provider object") << QByteArray(R"({"provider":{}})") << true << "" << QStringList() << "";
}

void HistoryItemTest::polishResultReading() {
    QFETCH(QByteArray, json);
    QFETCH(bool, fails);
    QFETCH(QString, polished);
    QFETCH(QStringList, changes);
    QFETCH(QString, provider);

    if (fails) {
        QVERIFY_THROWS_EXCEPTION(ApiTypeException, (void)PolishResult::fromJson(Json::parse(json)));
        return;
    }
    const PolishResult result = PolishResult::fromJson(Json::parse(json));
    QCOMPARE(result.polished, polished);
    QCOMPARE(result.changes, changes);
    QCOMPARE(result.provider, provider);
}

// Strings print without quotes, even nested ones and keys. Elements are joined with ", " and keys
// with ": ". Object keys keep their input order, so z comes before b.
void HistoryItemTest::plainText_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::newRow("string unquoted") << QByteArray(R"("服务未配置")") << QStringLiteral("服务未配置");
    QTest::newRow("numbers") << QByteArray("[1,-2,2.5]") << "[1, -2, 2.5]";
    QTest::newRow("words") << QByteArray("[true,false,null]") << "[true, false, null]";
    QTest::newRow("nested, in order") << QByteArray(R"({"z":{"a":[]},"b":"x y"})") << "{z: {a: []}, b: x y}";
}

void HistoryItemTest::plainText() {
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QCOMPARE(Json::plainText(Json::parse(json)), text);
}

// The item and JSON code under test needs no GUI application object.
QTEST_GUILESS_MAIN(HistoryItemTest)
#include "history_item_test.moc"
