/*
 * Finds the Quick item behind a request and runs a QFileDialog as a window-modal child of that
 * item's window, resuming the coroutine when the dialog finishes.
 */
#include "platform/dialog_parent.h"

#include <QCoro/QCoroSignal>
#include <QFileDialog>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace Platform {

QQuickItem* enclosingItem(QObject* object) {
    for (; object; object = object->parent()) {
        if (auto* item = qobject_cast<QQuickItem*>(object)) {
            return item;
        }
    }
    return nullptr;
}

QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog* made, QQuickItem& screen) {
    const QPointer<QFileDialog> dialog = made;
    dialog->setWindowModality(Qt::WindowModal);
    // winId() creates the native window, so windowHandle() is non-null and the transient parent
    // can be set.
    dialog->winId();
    if (dialog->windowHandle()) {
        dialog->windowHandle()->setTransientParent(screen.window());
    }
    QObject::connect(&screen, &QObject::destroyed, dialog, &QDialog::reject);

    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // The QPointer is null if the dialog was deleted during the wait, so nothing can be read from
    // it.
    if (!dialog) {
        co_return std::nullopt;
    }
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen.first();
}

} // namespace Platform
