#pragma once

#include "app/page_state.h"

#include <QCoroTask>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

/// The 设置 choice of how long a push-to-talk recording may run without its
/// key's release being seen (the last guard against a microphone left open).
class PushToTalkLimitState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// The choices as shown ("5 分钟").
    Q_PROPERTY(QStringList choices READ choices CONSTANT)
    /// The one in effect; -1 when the saved limit is none of them.
    Q_PROPERTY(int index READ index NOTIFY changed)

public:
    /// The choices, in minutes.
    static constexpr int kMinutes[] = {1, 2, 5, 10, 30};

    explicit PushToTalkLimitState(QObject* parent = nullptr);

    [[nodiscard]] QStringList choices() const;
    [[nodiscard]] int index() const;

    /// Makes choice @p index the limit and saves it.
    Q_INVOKABLE void choose(int index);

    void componentComplete() override;

Q_SIGNALS:
    void changed();
    /// A line for the user (the choice could not be saved).
    void message(const QString& text);

private:
    QCoro::Task<> save(int seconds);
};
