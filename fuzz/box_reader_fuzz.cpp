// Feeds arbitrary bytes to the box reader. The first input byte picks how:
//   bit 0 set: every frame's checksum is made right first, so that the input
//              reaches the decoder instead of stopping at the checksum;
//   bit 1 set: the bytes become a data file that is opened (repair included),
//              closed and opened again; otherwise they are scanned in memory.
// Besides crashes, leaks and hangs it checks what must hold for any input: the
// scan ends inside the bytes at a frame boundary, good frames re-encode to the
// same bytes, a resumed scan starts past the bad frame, and a repaired file
// opens a second time unchanged and unrepaired, its damaged original kept.

#include "box_store/box_file.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdlib>
#include <zlib.h>

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void fixChecksums(QByteArray& bytes) {
    qsizetype at = 0;
    while (bytes.size() - at >= 8) {
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at);
        if (length < 8 || bytes.size() - at < qsizetype(length)) {
            return;
        }
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + at), length - 4));
        qToLittleEndian(crc, bytes.data() + at + length - 4);
        at += length;
    }
}

void scanInMemory(const QByteArray& bytes) {
    const qsizetype end = BoxFormat::scanFrames(
        bytes,
        [&](BoxFormat::Frame&& frame) {
            require(frame.offset >= 0 && frame.offset + frame.length <= bytes.size(),
                    "frame inside the bytes");
            if (BoxFormat::frameSize(frame.key, frame.value) == frame.length) {
                QByteArray encoded;
                BoxFormat::appendFrame(encoded, frame.key, frame.value);
                require(encoded == bytes.mid(frame.offset, frame.length),
                        "a good frame re-encodes to its bytes");
            }
        },
        [&](qint64 offset, const BoxError&) {
            require(offset >= 0 && offset < bytes.size(), "undecodable inside");
        });
    require(end >= 0 && end <= bytes.size(), "scan ends inside the bytes");
    if (end < bytes.size()) {
        const qsizetype next = BoxFormat::nextGoodFrame(bytes, end);
        require(next > end && next <= bytes.size(), "a resumed scan starts past the bad frame");
    }
}

BoxFile::Index openOnce(const QString& directory, qint64& length, QString& keptCopy) {
    BoxFile file(directory, QStringLiteral("fuzz"));
    BoxFile::Index index = file.open();
    length = file.stats().length;
    keptCopy = file.recovery() ? file.recovery()->keptCopy : QString();
    file.close();
    return index;
}

void openFromFile(const QByteArray& bytes) {
    static QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/box_fuzz_XXXXXX"));
    const QString path = directory.filePath(QStringLiteral("fuzz.box"));
    QFile data(path);
    require(data.open(QIODevice::WriteOnly | QIODevice::Truncate) && data.write(bytes) == bytes.size(),
            "fixture written");
    data.close();
    try {
        qint64 length = 0;
        QString keptCopy;
        const BoxFile::Index first = openOnce(directory.path(), length, keptCopy);
        require(QFile(path).size() == length && length <= bytes.size(), "repair keeps only good frames");
        if (!keptCopy.isEmpty()) {
            QFile copy(keptCopy);
            require(copy.open(QIODevice::ReadOnly) && copy.readAll() == bytes,
                    "the damaged original is kept");
            copy.remove();
        }
        qint64 again = 0;
        QString keptAgain;
        require(openOnce(directory.path(), again, keptAgain) == first && again == length &&
                    keptAgain.isEmpty(),
                "a repaired box reopens unchanged");
    } catch (const BoxError&) {
        require(!QFile::exists(directory.filePath(QStringLiteral("fuzz.lock"))),
                "a failed open removes its lock");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QLoggingCategory::setFilterRules(QStringLiteral("pelkora.box.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (mode & 1) {
        fixChecksums(bytes);
    }
    if (mode & 2) {
        openFromFile(bytes);
    } else {
        scanInMemory(bytes);
    }
    return 0;
}
