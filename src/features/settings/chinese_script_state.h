#pragma once

#include "app/page_state.h"

#include <QCoroTask>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

/// The 设置 choice of the script recognised and polished Chinese comes back
/// in: 简体, 繁体 or as recognised.
class ChineseScriptState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// The choices as shown.
    Q_PROPERTY(QStringList choices READ choices CONSTANT)
    /// The one in effect.
    Q_PROPERTY(int index READ index NOTIFY changed)

public:
    explicit ChineseScriptState(QObject* parent = nullptr);

    [[nodiscard]] QStringList choices() const;
    [[nodiscard]] int index() const;

    /// Makes choice @p index the script and saves it.
    Q_INVOKABLE void choose(int index);

    void componentComplete() override;

Q_SIGNALS:
    void changed();
    /// A line for the user (the choice could not be saved).
    void message(const QString& text);

private:
    QCoro::Task<> save(QString script);
};
