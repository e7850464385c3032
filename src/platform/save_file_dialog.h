#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class QObject;

/// What a save dialog asks for.
struct SaveRequest {
    QString title;         ///< "导出历史记录"
    QString suggestedName; ///< "历史记录-2026-03-07.csv"
    QString filterLabel;   ///< "CSV 表格"
    QString extension;     ///< "csv": added to a name typed without it
};

/// The platform's save dialog.
class SaveFileDialog {
public:
    virtual ~SaveFileDialog() = default;

    /// Lets the user choose where to save; nothing when the dialog is
    /// dismissed or @p requester (the screen asking, whose window the dialog
    /// opens over) goes away first.
    virtual QCoro::Task<std::optional<QString>> chooseSavePath(QObject* requester, SaveRequest request) = 0;
};

namespace Platform {

/// The folder the last export went to, else the documents folder.
[[nodiscard]] QString lastExportFolder();

/// Qt's save dialog: the platform theme's native one where there is such (the
/// desktop portal's file chooser under the portal theme or in a sandbox),
/// else Qt's own, in Chinese. It opens in the folder of the last export and
/// remembers the folder of a chosen file.
[[nodiscard]] std::unique_ptr<SaveFileDialog> makeSaveFileDialog();

} // namespace Platform
