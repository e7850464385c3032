#pragma once

#include "platform/save_file_dialog.h"

#include <QStringList>

/// A save dialog that answers with a path given in advance (empty: it is
/// dismissed), and records the names it suggested.
class FakeSaveDialog final : public SaveFileDialog {
public:
    explicit FakeSaveDialog(QString answer)
        : m_answer(std::move(answer)) {}

    QCoro::Task<std::optional<QString>> chooseSavePath(QObject*, SaveRequest request) override {
        asked.append(request.suggestedName);
        co_return m_answer.isEmpty() ? std::nullopt : std::optional<QString>(m_answer);
    }

    QStringList asked;

private:
    QString m_answer;
};
