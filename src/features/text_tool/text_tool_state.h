#pragma once

#include "app/page_state.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class ApiClient;

/// What the translate and speak-edit screens share: one backend call that
/// turns typed text into a result, shown with a failure card or a result
/// card, saved to the history when not empty, and copied on request.
///
/// A run: validate, set busy and clear the last error and result, await the
/// call, show the result, save it, and clear busy on every way out. A screen
/// closed meanwhile drops the answer: nothing is shown and nothing is saved.
class TextToolState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the base of the translate and speak-edit states")

    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    /// The failure text; empty when there is none.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    /// The result to show; empty when there is none.
    Q_PROPERTY(QString result READ result NOTIFY changed)

public:
    explicit TextToolState(QObject* parent = nullptr);

    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] QString error() const { return _error; }
    [[nodiscard]] QString result() const { return _result; }

    /// Runs the screen's call with the current inputs.
    Q_INVOKABLE void run();
    /// Hands the result to the text output channel; copied() follows.
    Q_INVOKABLE void copy();

Q_SIGNALS:
    void changed();
    /// The result was handed over; the page confirms it.
    void copied();

protected:
    /// One run's call, with the inputs captured when the run starts.
    struct Job {
        QString mode;    ///< history mode of the saved item
        QString rawText; ///< raw text of the saved item
        /// Asks the backend and returns the result text ("" for none).
        std::function<QCoro::Task<QString>(ApiClient&)> fetch;
    };

    /// The job for the current inputs, or nothing when they are incomplete.
    [[nodiscard]] virtual std::optional<Job> prepare() const = 0;
    /// The failure text for incomplete inputs.
    [[nodiscard]] virtual QString invalidInputMessage() const = 0;

private:
    QCoro::Task<> _run(Job job);
    QCoro::Task<> _copy(QString text);

    bool _busy = false;
    QString _error;
    QString _result;
};
