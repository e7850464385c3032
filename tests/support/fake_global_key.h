#pragma once

#include "platform/global_key.h"

/// A global key that records what it was asked to take and is pressed by
/// the test (Q_EMIT key.pressed()).
class FakeGlobalKey : public GlobalKey {
public:
    bool grab(const QString& name) override {
        const bool refused = refuse || taken.contains(name);
        grabbed = refused ? QString() : name;
        return !refused;
    }
    void ungrab() override { grabbed.clear(); }
    void letThrough() override { ++letThroughCount; }
    std::optional<bool> down() override { return keyDown; }

    /// The key taken now; empty when none is.
    QString grabbed;
    /// Plays another application holding the key.
    bool refuse = false;
    /// Plays other applications holding these keys only.
    QStringList taken;
    /// How often a hold's keys were let through to the focused window.
    int letThroughCount = 0;
    /// The key's state on the keyboard; unknown unless the test sets it.
    std::optional<bool> keyDown;
};
