#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class QObject;

/// A file the user chose, read whole.
struct PickedFile {
    QString name; ///< the file's name, without its folder
    QByteArray content;
};

/// The platform's open-file dialog for one audio file.
class OpenFileDialog {
public:
    virtual ~OpenFileDialog() = default;

    /// Lets the user choose one audio file and reads all of it off the UI loop.
    /// Nothing when the dialog is dismissed. @p requester is the screen object
    /// asking: the dialog opens over its window. Throws when the chosen file
    /// cannot be read.
    virtual QCoro::Task<std::optional<PickedFile>> pickAudioFile(QObject* requester) = 0;
};

namespace Platform {

/// The dialog of Qt Quick Dialogs: the desktop's own where the platform offers
/// one, else Qt's.
[[nodiscard]] std::unique_ptr<OpenFileDialog> makeOpenFileDialog();

} // namespace Platform
