#pragma once

#include "models/api_exceptions.h"

#include <exception>

/// The one line of user-facing text for any failure a backend call, a file
/// import, a recording step or the history's files raised. Never throws.
[[nodiscard]] QString describeApiError(std::exception_ptr error) noexcept;

/// The backend's sentence for a recording in which it heard no speech
/// (status 422). describeApiError() shows it exactly as it is.
inline constexpr char16_t kNoSpeechText[] = u"没有听到说话，请靠近麦克风再试一次。";

/// describeApiError(), except that a refusal the backend put in its own words
/// (its "detail") is shown in those words alone.
[[nodiscard]] QString describeInBackendWords(std::exception_ptr error) noexcept;

/// Whether the backend refused the content it was sent (status 422): sending
/// the same audio again cannot succeed.
[[nodiscard]] bool refusedTheContent(std::exception_ptr error) noexcept;

/// Whether the text of describeApiError() says the network is down.
[[nodiscard]] bool looksLikeOffline(std::exception_ptr error) noexcept;

/// What the app itself is doing about the backend on this machine; the text
/// for a refused connection to it follows.
enum class LocalServiceState {
    /// The app does not start it (or has not tried): the user has to.
    NotManaged,
    /// The app is starting it.
    Starting,
    /// The app could not start it, or it died again after a restart.
    Failed,
};

/// Sets what describeApiError() says of a local backend that refused a connection.
void setLocalServiceState(LocalServiceState state) noexcept;
