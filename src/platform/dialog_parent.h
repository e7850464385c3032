#pragma once

class QDialog;
class QObject;
class QQuickItem;

/// What the file dialogs share: the screen a dialog belongs to.
namespace Platform {

/// The nearest item at or above @p object in its parent chain: the screen
/// that asks for a dialog.
[[nodiscard]] QQuickItem* enclosingItem(QObject* object);

/// Makes @p dialog a window-modal child of @p screen's window, closed when
/// the screen goes away.
void placeOver(QDialog& dialog, QQuickItem& screen);

} // namespace Platform
