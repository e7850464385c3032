#include "features/privacy/privacy_page_state.h"

#include "features/privacy/markdown_styler.h"

#include <QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>

namespace {

/// The policy as styled rich text, or why it could not be read.
struct Policy {
    QString text;
    QString error;
};

/// Reads the whole asset as UTF-8 and styles it; runs off the UI loop.
/// Returns its failure rather than throwing it: exceptions do not cross the
/// worker with their type and message intact.
Policy readStyledPolicy(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {QString(), file.errorString()};
    }
    return {styleMarkdown(QString::fromUtf8(file.readAll())), QString()};
}

} // namespace

PrivacyPageState::PrivacyPageState(QObject* parent)
    : PageState(parent) {}

void PrivacyPageState::setAssetPath(const QString& path) {
    if (path == m_assetPath) {
        return;
    }
    m_assetPath = path;
    Q_EMIT assetPathChanged();
}

void PrivacyPageState::load() {
    _load(m_assetPath);
}

QCoro::Task<> PrivacyPageState::_load(QString path) {
    QPointer<PrivacyPageState> self(this);
    // Named first: the compiler mishandles temporaries inside a co_await.
    QFuture<Policy> reading = QtConcurrent::run(readStyledPolicy, path);
    const Policy policy = co_await reading;
    if (!self) {
        co_return;
    }
    if (policy.error.isNull()) {
        m_text = policy.text;
    } else {
        m_errorText = QStringLiteral("无法加载隐私政策：") + policy.error;
    }
    Q_EMIT changed();
}
