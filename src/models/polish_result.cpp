#include "models/polish_result.h"

PolishResult PolishResult::fromJson(const Json::Value& object) {
    // Its value is of no use to us, but a wrongly typed "original" means the
    // answer is not what we think it is.
    (void)Json::readOptionalString(object, "original");
    return PolishResult{
        .polished = Json::readString(object, "polished"),
        .changes = Json::readStringList(object, "changes"),
        .provider = Json::readString(object, "provider", QStringLiteral("mock")),
    };
}

Json::Value PolishResult::toJson() const {
    Json::Value changeList = Json::Value::array();
    for (const QString& change : changes) {
        changeList.push_back(change.toStdString());
    }
    return Json::Value{
        {"polished", polished.toStdString()},
        {"changes", std::move(changeList)},
        {"provider", provider.toStdString()},
    };
}
