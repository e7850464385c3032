#pragma once

#include "models/json_members.h"

#include <QString>

/// What the backend's /health says about speech recognition.
struct RecognitionSummary {
    /// Recognition gives invented text: no model is installed (or it cannot
    /// load) and nothing else is configured.
    bool simulated = false;
    /// The offline model in use; empty when none.
    QString model;
    /// The backend's explanation when the model is not ready; empty otherwise.
    QString notice;

    /// Read from a /health answer. Backends from before offline recognition
    /// say only which recogniser answers: "mock" means simulated. Members of
    /// another type count as absent.
    static RecognitionSummary of(const Json::Value& health);
};
