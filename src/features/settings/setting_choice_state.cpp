/*
 * Serves any choice setting from a table picked by a Setting value. The table pairs labels with
 * stored values and supplies functions to read, write and watch the setting. describe() builds
 * each table once and returns a reference that every member reads, so switching m_setting changes
 * the choices, index and watched signal together. watchStore() swaps the store connection, but
 * setSetting() calls it only after componentComplete() has made the first one.
 */
#include "features/settings/setting_choice_state.h"

#include "app/service_registry.h"
#include "services/settings_store.h"

#include <QPointer>

namespace {

struct Choice {
    QString label;
    // Values are compared with QVariant equality against read(), so the types must agree: int
    // seconds for the limit and strings for the script.
    QVariant value;
};

/// What a setting offers and how it is read, written and watched.
struct ChoiceSetting {
    QList<Choice> choices;
    QVariant (*read)(const SettingsStore&);
    QCoro::Task<> (*write)(SettingsStore&, const QVariant&);
    // This is a pointer to the store's change signal, passed to connect() by watchStore().
    void (SettingsStore::*changed)();
};

ChoiceSetting chineseScript() {
    return {
        {{QStringLiteral("简体中文"), QStringLiteral("simplified")},
         {QStringLiteral("繁体中文"), QStringLiteral("traditional")},
         {QStringLiteral("不转换（保持识别结果）"), QStringLiteral("unchanged")}},
        [](const SettingsStore& store) { return QVariant(store.chineseScript()); },
        [](SettingsStore& store, const QVariant& value) { return store.setChineseScript(value.toString()); },
        &SettingsStore::chineseScriptChanged,
    };
}

ChoiceSetting pushToTalkLimit() {
    QList<Choice> choices;
    for (const int minutes : {1, 2, 5, 10, 30}) {
        // Values are stored in seconds: 5 minutes becomes 300, matched against
        // pushToTalkLimitSeconds().
        choices.append({QStringLiteral("%1 分钟").arg(minutes), minutes * 60});
    }
    return {
        std::move(choices),
        [](const SettingsStore& store) { return QVariant(store.pushToTalkLimitSeconds()); },
        [](SettingsStore& store, const QVariant& value) {
            return store.setPushToTalkLimitSeconds(value.toInt());
        },
        &SettingsStore::pushToTalkLimitSecondsChanged,
    };
}

const ChoiceSetting& describe(SettingChoiceState::Setting setting) {
    // These function-local statics are built on first use and shared by all instances.
    static const ChoiceSetting script = chineseScript();
    static const ChoiceSetting limit = pushToTalkLimit();
    switch (setting) {
    case SettingChoiceState::Setting::ChineseScript:
        return script;
    case SettingChoiceState::Setting::PushToTalkLimit:
        return limit;
    }
    Q_UNREACHABLE();
}

} // namespace

SettingChoiceState::SettingChoiceState(QObject* parent)
    : PageState(parent) {}

void SettingChoiceState::setSetting(Setting setting) {
    if (setting == m_setting) {
        return;
    }
    m_setting = setting;
    // An invalid connection means componentComplete() has not run yet, so there is nothing to
    // swap.
    if (m_storeChanged) {
        watchStore();
    }
    Q_EMIT changed();
}

void SettingChoiceState::componentComplete() {
    watchStore();
    Q_EMIT changed();
}

void SettingChoiceState::watchStore() {
    // Disconnecting an invalid connection only returns false, so the first call needs no check.
    disconnect(m_storeChanged);
    m_storeChanged = connect(&registry().settingsProvider(), describe(m_setting).changed, this,
                             &SettingChoiceState::changed);
}

QStringList SettingChoiceState::choices() const {
    QStringList labels;
    for (const Choice& choice : describe(m_setting).choices) {
        labels << choice.label;
    }
    return labels;
}

int SettingChoiceState::index() const {
    const ChoiceSetting& setting = describe(m_setting);
    const QVariant value = setting.read(registry().settingsProvider());
    for (int i = 0; i < setting.choices.size(); ++i) {
        if (setting.choices[i].value == value) {
            return i;
        }
    }
    // -1 when the stored value matches no choice.
    return -1;
}

void SettingChoiceState::choose(int index) {
    const ChoiceSetting& setting = describe(m_setting);
    if (index >= 0 && index < setting.choices.size()) {
        save(setting.choices[index].value);
    }
}

QCoro::Task<> SettingChoiceState::save(QVariant value) {
    QPointer<SettingChoiceState> self(this);
    try {
        // m_setting is read when save() is called, before the write is awaited.
        co_await describe(m_setting).write(registry().settingsProvider(), value);
    } catch (const SettingsWriteError& error) {
        if (self) {
            Q_EMIT message(QStringLiteral("本次运行已生效，但未能保存：") + QString::fromUtf8(error.what()));
        }
    }
}
