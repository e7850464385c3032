#pragma once

#include "app/page_state.h"
#include "models/json_members.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>
#include <optional>

/// The account screen's state: the backend's health, asked once when the
/// screen is created, again on request and whenever the backend address
/// changes, and the input-method settings request. The texts of the service-status card are made here.
class AccountPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// A health call is under way.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    /// Set when the last health call gave no answer (what the app is doing
    /// about a backend on this machine, when it starts it); empty otherwise.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    /// "ASR：<asr> · LLM：<llm>", "—" for a provider the answer lacks.
    Q_PROPERTY(QString providerLine READ providerLine NOTIFY changed)
    /// What the providers mean for the user: the mock note or the all-real one.
    Q_PROPERTY(QString providerNote READ providerNote NOTIFY changed)
    /// Recognition gives invented text (the notice with the way to the models screen shows).
    Q_PROPERTY(bool simulatedRecognition READ simulatedRecognition NOTIFY changed)
    /// "离线识别模型：<name>" while one is in use; the backend's notice when it
    /// is not ready; empty otherwise.
    Q_PROPERTY(QString modelLine READ modelLine NOTIFY changed)
    /// The base URL of the backend this screen talks to.
    Q_PROPERTY(QString apiBaseUrl READ apiBaseUrl NOTIFY changed)
    /// Where that address came from: "默认", "设置" or "环境变量".
    Q_PROPERTY(QString apiSource READ apiSource NOTIFY changed)

public:
    explicit AccountPageState(QObject* parent = nullptr);

    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] QString errorText() const { return m_errorText; }
    [[nodiscard]] QString providerLine() const;
    [[nodiscard]] QString providerNote() const;
    [[nodiscard]] bool simulatedRecognition() const;
    [[nodiscard]] QString modelLine() const;
    [[nodiscard]] QString apiBaseUrl() const;
    [[nodiscard]] QString apiSource() const;

    /// Asks the backend's health again, unless a call is under way; the
    /// previous answer stays until the new one.
    Q_INVOKABLE void refresh();
    /// Asks the native side to open the input-method settings; when it does
    /// not, message() says so.
    Q_INVOKABLE void openImeSettings();

    /// Asks the health at once, and again whenever the address changes.
    void componentComplete() override;

Q_SIGNALS:
    void changed();
    /// A short text for the screen's transient message.
    void message(const QString& text);

private:
    QCoro::Task<> _refresh();
    QCoro::Task<> _openImeSettings();
    /// Why no health answer came, as the status card shows it.
    [[nodiscard]] QString unreachableText(const QString& baseUrl) const;
    /// The provider member @p key as text, "—" when there is none.
    [[nodiscard]] QString providerText(std::string_view key) const;

    std::optional<Json::Value> m_health;
    /// Counts health calls: only the latest one's answer is shown.
    quint64 m_generation = 0;
    bool m_loading = true;
    QString m_errorText;
};
