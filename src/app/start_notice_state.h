#pragma once

#include "app/page_state.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

/// What the app has to tell the user once it has started: a damaged history
/// file that was recovered, and the app's bus name held by another program.
/// Read once, when the root application is made.
class StartNoticeState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// The sentence to show; empty when there is nothing to say.
    Q_PROPERTY(QString text READ text NOTIFY changed)

public:
    explicit StartNoticeState(QObject* parent = nullptr);

    [[nodiscard]] QString text() const { return m_text; }

    void componentComplete() override;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> tellForeignHolder();
    void add(const QString& sentence);

    QString m_text;
};
