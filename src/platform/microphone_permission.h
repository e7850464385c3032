#pragma once

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

/// Every answer a platform can give about the microphone permission.
enum class PermissionStatus { Granted, Limited, Denied, Restricted, PermanentlyDenied, Provisional };

/// The platform's microphone permission: a desktop Linux session has none and
/// always grants; a platform that asks the user (macOS) plugs in here.
class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;

    /// The current status, without asking the user.
    [[nodiscard]] virtual QCoro::Task<PermissionStatus> status() = 0;

    /// Asks for the permission (may show the system's dialog). Nothing when
    /// the platform's answer holds no entry for the microphone.
    virtual QCoro::Task<std::optional<PermissionStatus>> request() = 0;

    /// Opens the system settings where the user can grant the microphone.
    /// True when something was opened; callers may ignore the answer.
    virtual QCoro::Task<bool> openSettings() = 0;
};

namespace Platform {

[[nodiscard]] std::unique_ptr<MicrophonePermission> makeMicrophonePermission();

} // namespace Platform
