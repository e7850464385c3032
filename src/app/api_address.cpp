/*
 * Validates backend base URLs, returning problems as sentences for the user. It also picks the
 * address in use from the environment, the saved settings and the compiled-in default, in that
 * order. problemWith is the one gate: resolve takes a candidate only when it returns empty.
 */
#include "app/api_address.h"

#include "services/http_transport.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

Q_LOGGING_CATEGORY(lcAddress, "pelkora.settings")

namespace ApiAddresses {

// Checks run in order and only the first failure's message is returned, so an address with both a
// space and a query is reported for the space alone.
QString problemWith(const QString& url, bool unencryptedAllowed) {
    if (url.isEmpty()) {
        return QStringLiteral("请输入服务地址。");
    }
    if (url.contains(QRegularExpression(QStringLiteral("\\s")))) {
        return QStringLiteral("地址中不能有空格或换行。");
    }
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    // The prefix test requires "://" right after the scheme exactly as written in `url`.
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https") ||
        !url.startsWith(scheme + QStringLiteral("://"))) {
        return QStringLiteral("地址需以 http:// 或 https:// 开头，例如 http://127.0.0.1:8787。");
    }
    if (parsed.host().isEmpty()) {
        return QStringLiteral("地址缺少主机名，例如 http://127.0.0.1:8787。");
    }
    if (!parsed.userInfo().isEmpty()) {
        return QStringLiteral("地址中不能包含用户名或密码。");
    }
    if (parsed.hasQuery() || parsed.hasFragment()) {
        return QStringLiteral("地址不能带 ? 或 # 之后的部分。");
    }
    if (url.endsWith(u'/')) {
        return QStringLiteral("地址末尾不要加 /。");
    }
    // Plain http passes without the opt-in only for hosts isThisMachine accepts; https passes for
    // any host.
    if (scheme == u"http" && !isThisMachine(parsed.host()) && !unencryptedAllowed) {
        return QStringLiteral(
            "其他电脑上的服务地址需以 https:// 开头：http:// 连接不加密，录音和文字会以明文经过网络。"
            "确需使用时，请勾选「允许不加密连接」。");
    }
    return {};
}

ApiAddress resolve(const std::optional<QString>& environment, const std::optional<QString>& saved,
                   const QString& compiledDefault, bool unencryptedAllowed) {
    // An invalid environment value falls through to the saved address instead of failing.
    if (environment) {
        const QString problem = problemWith(*environment, unencryptedAllowed);
        if (problem.isEmpty()) {
            return {*environment, ApiAddressSource::Environment};
        }
        qCWarning(lcAddress).noquote() << kEnvironmentVariable << "ignored:" << problem;
    }
    if (saved) {
        const QString problem = problemWith(*saved, unencryptedAllowed);
        if (problem.isEmpty()) {
            return {*saved, ApiAddressSource::Settings};
        }
        qCWarning(lcAddress).noquote() << "saved backend address ignored:" << problem;
    }
    // The compiled default is returned without being checked.
    return {compiledDefault, ApiAddressSource::Default};
}

std::optional<QString> fromEnvironment() {
    const QString value = qEnvironmentVariable(kEnvironmentVariable);
    // An empty variable counts as unset.
    return value.isEmpty() ? std::nullopt : std::optional(value);
}

QString sourceLabel(ApiAddressSource source) {
    switch (source) {
    case ApiAddressSource::Settings:
        return QStringLiteral("设置");
    case ApiAddressSource::Environment:
        return QStringLiteral("环境变量");
    case ApiAddressSource::Default:
        break;
    }
    // Default, and any value outside the enum, ends up here.
    return QStringLiteral("默认");
}

} // namespace ApiAddresses
