/*
 * Opens Qt's save dialog over the window of the screen that asks, starting in the remembered
 * export folder, and stores the folder of each chosen file in an INI file under the app's config
 * location. lastExportFolder() reads that stored folder back for the next dialog, and
 * makeSaveFileDialog() hands out the desktop dialog.
 */
#include "platform/save_file_dialog.h"

#include "platform/dialog_parent.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <stdexcept>

namespace {

// Each call opens a fresh QSettings on export.ini in the writable app config folder, kept apart
// from the app's default settings store.
QSettings exportSettings() {
    return QSettings(QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                         .filePath(QStringLiteral("export.ini")),
                     QSettings::IniFormat);
}

class DesktopSaveFileDialog final : public SaveFileDialog {
public:
    QCoro::Task<std::optional<QString>> chooseSavePath(QObject* requester, SaveRequest request) override {
        // A QPointer so that a screen destroyed while the dialog is open reads as null after the
        // await.
        const QPointer<QQuickItem> screen = Platform::enclosingItem(requester);
        if (!screen || !screen->window()) {
            throw std::logic_error("the save dialog needs a shown screen to open over");
        }
        // The start path joins folder and name, e.g. "/home/u/Exports" and "notes.csv" give
        // "/home/u/Exports/notes.csv".
        auto* dialog = new QFileDialog(nullptr, request.title,
                                       QDir(Platform::lastExportFolder()).filePath(request.suggestedName));
        dialog->setObjectName(QStringLiteral("saveDialog"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // A label "Table" with extension "csv" gives the filter "Table (*.csv)".
        dialog->setNameFilter(request.filterLabel + QStringLiteral(" (*.") + request.extension +
                              QLatin1Char(')'));
        dialog->setDefaultSuffix(request.extension);
        // Closing the screen closes its dialog.
        const std::optional<QString> chosen = co_await Platform::runFileDialog(dialog, *screen);
        // A dismissed dialog or a vanished screen gives nothing, and the folder is then not
        // remembered.
        if (!chosen || !screen) {
            co_return std::nullopt;
        }
        exportSettings().setValue(QStringLiteral("lastFolder"), QFileInfo(*chosen).absolutePath());
        co_return chosen;
    }
};

} // namespace

namespace Platform {

QString lastExportFolder() {
    const QString folder = exportSettings().value(QStringLiteral("lastFolder")).toString();
    // A folder never stored, or deleted since, falls through to documents, then home.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        return folder;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

std::unique_ptr<SaveFileDialog> makeSaveFileDialog() {
    return std::make_unique<DesktopSaveFileDialog>();
}

} // namespace Platform
