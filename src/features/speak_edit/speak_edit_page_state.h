/*
 * Declares the speak-edit screen's state on top of TextToolState: two editable text properties,
 * each with its own change signal, plus the prepare and invalidInputMessage overrides that the
 * base run calls.
 */
#pragma once

#include "features/text_tool/text_tool_state.h"

/// The speak-edit screen: rewrites a text by an instruction in words.
class SpeakEditPageState : public TextToolState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString selectedText READ selectedText WRITE setSelectedText NOTIFY selectedTextChanged)
    Q_PROPERTY(QString instruction READ instruction WRITE setInstruction NOTIFY instructionChanged)

public:
    explicit SpeakEditPageState(QObject* parent = nullptr);

    [[nodiscard]] QString selectedText() const { return _selectedText; }
    void setSelectedText(const QString& text);
    [[nodiscard]] QString instruction() const { return _instruction; }
    void setInstruction(const QString& instruction);

Q_SIGNALS:
    void selectedTextChanged();
    void instructionChanged();

protected:
    [[nodiscard]] std::optional<Job> prepare() const override;
    [[nodiscard]] QString invalidInputMessage() const override;

private:
    // Both fields start filled, so the form opens with sample input and prepare yields a job at
    // once.
    QString _selectedText = QStringLiteral("咱们下周把评审搞定，OK 的话就发钉钉。");
    QString _instruction = QStringLiteral("改成更正式的语气");
};
