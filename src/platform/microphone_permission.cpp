#include "platform/microphone_permission.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

/// A Linux desktop session has no microphone permission: any program of the
/// user may open the input device, so the answer is always "granted".
class DesktopMicrophonePermission final : public MicrophonePermission {
public:
    QCoro::Task<PermissionStatus> status() override { co_return PermissionStatus::Granted; }

    QCoro::Task<std::optional<PermissionStatus>> request() override { co_return PermissionStatus::Granted; }

    /// The closest thing to a microphone settings page is the desktop's sound
    /// settings, where the input device can be chosen and unmuted. The first
    /// settings program found on this system is started.
    QCoro::Task<bool> openSettings() override {
        struct Candidate {
            QString program;
            QStringList arguments;
        };
        const Candidate candidates[] = {
            {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
            {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
            {QStringLiteral("systemsettings5"), {QStringLiteral("kcm_pulseaudio")}},
            {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}},
        };
        for (const Candidate& candidate : candidates) {
            const QString path = QStandardPaths::findExecutable(candidate.program);
            if (!path.isEmpty() && QProcess::startDetached(path, candidate.arguments)) {
                co_return true;
            }
        }
        co_return false;
    }
};

} // namespace

namespace Platform {

std::unique_ptr<MicrophonePermission> makeMicrophonePermission() {
    return std::make_unique<DesktopMicrophonePermission>();
}

} // namespace Platform
