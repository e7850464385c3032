#pragma once

#include "features/text_tool/text_tool_state.h"

/// The translate screen: Chinese ↔ English for typed or pasted text.
class TranslatePageState : public TextToolState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString input READ input WRITE setInput NOTIFY inputChanged)
    /// true: Chinese to English; false: English to Chinese.
    Q_PROPERTY(bool direction READ direction NOTIFY directionChanged)
    Q_PROPERTY(QString directionLabel READ directionLabel NOTIFY directionChanged)

public:
    explicit TranslatePageState(QObject* parent = nullptr);

    [[nodiscard]] QString input() const { return _input; }
    void setInput(const QString& input);
    [[nodiscard]] bool direction() const { return _direction; }
    [[nodiscard]] QString directionLabel() const;

    /// Flips the direction and nothing else.
    Q_INVOKABLE void swap();

Q_SIGNALS:
    void inputChanged();
    void directionChanged();

protected:
    [[nodiscard]] std::optional<Job> prepare() const override;
    [[nodiscard]] QString invalidInputMessage() const override;

private:
    QString _input = QStringLiteral("把这条发到钉钉群里，提醒大家提交周报。");
    bool _direction = true;
};
