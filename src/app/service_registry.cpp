#include "app/service_registry.h"

#include "app/app_settings.h"
#include "services/api_client.h"

#include <QQmlEngine>

namespace {
constexpr auto kEngineProperty = "_pelkoraServiceRegistry";
}

ServiceRegistry::ServiceRegistry(Overrides overrides, QObject* parent)
    : QObject(parent)
    , m_overrides(std::move(overrides))
{
}

ServiceRegistry::~ServiceRegistry()
{
    for (auto hook = m_disposalHooks.rbegin(); hook != m_disposalHooks.rend(); ++hook) {
        (*hook)();
    }
}

void ServiceRegistry::attachTo(QQmlEngine& engine)
{
    engine.setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

ServiceRegistry* ServiceRegistry::of(const QObject* object)
{
    const QQmlEngine* engine = object ? qmlEngine(object) : nullptr;
    if (!engine) {
        return nullptr;
    }
    return qobject_cast<ServiceRegistry*>(engine->property(kEngineProperty).value<QObject*>());
}

ApiClient& ServiceRegistry::apiClientProvider() {
    return entry(m_apiClient, [this] {
        return m_overrides.apiClient ? m_overrides.apiClient()
                                     : std::make_unique<ApiClient>(AppSettings::apiBaseUrl());
    });
}
