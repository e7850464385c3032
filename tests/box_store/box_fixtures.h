#pragma once

#include "box_store/box_format.h"

#include <QFile>
#include <QtEndian>
#include <zlib.h>

/// Frames for fixtures: the encoder is pinned byte for byte by the format test.
inline QByteArray frame(const BoxKey& key, const std::optional<QByteArray>& value) {
    QByteArray out;
    BoxFormat::appendFrame(out, key, value);
    return out;
}

/// A frame around @p body (key kind onwards) with a correct length and
/// checksum, so that only the decoding of the body can fail.
inline QByteArray sealed(const QByteArray& body) {
    QByteArray out(4, '\0');
    out += body;
    qToLittleEndian(quint32(out.size() + 4), out.data());
    char crc[4];
    qToLittleEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(out.constData()), uInt(out.size()))),
                    crc);
    return out + QByteArray(crc, 4);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
