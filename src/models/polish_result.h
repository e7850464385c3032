#pragma once

#include "models/json_members.h"

#include <QString>
#include <QStringList>

/// The answer of the polish call.
struct PolishResult {
    QString polished;
    QStringList changes;
    QString provider;

    /// Reads the answer object: "original" is only type-checked; absent or null
    /// members give "", an empty list and "mock". Other types throw ApiTypeException.
    [[nodiscard]] static PolishResult fromJson(const Json::Value& object);

    /// {"polished", "changes", "provider"}, in that order.
    [[nodiscard]] Json::Value toJson() const;

    friend bool operator==(const PolishResult&, const PolishResult&) = default;
};
