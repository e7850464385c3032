#include "features/privacy/privacy_page_state.h"

#include "features/privacy/markdown_styler.h"

#include <QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>
#include <stdexcept>

namespace {

/// Reads the whole asset as UTF-8 and styles it; runs off the UI loop.
QString readStyledPolicy(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(file.errorString().toStdString());
    }
    return styleMarkdown(QString::fromUtf8(file.readAll()));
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
    QString text;
    QString error;
    try {
        text = co_await QtConcurrent::run(readStyledPolicy, path);
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (!self) {
        co_return;
    }
    if (error.isNull()) {
        m_text = text;
    } else {
        m_errorText = QStringLiteral("无法加载隐私政策：") + error;
    }
    Q_EMIT changed();
}
