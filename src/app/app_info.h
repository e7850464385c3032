#pragma once

#include "app/app_settings.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

/// The compiled-in settings as QML reads them.
class AppInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString apiBaseUrl READ apiBaseUrl CONSTANT)
    Q_PROPERTY(QString apiHost READ apiHost CONSTANT)
    Q_PROPERTY(QString makerUrl READ makerUrl CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QString apiBaseUrl() { return AppSettings::apiBaseUrl(); }
    /// The host name of the API base URL ("127.0.0.1", "api.example.com").
    [[nodiscard]] static QString apiHost() { return QUrl(AppSettings::apiBaseUrl()).host(); }
    [[nodiscard]] static QString makerUrl() { return AppSettings::makerUrl(); }
};
