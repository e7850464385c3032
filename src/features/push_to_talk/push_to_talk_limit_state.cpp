/*
 * Offers the push-to-talk time limit as minute choices and converts between them and the seconds
 * kept in the settings store. componentComplete() connects the store's change signal and emits
 * changed() once, so index() is read only after that. choose() writes through save(), and a failed
 * write turns into a message for the user.
 */
#include "features/push_to_talk/push_to_talk_limit_state.h"

#include "app/service_registry.h"
#include "services/settings_store.h"

#include <QPointer>
#include <iterator>

PushToTalkLimitState::PushToTalkLimitState(QObject* parent)
    : PageState(parent) {}

void PushToTalkLimitState::componentComplete() {
    connect(&registry().settingsProvider(), &SettingsStore::pushToTalkLimitSecondsChanged, this,
            &PushToTalkLimitState::changed);
    Q_EMIT changed();
}

QStringList PushToTalkLimitState::choices() const {
    QStringList labels;
    for (const int minutes : kMinutes) {
        labels << QStringLiteral("%1 分钟").arg(minutes);
    }
    return labels;
}

int PushToTalkLimitState::index() const {
    const int seconds = registry().settingsProvider().pushToTalkLimitSeconds();
    for (int i = 0; i < int(std::size(kMinutes)); ++i) {
        // The comparison is in seconds: a saved 300 matches 5 minutes at index 2, and a saved 90
        // matches no choice, so the result is -1.
        if (kMinutes[i] * 60 == seconds) {
            return i;
        }
    }
    return -1;
}

void PushToTalkLimitState::choose(int index) {
    if (index >= 0 && index < int(std::size(kMinutes))) {
        save(kMinutes[index] * 60);
    }
}

QCoro::Task<> PushToTalkLimitState::save(int seconds) {
    QPointer<PushToTalkLimitState> self(this);
    try {
        co_await registry().settingsProvider().setPushToTalkLimitSeconds(seconds);
    } catch (const SettingsWriteError& error) {
        if (self) {
            Q_EMIT message(QStringLiteral("本次运行已生效，但未能保存：") + QString::fromUtf8(error.what()));
        }
    }
}
