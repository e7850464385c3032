#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QFileDialog;
class QObject;
class QQuickItem;

/// What the file dialogs share: the screen a dialog belongs to.
namespace Platform {

/// The nearest item at or above @p object in its parent chain: the screen
/// that asks for a dialog.
[[nodiscard]] QQuickItem* enclosingItem(QObject* object);

/// Shows @p dialog (made with new, deleted here) as a window-modal child of
/// @p screen's window, closed when the screen goes away; the first file
/// chosen, or none when the dialog is dismissed or closed with the screen.
QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog* dialog, QQuickItem& screen);

} // namespace Platform
