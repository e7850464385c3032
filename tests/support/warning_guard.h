#pragma once

#include <QStringList>
#include <QtGlobal>

/// Collects every warning (QML or C++) issued while it lives, so a test can
/// fail on any of them. Only one guard may be active at a time.
class WarningGuard
{
public:
    WarningGuard();
    ~WarningGuard();

    WarningGuard(const WarningGuard&) = delete;
    WarningGuard& operator=(const WarningGuard&) = delete;

    [[nodiscard]] QStringList warnings() const;

private:
    QtMessageHandler m_previous;
};
