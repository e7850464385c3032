#include "services/kept_recordings.h"

#include "platform/private_files.h"
#include "services/api_errors.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtConcurrent>
#include <stdexcept>

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
/// The backend takes no more in one request.
constexpr qint64 kMaxRecordingBytes = 64 * 1024 * 1024;

/// "<kind>-<ms since the epoch>-<duration ms>-<8 hex digits>.<m4a|wav>"
const QRegularExpression& namePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^([a-z]+)-(\\d{1,16})-(\\d{1,10})-([0-9a-f]{8})\\.(m4a|wav)$"));
    return pattern;
}

std::optional<KeptRecording> parseName(const QString& name) {
    const QRegularExpressionMatch match = namePattern().match(name);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return KeptRecording{.id = name,
                         .kind = match.captured(1),
                         .keptAt = QDateTime::fromMSecsSinceEpoch(match.captured(2).toLongLong()),
                         .durationMs = match.captured(3).toLongLong()};
}

/// The folder, made private to the user; empty when that fails.
QString privateFolder(const QString& directory) {
    if (!QDir().mkpath(directory) || !QFile::setPermissions(directory, kOwnerOnly | QFileDevice::ExeOwner)) {
        return {};
    }
    return directory;
}

/// The outcome of file work on a worker: QtConcurrent would wrap a thrown
/// exception in another type, so failures travel as text.
template <typename T>
struct Outcome {
    T value{};
    QString error; // empty on success
};

template <typename T>
T valueOf(const Outcome<T>& outcome) {
    if (!outcome.error.isEmpty()) {
        throw std::runtime_error(outcome.error.toStdString());
    }
    return outcome.value;
}

} // namespace

KeptRecordings::KeptRecordings(QString directory)
    : m_directory(std::move(directory)) {}

QCoro::Task<KeptRecording> KeptRecordings::keep(QString kind, AudioCapture capture) {
    const QString extension =
        capture.mimeType == u"audio/wav" ? QStringLiteral("wav") : QStringLiteral("m4a");
    const QString name = QStringLiteral("%1-%2-%3-%4.%5")
                             .arg(kind)
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(capture.durationMs)
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                             .arg(extension);
    const std::optional<KeptRecording> kept = parseName(name);
    if (!kept) {
        throw std::logic_error("not a name for a kept recording: " + name.toStdString());
    }
    // Named before the co_await: g++ 12 destroys a lambda's captures twice inside one.
    QFuture<Outcome<bool>> writing =
        QtConcurrent::run([directory = m_directory, name, bytes = capture.bytes] {
            const QString folder = privateFolder(directory);
            if (folder.isEmpty()) {
                return Outcome<bool>{false, QStringLiteral("无法创建保存录音的文件夹：") + directory};
            }
            // Written under a temporary name and then renamed, so a crash never
            // leaves a half recording under a kept name.
            const QString path = QDir(folder).filePath(name);
            QFile file(path + QStringLiteral(".part"));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerOnly) ||
                file.write(bytes) != bytes.size() || !file.flush()) {
                const QString error = file.errorString();
                file.remove();
                return Outcome<bool>{false, QStringLiteral("无法保存录音：") + error};
            }
            file.close();
            if (!file.rename(path)) {
                const QString error = file.errorString();
                file.remove();
                return Outcome<bool>{false, QStringLiteral("无法保存录音：") + error};
            }
            return Outcome<bool>{true, {}};
        });
    valueOf(co_await writing);
    co_return *kept;
}

QCoro::Task<QList<KeptRecording>> KeptRecordings::list(QString kind) {
    QFuture<QList<KeptRecording>> listing = QtConcurrent::run([directory = m_directory, kind] {
        QList<KeptRecording> found;
        // Every entry, whatever its kind: the app writes only regular files
        // here, so anything else was put there by someone else and is skipped.
        for (const QFileInfo& entry : QDir(directory).entryInfoList(QDir::AllEntries | QDir::System |
                                                                    QDir::Hidden | QDir::NoDotAndDotDot)) {
            std::optional<KeptRecording> kept = parseName(entry.fileName());
            if (!kept || kept->kind != kind) {
                continue;
            }
            if (entry.isSymLink() || !entry.isFile()) {
                qCWarning(lcAudio).noquote() << "skipping" << entry.filePath() << "- not a regular file";
                continue;
            }
            found.append(std::move(*kept));
        }
        std::sort(found.begin(), found.end(), [](const KeptRecording& a, const KeptRecording& b) {
            return a.keptAt > b.keptAt || (a.keptAt == b.keptAt && a.id > b.id);
        });
        return found;
    });
    co_return co_await listing;
}

QCoro::Task<AudioCapture> KeptRecordings::read(QString id) {
    const std::optional<KeptRecording> kept = parseName(id);
    if (!kept) {
        throw std::runtime_error("没有这条录音：" + id.toStdString());
    }
    QFuture<Outcome<QByteArray>> reading = QtConcurrent::run([path = QDir(m_directory).filePath(id)] {
        // Never through a link or from a FIFO: what is uploaded is the
        // recording that was kept, or nothing.
        Platform::RegularFileContent file = Platform::readRegularFile(path, kMaxRecordingBytes);
        if (!file.bytes) {
            qCWarning(lcAudio).noquote() << "not reading a kept recording:" << file.reason;
            return Outcome<QByteArray>{{}, QStringLiteral("无法读取保存的录音：") + file.reason};
        }
        return Outcome<QByteArray>{std::move(*file.bytes), {}};
    });
    const QByteArray bytes = valueOf(co_await reading);
    co_return AudioCapture{bytes,
                           id.endsWith(u".wav") ? QStringLiteral("audio/wav") : QStringLiteral("audio/mp4"),
                           kept->durationMs};
}

QCoro::Task<> KeptRecordings::discard(QString id) {
    if (!parseName(id)) {
        co_return; // not one of ours: there is nothing to delete
    }
    QFuture<void> removing =
        QtConcurrent::run([path = QDir(m_directory).filePath(id)] { QFile::remove(path); });
    co_await removing;
}

QCoro::Task<std::optional<KeptRecording>> keepAfterFailure(KeptRecordings& store, QString kind,
                                                           AudioCapture capture,
                                                           std::optional<KeptRecording> kept,
                                                           std::exception_ptr failure) {
    if (kept || (failure && refusedTheContent(failure))) {
        co_return kept;
    }
    try {
        co_return co_await store.keep(std::move(kind), std::move(capture));
    } catch (const std::exception& error) {
        qCWarning(lcAudio) << "a recording that failed to upload could not be kept:" << error.what();
    }
    co_return std::nullopt;
}
