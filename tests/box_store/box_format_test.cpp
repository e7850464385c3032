// The on-disk frame format, byte by byte, and the scanner's verdicts.

#include "box_fixtures.h"

#include <QTest>
#include <map>

using namespace BoxFormat;

namespace {

/// What a scan found; holds the bytes that the frames' values point into.
struct Scan {
    // Owns the buffer that scanFrames reads, so the value views held by each Frame in frames stay
    // usable for as long as the Scan does.
    QByteArray bytes;
    qsizetype end = 0;
    std::vector<Frame> frames;
    /// Where each undecodable frame was, and why.
    QStringList undecodable;
};

// The bytes are moved into the result first and scanned from there, not from the parameter. Frame
// values then point into storage owned by the returned Scan. End is what scanFrames returns: the
// offset just past the last frame that checked out.
Scan scan(QByteArray bytes) {
    Scan result{std::move(bytes)};
    result.end = scanFrames(
        result.bytes, [&](Frame&& frame) { result.frames.push_back(std::move(frame)); },
        [&](qint64 offset, const BoxError& reason) {
            // Each undecodable frame becomes "offset: message", the exact form that
            // passesOverUndecodableFrames compares against.
            result.undecodable << QStringLiteral("%1: %2").arg(offset).arg(QString::fromUtf8(reason.what()));
        });
    return result;
}

// A deletion frame has no value. Turning the view into an optional byte array lets QCOMPARE match
// it against the optional that was encoded.
std::optional<QByteArray> valueOf(const Frame& frame) {
    return frame.value ? std::optional(frame.value->toByteArray()) : std::nullopt;
}

} // namespace

class BoxFormatTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row spells out the expected frame field by field in hex, so any change to the encoder's
    // layout, byte order or checksum shows up here.
    void encodesFrames_data() {
        QTest::addColumn<BoxKey>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("string key \"ab\", value \"x\": 18 bytes")
            << BoxKey(QStringLiteral("ab")) << QByteArray("x")
            << QByteArray::fromHex("12000000"
                                   "01"
                                   "02"
                                   "6162"
                                   "04"
                                   "01000000"
                                   "78"
                                   "ffad146f");
        // The null QByteArray in this row becomes std::nullopt in encodesFrames, so the frame is a
        // deletion and carries no value part.
        QTest::newRow("deletion of integer key 7") << BoxKey(7u) << QByteArray()
                                                   << QByteArray::fromHex("0d000000"
                                                                          "00"
                                                                          "07000000"
                                                                          "40cb918a");
    }
    void encodesFrames() {
        QFETCH(BoxKey, key);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expected);

        // Null and empty differ here: only a null QByteArray means a deletion, while an empty but
        // non-null value would still be written as a value.
        const std::optional<QByteArray> stored = value.isNull() ? std::nullopt : std::optional(value);
        const QByteArray bytes = frame(key, stored);
        QCOMPARE(bytes.toHex(), expected.toHex());
        // frameSize has to predict exactly how many bytes appendFrame writes for the same key and
        // value.
        QCOMPARE(frameSize(key, stored), bytes.size());

        // Round trip: scanning the encoded bytes must give back one frame with the same key, value
        // and length, and must end exactly at its last byte.
        const Scan read = scan(bytes);
        QCOMPARE(read.end, bytes.size());
        QCOMPARE(read.frames.size(), 1u);
        QVERIFY(read.frames[0].key == key);
        QCOMPARE(valueOf(read.frames[0]), stored);
        QCOMPARE(read.frames[0].length, quint32(bytes.size()));
    }

    // The keys go into a std::map ordered by BoxKeyLess in a shuffled order. Iterating the map
    // therefore shows the comparator's order, not the insertion order.
    void ordersKeys() {
        // Integers first by value, then strings by UTF-16 code units: U+1F600
        // (a surrogate pair, D83D DE00) sorts before U+FFFF.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        const QString lastBmp(QChar(0xFFFF));
        std::map<BoxKey, int, BoxKeyLess> index;
        for (const BoxKey& key : {BoxKey(lastBmp), BoxKey(QStringLiteral("b")), BoxKey(4294967295u),
                                  BoxKey(emoji), BoxKey(QStringLiteral("a")), BoxKey(5u), BoxKey(0u)}) {
            index.emplace(key, 0);
        }
        QStringList order;
        for (const auto& [key, unused] : index) {
            order << keyText(key);
        }
        // The emoji comes before U+FFFF because its first UTF-16 unit is below 0xFFFF, even though
        // its code point is higher.
        QCOMPARE(order, (QStringList{"0", "5", "4294967295", "a", "b", emoji, lastBmp}));
    }

    // Integer keys must fit in an unsigned 32-bit value, and string keys in 255 UTF-8 bytes.
    // U+5B57 takes 3 UTF-8 bytes, so 85 of them make 255 bytes and 86 make 258.
    void refusesKeysTheFormatCannotHold_data() {
        QTest::addColumn<qint64>("integer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");

        // A null text column marks an integer row; text rows carry -1 in the integer column, which
        // the test ignores.
        QTest::newRow("0") << qint64(0) << QString() << true;
        QTest::newRow("4294967295") << qint64(4294967295) << QString() << true;
        QTest::newRow("-1") << qint64(-1) << QString() << false;
        QTest::newRow("4294967296") << qint64(4294967296) << QString() << false;
        QTest::newRow("255 ASCII bytes") << qint64(-1) << QString(255, u'k') << true;
        QTest::newRow("256 ASCII bytes") << qint64(-1) << QString(256, u'k') << false;
        QTest::newRow("85 CJK = 255 bytes") << qint64(-1) << QString(85, QChar(0x5B57)) << true;
        QTest::newRow("86 CJK = 258 bytes") << qint64(-1) << QString(86, QChar(0x5B57)) << false;
    }
    void refusesKeysTheFormatCannotHold() {
        QFETCH(qint64, integer);
        QFETCH(QString, text);
        QFETCH(bool, accepted);

        // The null check picks which checkKey overload to call. integerKey is called inside the
        // lambda, so a throw from the range check is caught by QVERIFY_THROWS_EXCEPTION too.
        const auto check = [&] {
            if (text.isNull()) {
                checkKey(integerKey(integer));
            } else {
                checkKey(text);
            }
        };
        if (accepted) {
            check();
        } else {
            QVERIFY_THROWS_EXCEPTION(BoxError, check());
        }
    }

    // Each tail is appended after two good frames. resumesAt is where, within the tail,
    // nextGoodFrame should land; -1 means it finds nothing and returns the buffer size.
    void findsTheDamagedTail_data() {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("resumesAt"); // where in the tail a good frame follows; -1: none

        const QByteArray last = frame(QStringLiteral("c"), QByteArray("third"));
        QByteArray flipped = last;
        // One bit inside the frame changes, while its length field stays intact, so only the
        // checksum comparison can catch it.
        flipped[8] = char(flipped[8] ^ 0x01);
        QTest::newRow("last frame cut short") << last.chopped(1) << -1;
        QTest::newRow("fewer than 4 bytes left") << last.left(3) << -1;
        // A length of 8 is the smallest possible, since sealed() of an empty body gives 4 length
        // bytes plus 4 checksum bytes; 7 cannot be a frame.
        QTest::newRow("length below 8") << QByteArray::fromHex("07000000"
                                                               "01000000")
                                        << -1;
        // The length field now claims more bytes than remain after it, so the frame cannot be read
        // whole.
        QTest::newRow("length beyond the end") << QByteArray::fromHex("ff000000") + last.mid(4) << -1;
        QTest::newRow("checksum mismatch") << flipped << -1;
        QTest::newRow("bad frame before a good one") << flipped + last << int(flipped.size());
        // The 9 junk bytes begin with a length field whose checksum does not hold. The next frame
        // that checks out starts right after them, at 9.
        QTest::newRow("junk before a good one") << QByteArray("\x0b\0\0\0\x01\0xyz", 9) + last << 9;
        // A frame cut after 10 bytes, followed by the same frame whole: the whole copy is found at
        // 10.
        QTest::newRow("torn frame before a good one") << last.left(10) + last << 10;
    }
    void findsTheDamagedTail() {
        QFETCH(QByteArray, tail);
        QFETCH(int, resumesAt);

        // The good prefix is a value frame followed by a deletion frame, so the scan has to read
        // both kinds before it reaches the tail.
        const QByteArray good =
            frame(QStringLiteral("a"), QByteArray("first")) + frame(QStringLiteral("b"), std::nullopt);
        const Scan read = scan(good + tail);
        // A frame whose length or checksum fails stops the scan at its start. Unlike an
        // undecodable frame, it is not skipped, so end stays at the good prefix.
        QCOMPARE(read.end, good.size());
        QCOMPARE(read.frames.size(), 2u);
        QVERIFY(!read.frames[1].value);
        // Offsets count from the start of the buffer, so the second frame starts at the size of
        // the first.
        QCOMPARE(read.frames[1].offset, frame(QStringLiteral("a"), QByteArray("first")).size());
        // The scan can go on at the next frame that checks out.
        QCOMPARE(nextGoodFrame(read.bytes, read.end),
                 resumesAt < 0 ? read.bytes.size() : good.size() + resumesAt);
    }

    // Every body goes through sealed(), so its length and checksum are right and only decoding the
    // body can fail. The message is the BoxError text the scanner reports.
    void passesOverUndecodableFrames_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");

        const QString notEnough = QStringLiteral("Not enough bytes available.");
        QTest::newRow("key kind 2") << QByteArray::fromHex("02"
                                                           "07000000")
                                    << "Unsupported key type. Frame might be corrupted.";
        // An empty body gives a frame of the minimal length 8 with no key kind byte to read.
        QTest::newRow("no key kind (length 8)") << QByteArray() << notEnough;
        QTest::newRow("integer key cut short") << QByteArray::fromHex("00"
                                                                      "0700")
                                               << notEnough;
        QTest::newRow("string key past the end") << QByteArray::fromHex("01"
                                                                        "05"
                                                                        "6162")
                                                 << notEnough;
        QTest::newRow("string value past the end") << QByteArray::fromHex("01"
                                                                          "01"
                                                                          "61"
                                                                          "04"
                                                                          "09000000"
                                                                          "78")
                                                   << notEnough;
        // Value tag 1 with an 8-byte payload is refused by name, because only text values can be
        // stored.
        QTest::newRow("value tag 1") << QByteArray::fromHex("01"
                                                            "01"
                                                            "61"
                                                            "01"
                                                            "0100000000000000")
                                     << "Unsupported value type 1: this box holds text values only.";
        // The two-byte overlong encoding of U+0000 is invalid UTF-8 and has to be refused in a
        // key.
        QTest::newRow("overlong UTF-8 key") << QByteArray::fromHex("01"
                                                                   "02"
                                                                   "c080")
                                            << "Invalid UTF-8 in a stored key. Frame might be corrupted.";
        QTest::newRow("UTF-8 surrogate in value")
            << QByteArray::fromHex("01"
                                   "01"
                                   "61"
                                   "04"
                                   "03000000"
                                   "eda080")
            << "Invalid UTF-8 in a stored string. Frame might be corrupted.";
        QTest::newRow("code point above U+10FFFF")
            << QByteArray::fromHex("01"
                                   "01"
                                   "61"
                                   "04"
                                   "04000000"
                                   "f4908080")
            << "Invalid UTF-8 in a stored string. Frame might be corrupted.";
    }
    // The frame before starts at offset 0, so the undecodable frame's reported offset equals
    // before.size().
    void passesOverUndecodableFrames() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);

        const QByteArray before = frame(0u, QByteArray("fine"));
        const Scan read = scan(before + sealed(body) + frame(1u, QByteArray("after")));
        QCOMPARE(read.undecodable, QStringList{QStringLiteral("%1: %2").arg(before.size()).arg(message)});
        // Only the frames around the undecodable one are delivered; the bad frame is reported, not
        // passed on.
        QCOMPARE(read.frames.size(), 2u);
        QCOMPARE(valueOf(read.frames[1]), std::optional(QByteArray("after")));
        // Unlike a failed checksum, an undecodable frame does not end the scan: end reaches the
        // end of the buffer.
        QCOMPARE(read.end, read.bytes.size());
    }

    // The value's declared length covers "ok", and the two extra bytes before the checksum are
    // passed over instead of making the frame undecodable.
    void skipsBytesBetweenValueAndChecksum() {
        const Scan read = scan(sealed(QByteArray::fromHex("01"
                                                          "01"
                                                          "61"
                                                          "04"
                                                          "02000000"
                                                          "6f6b"
                                                          "ffff")));
        QCOMPARE(read.frames.size(), 1u);
        QCOMPARE(valueOf(read.frames[0]), std::optional(QByteArray("ok")));
    }
};

QTEST_GUILESS_MAIN(BoxFormatTest)
#include "box_format_test.moc"
