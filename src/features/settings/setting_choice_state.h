#pragma once

#include "app/page_state.h"

#include <QCoroTask>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

/// A 设置 choice of one value from a fixed list, read from and saved through
/// the settings store. The page names which setting (`setting`) before the
/// component completes; the list and its labels belong to the setting.
class SettingChoiceState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(Setting setting READ setting WRITE setSetting NOTIFY changed)
    /// The choices as shown.
    Q_PROPERTY(QStringList choices READ choices NOTIFY changed)
    /// The one in effect; -1 when the saved value is none of them.
    Q_PROPERTY(int index READ index NOTIFY changed)

public:
    enum class Setting {
        /// The script recognised and polished Chinese comes back in.
        ChineseScript,
        /// How long a push-to-talk recording may run without its key's
        /// release being seen (the last guard against a microphone left open).
        PushToTalkLimit,
    };
    Q_ENUM(Setting)

    explicit SettingChoiceState(QObject* parent = nullptr);

    [[nodiscard]] Setting setting() const { return m_setting; }
    void setSetting(Setting setting);
    [[nodiscard]] QStringList choices() const;
    [[nodiscard]] int index() const;

    /// Makes choice @p index the setting's value and saves it.
    Q_INVOKABLE void choose(int index);

    void componentComplete() override;

Q_SIGNALS:
    void changed();
    /// A line for the user (the choice could not be saved).
    void message(const QString& text);

private:
    /// Follows the store's change signal of the current setting.
    void watchStore();
    QCoro::Task<> save(QVariant value);

    Setting m_setting = Setting::ChineseScript;
    QMetaObject::Connection m_storeChanged;
};
