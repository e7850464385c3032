#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QObject;

/// A file the user chose, left where it is: read only when it is uploaded.
struct PickedFile {
    QString name; ///< the file's name, without its folder
    QString path; ///< the file itself (no symbolic link), for reading
    qint64 size = 0;
};

/// The platform's open-file dialog for one audio file.
class OpenFileDialog {
public:
    virtual ~OpenFileDialog() = default;

    /// Lets the user choose one audio file and looks at its size off the UI
    /// loop. Nothing when the dialog is dismissed. @p requester is the screen
    /// object asking: the dialog opens over its window. Throws when the chosen
    /// file cannot be read.
    virtual QCoro::Task<std::optional<PickedFile>> pickAudioFile(QObject* requester) = 0;
};

/// One entry of the dialog's filter list.
struct FileNameFilter {
    QString label;     ///< "音频文件"
    QStringList globs; ///< "*.[mM][pP]3", …
};

namespace Platform {

/// The import dialog's filters: the audio endings the upload knows, matched
/// in any letter case (Talk.MP3, a.M4A), then "所有文件".
[[nodiscard]] QList<FileNameFilter> audioImportFilters();

/// The folder the dialog opens in: where the last import came from, else
/// the home folder.
[[nodiscard]] QString lastImportFolder();

/// The desktop's own file chooser (the file-chooser portal) when the session
/// offers one, else Qt's file dialog (the platform theme's native one where
/// there is such, else Qt's own, in Chinese). Either opens where the last
/// import came from and remembers the folder of a chosen file.
[[nodiscard]] std::unique_ptr<OpenFileDialog> makeOpenFileDialog();

} // namespace Platform
