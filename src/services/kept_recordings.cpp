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
    QFuture<Outcome<QString>> moving =
        QtConcurrent::run([directory = m_directory, name, from = capture.path()] {
            const QString folder = privateFolder(directory);
            if (folder.isEmpty()) {
                return Outcome<QString>{{}, QStringLiteral("无法创建保存录音的文件夹：") + directory};
            }
            // The recording's own file, moved: a rename, so the file appears
            // whole under its kept name or not at all (across file systems, Qt
            // copies to a temporary file beside the target and renames that).
            const QString path = QDir(folder).filePath(name);
            QFile file(from);
            if (!file.rename(path)) {
                return Outcome<QString>{{}, QStringLiteral("无法保存录音：") + file.errorString()};
            }
            // A copy across file systems takes the rights of the original; kept
            // recordings are the user's alone whatever they were.
            QFile::setPermissions(path, kOwnerOnly);
            return Outcome<QString>{path, {}};
        });
    capture.file->movedTo(valueOf(co_await moving));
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
    const QString path = QDir(m_directory).filePath(id);
    QFuture<Outcome<qint64>> checking = QtConcurrent::run([path] {
        // Never through a link or from a FIFO: what is uploaded is the
        // recording that was kept, or nothing.
        const Platform::OpenedRegularFile file = Platform::openRegularFile(path, kMaxRecordingBytes);
        if (file.fd < 0) {
            qCWarning(lcAudio).noquote() << "not reading a kept recording:" << file.reason;
            return Outcome<qint64>{{}, QStringLiteral("无法读取保存的录音：") + file.reason};
        }
        Platform::closeFile(file.fd);
        return Outcome<qint64>{file.size, {}};
    });
    const qint64 size = valueOf(co_await checking);
    co_return AudioCapture{std::make_shared<RecordingFile>(path, false),
                           id.endsWith(u".wav") ? QStringLiteral("audio/wav") : QStringLiteral("audio/mp4"),
                           kept->durationMs, size};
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
