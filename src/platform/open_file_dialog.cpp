#include "platform/open_file_dialog.h"

#include "platform/audio_file_reading.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <stdexcept>

namespace {

/// The dialog, written in QML: Qt Quick Dialogs offers it to QML only. The
/// filter admits every ending whose MIME type the upload knows. It opens in
/// the user's home folder rather than wherever the app was started from.
constexpr auto kDialogSource = R"qml(
import QtCore
import QtQuick.Dialogs
FileDialog {
    title: "导入音频"
    currentFolder: StandardPaths.standardLocations(StandardPaths.HomeLocation)[0]
    fileMode: FileDialog.OpenFile
    nameFilters: ["音频文件 (*.aac *.m4a *.mp3 *.mp4 *.ogg *.wav *.webm)"]
}
)qml";

/// Turns the dialog's ending into one awaitable signal. A dialog destroyed
/// while open (its screen closed) counts as dismissed.
class DialogOutcome : public QObject {
    Q_OBJECT

public:
    explicit DialogOutcome(QObject* dialog) {
        connect(dialog, SIGNAL(accepted()), this, SLOT(accept()));
        connect(dialog, SIGNAL(rejected()), this, SLOT(reject()));
        connect(dialog, &QObject::destroyed, this, &DialogOutcome::reject);
    }

Q_SIGNALS:
    void finished(bool accepted);

private Q_SLOTS:
    void accept() { Q_EMIT finished(true); }
    void reject() { Q_EMIT finished(false); }
};

QQuickItem* enclosingItem(QObject* object) {
    for (; object; object = object->parent()) {
        if (auto* item = qobject_cast<QQuickItem*>(object)) {
            return item;
        }
    }
    return nullptr;
}

class QuickOpenFileDialog final : public OpenFileDialog {
public:
    QCoro::Task<std::optional<PickedFile>> pickAudioFile(QObject* requester) override {
        QQmlEngine* engine = requester ? qmlEngine(requester) : nullptr;
        QQuickItem* screen = enclosingItem(requester);
        if (!engine || !screen || !screen->window()) {
            throw std::logic_error("the open-file dialog needs a shown screen to open over");
        }
        QQmlComponent component(engine);
        component.setData(kDialogSource, QUrl());
        // Owned by the screen, so that closing the screen also closes the dialog.
        const QPointer<QObject> dialog = component.create(qmlContext(screen));
        if (!dialog) {
            throw std::runtime_error("the open-file dialog could not be made: " +
                                     component.errorString().toStdString());
        }
        dialog->setParent(screen);
        dialog->setProperty("parentWindow", QVariant::fromValue(static_cast<QWindow*>(screen->window())));

        DialogOutcome outcome(dialog);
        QMetaObject::invokeMethod(dialog, "open");
        const bool accepted = co_await qCoro(&outcome, &DialogOutcome::finished);
        if (!dialog) {
            co_return std::nullopt;
        }
        const QString path = dialog->property("selectedFile").toUrl().toLocalFile();
        dialog->deleteLater();
        if (!accepted || path.isEmpty()) {
            co_return std::nullopt;
        }
        QByteArray content = co_await Platform::readAudioFile(path);
        co_return PickedFile{QFileInfo(path).fileName(), std::move(content)};
    }
};

} // namespace

namespace Platform {

std::unique_ptr<OpenFileDialog> makeOpenFileDialog() {
    return std::make_unique<QuickOpenFileDialog>();
}

} // namespace Platform

#include "open_file_dialog.moc"
