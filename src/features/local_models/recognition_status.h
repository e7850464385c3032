#pragma once

#include "app/page_state.h"
#include "models/json_members.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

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

/// Whether recognition is simulated, for a screen that says so (the
/// dictation screen). Asked when the screen is made, on refresh(), and when
/// the backend's address or the app's own backend changes.
class RecognitionStatus : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool simulated READ simulated NOTIFY changed)

public:
    explicit RecognitionStatus(QObject* parent = nullptr);

    [[nodiscard]] bool simulated() const { return m_summary.simulated; }

    /// Asks the backend again (the user may have installed a model meanwhile).
    Q_INVOKABLE void refresh();

    void componentComplete() override;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _refresh();

    RecognitionSummary m_summary;
    /// Only the latest answer is shown.
    quint64 m_generation = 0;
};
