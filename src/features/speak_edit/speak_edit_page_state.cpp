/*
 * Supplies the speak-edit screen's inputs and its job for the shared text-tool run. prepare trims
 * both fields and refuses when either is empty. Otherwise it builds a job that calls the backend's
 * speak-edit endpoint with the trimmed values and returns the answer's "result" field.
 */
#include "features/speak_edit/speak_edit_page_state.h"

#include "services/api_client.h"

SpeakEditPageState::SpeakEditPageState(QObject* parent)
    : TextToolState(parent) {}

// Emits only on a real change, so bindings that write back the same text cause no loop.
void SpeakEditPageState::setSelectedText(const QString& text) {
    if (text == _selectedText) {
        return;
    }
    _selectedText = text;
    Q_EMIT selectedTextChanged();
}

void SpeakEditPageState::setInstruction(const QString& instruction) {
    if (instruction == _instruction) {
        return;
    }
    _instruction = instruction;
    Q_EMIT instructionChanged();
}

std::optional<TextToolState::Job> SpeakEditPageState::prepare() const {
    const QString selected = _selectedText.trimmed();
    const QString instruction = _instruction.trimmed();
    if (selected.isEmpty() || instruction.isEmpty()) {
        return std::nullopt;
    }
    // The history keeps the instruction, not the selected text.
    return Job{
        QStringLiteral("speak_edit"),
        instruction,
        [selected, instruction](ApiClient& api) -> QCoro::Task<QString> {
            // Uses the trimmed copies captured when the job was built, not the fields as they are
            // later.
            const Json::Value answer = co_await api.speakEdit(selected, instruction);
            co_return Json::readString(answer, "result");
        },
    };
}

QString SpeakEditPageState::invalidInputMessage() const {
    return QStringLiteral("请填写选中文本与改写指令。");
}
