/*
 * Writes an export to a chosen path through QSaveFile, so a failed write leaves any existing file
 * untouched, and reports each failure as a WriteError whose text is for the user. writeOffThread
 * runs rendering and writing together on the thread pool and returns the failure's message, empty
 * on success.
 */
#include "services/export_file.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent>

namespace ExportFile {

void write(const QString& path, const QByteArray& content) {
    const QFileInfo target(path);
    const QString folder = QDir::toNativeSeparators(target.absolutePath());
    if (!QFileInfo(target.absolutePath()).isDir()) {
        throw WriteError(QStringLiteral("无法导出：文件夹 %1 不存在").arg(folder).toStdString());
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // A failed open is blamed on permissions when the folder, or an existing target, is not
        // writable; otherwise QSaveFile's own error text is shown.
        if (!QFileInfo(target.absolutePath()).isWritable() || (target.exists() && !target.isWritable())) {
            throw WriteError(
                QStringLiteral("无法导出：没有写入 %1 的权限，请换一个文件夹").arg(folder).toStdString());
        }
        throw WriteError(QStringLiteral("无法导出到 %1：%2")
                             .arg(QDir::toNativeSeparators(path), file.errorString())
                             .toStdString());
    }
    // Nothing reaches @p path unless every byte was written.
    if (file.write(content) != content.size() || !file.commit()) {
        throw WriteError(QStringLiteral("无法导出到 %1：%2（未写入任何内容）")
                             .arg(QDir::toNativeSeparators(path), file.errorString())
                             .toStdString());
    }
}

QCoro::Task<QString> writeOffThread(QString path, std::function<QByteArray()> render) {
    // QtConcurrent turns a thrown exception into another type: the message
    // comes back as the result.
    auto writing = QtConcurrent::run([path = std::move(path), render = std::move(render)] {
        // Only WriteError becomes a message; anything else render() throws still propagates.
        try {
            write(path, render());
            return QString();
        } catch (const WriteError& error) {
            return QString::fromUtf8(error.what());
        }
    });
    co_return co_await writing;
}

} // namespace ExportFile
