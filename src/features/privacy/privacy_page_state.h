#pragma once

#include "app/page_state.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

/// The privacy screen's state: loads the packaged policy once when the screen
/// is created and holds it as styled rich text, or the error when it failed.
class PrivacyPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// The policy as styled rich text; empty until loaded.
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    /// The asset to read; tests point it elsewhere before the screen completes.
    Q_PROPERTY(QString assetPath READ assetPath WRITE setAssetPath NOTIFY assetPathChanged)

public:
    explicit PrivacyPageState(QObject* parent = nullptr);

    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] QString errorText() const { return m_errorText; }
    [[nodiscard]] bool loaded() const { return !m_text.isEmpty(); }
    [[nodiscard]] QString assetPath() const { return m_assetPath; }
    void setAssetPath(const QString& path);

    /// Starts the load; the page's creation calls it once.
    Q_INVOKABLE void load();

    void componentComplete() override { load(); }

Q_SIGNALS:
    void changed();
    void assetPathChanged();

private:
    QCoro::Task<> _load(QString path);

    QString m_text;
    QString m_errorText;
    QString m_assetPath = QStringLiteral(":/assets/privacy.md");
};
