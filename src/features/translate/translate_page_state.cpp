/*
 * Supplies the translate screen's input, direction and job. When _direction is true the text goes
 * from Chinese to English, otherwise from English to Chinese. prepare turns that flag into source
 * and target codes for the backend call.
 */
#include "features/translate/translate_page_state.h"

#include "services/api_client.h"

TranslatePageState::TranslatePageState(QObject* parent)
    : TextToolState(parent) {}

void TranslatePageState::setInput(const QString& input) {
    if (input == _input) {
        return;
    }
    _input = input;
    Q_EMIT inputChanged();
}

QString TranslatePageState::directionLabel() const {
    return _direction ? QStringLiteral("中文 → 英文") : QStringLiteral("英文 → 中文");
}

void TranslatePageState::swap() {
    // The direction stays fixed during a run, so the label matches the job's captured codes.
    if (busy()) {
        return;
    }
    _direction = !_direction;
    Q_EMIT directionChanged();
}

std::optional<TextToolState::Job> TranslatePageState::prepare() const {
    const QString text = _input.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // For example, _direction true gives source "zh" and target "en"; the history keeps the
    // trimmed input as the raw text.
    const QString source = _direction ? QStringLiteral("zh") : QStringLiteral("en");
    const QString target = _direction ? QStringLiteral("en") : QStringLiteral("zh");
    return Job{
        QStringLiteral("translate"),
        text,
        [text, source, target](ApiClient& api) -> QCoro::Task<QString> {
            const Json::Value answer = co_await api.translate(text, source, target);
            co_return Json::readString(answer, "translated");
        },
    };
}

QString TranslatePageState::invalidInputMessage() const {
    return QStringLiteral("请先输入要翻译的内容。");
}
