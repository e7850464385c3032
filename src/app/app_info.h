#pragma once

#include "app/app_settings.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

/// The compiled-in settings as QML reads them. (The backend address can be
/// changed at run time: screens read it from the service registry.)
class AppInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString makerUrl READ makerUrl CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QString makerUrl() { return AppSettings::makerUrl(); }
};
