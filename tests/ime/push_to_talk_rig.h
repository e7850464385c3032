#pragma once

#include "app/service_registry.h"
#include "box_store/box_store.h"
#include "platform/single_instance.h"
#include "services/local_store.h"
#include "support/local_backend.h"

#include <QQmlEngine>
#include <QTemporaryDir>
#include <memory>

class PushToTalkState;

/// The app's side of push-to-talk as the app runs it — the overlay window and
/// its state, the real recorder on the virtual microphone, the D-Bus text
/// output channel, the app's bus name — with a backend and a history of its own: pelkora-server on
/// a free port and the history box in a temporary directory.
class PushToTalkRig {
public:
    PushToTalkRig();
    ~PushToTalkRig();

    /// Starts it all; an empty text, or what went wrong. With @p ownKey the
    /// app's own push-to-talk key is turned on first; without it, the
    /// input-method side is waited for until the app trusts it. @p phrase is
    /// what playSpeech() says (short by default: tests wait for it whole).
    QString setUp(bool ownKey = false, const QString& phrase = QStringLiteral("明天开会。"));

    /// Plays the phrase into the virtual microphone and waits until it has
    /// been heard (the sound server's latency included).
    bool playSpeech();

    [[nodiscard]] PushToTalkState& state() { return *m_state; }
    [[nodiscard]] LocalStore& store() { return *m_store; }
    [[nodiscard]] ServiceRegistry& registry() { return *m_registry; }
    [[nodiscard]] qint64 speechMs() const { return m_speechMs; }

private:
    QTemporaryDir m_dir;
    /// The app's name: the native side types only for its owner.
    SingleInstance m_instance;
    QString m_speech;
    qint64 m_speechMs = 0;
    std::unique_ptr<LocalBackend> m_backend;
    QString m_baseUrl;
    std::unique_ptr<BoxStore> m_boxes;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<ServiceRegistry> m_registry;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_overlay;
    PushToTalkState* m_state = nullptr;
};
