#pragma once

#include <QRect>
#include <QString>
#include <optional>

class QWindow;

/// Where the main window opens: where it was and as large as it was when it
/// was last closed, else the preferred size centred on the primary screen;
/// either way inside the screen's available area (panels and docks left
/// free), so that no part of the window, its tab bar included, starts off-screen.
class WindowPlacement {
public:
    /// Keeps the placement in @p filePath.
    explicit WindowPlacement(QString filePath);

    /// The file in the user's configuration directory.
    [[nodiscard]] static QString standardFilePath();

    /// Gives @p window its first geometry: the remembered one, else @p preferred.
    void restore(QWindow& window, QSize preferred) const;
    /// Keeps @p window's current frame position and size for the next start.
    void remember(const QWindow& window) const;

    /// The geometry (frame position, content size) for a window of @p size
    /// at @p position (none: centred) inside @p available, never smaller than
    /// @p minimum unless the area itself is.
    [[nodiscard]] static QRect fit(std::optional<QPoint> position, QSize size, QRect available,
                                   QSize minimum);

private:
    QString m_filePath;
};
