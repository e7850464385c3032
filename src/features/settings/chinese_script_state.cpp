/*
 * Presents the Chinese script setting as three labelled choices, whose order matches the stored
 * names in kScripts. componentComplete() connects the settings store's change signal and emits
 * changed() once. choose() saves through save(); if the write fails, the choice holds for this run
 * and a message says it was not saved.
 */
#include "features/settings/chinese_script_state.h"

#include "app/service_registry.h"
#include "services/settings_store.h"

#include <QPointer>
#include <iterator>

namespace {

/// The settings' names of the choices, in the order shown.
constexpr const char* kScripts[] = {"simplified", "traditional", "unchanged"};

} // namespace

ChineseScriptState::ChineseScriptState(QObject* parent)
    : PageState(parent) {}

void ChineseScriptState::componentComplete() {
    connect(&registry().settingsProvider(), &SettingsStore::chineseScriptChanged, this,
            &ChineseScriptState::changed);
    Q_EMIT changed();
}

QStringList ChineseScriptState::choices() const {
    return {QStringLiteral("简体中文"), QStringLiteral("繁体中文"), QStringLiteral("不转换（保持识别结果）")};
}

int ChineseScriptState::index() const {
    const QString script = registry().settingsProvider().chineseScript();
    for (int i = 0; i < int(std::size(kScripts)); ++i) {
        if (script == QLatin1String(kScripts[i])) {
            return i;
        }
    }
    // A stored name outside kScripts shows as the first choice, 简体中文, rather than as no choice.
    return 0;
}

void ChineseScriptState::choose(int index) {
    // An index outside the three choices is ignored and nothing is written.
    if (index >= 0 && index < int(std::size(kScripts))) {
        save(QString::fromLatin1(kScripts[index]));
    }
}

QCoro::Task<> ChineseScriptState::save(QString script) {
    QPointer<ChineseScriptState> self(this);
    try {
        co_await registry().settingsProvider().setChineseScript(std::move(script));
    } catch (const SettingsWriteError& error) {
        if (self) {
            Q_EMIT message(QStringLiteral("本次运行已生效，但未能保存：") + QString::fromUtf8(error.what()));
        }
    }
}
