#include "platform/dialog_parent.h"

#include <QDialog>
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

void placeOver(QDialog& dialog, QQuickItem& screen) {
    dialog.setWindowModality(Qt::WindowModal);
    dialog.winId();
    if (dialog.windowHandle()) {
        dialog.windowHandle()->setTransientParent(screen.window());
    }
    QObject::connect(&screen, &QObject::destroyed, &dialog, &QDialog::reject);
}

} // namespace Platform
