#pragma once

#include "app/service_registry.h"
#include "features/workbench/upload_and_wait.h"
#include "platform/audio_recorder.h"
#include "platform/microphone_permission.h"
#include "platform/open_file_dialog.h"
#include "services/api_client.h"
#include "services/audio_recorder_service.h"
#include "services/kept_recordings.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <stdexcept>

/// Quick polls, and a deadline that only the runs meant to reach it reach.
inline constexpr PollTiming kFastPolls{.interval = std::chrono::milliseconds(20),
                                       .deadline = std::chrono::seconds(10)};

/// Holds a fake's call until the test opens it.
class Gate : public QObject {
    Q_OBJECT

public:
    bool closed = false;
    void open() {
        closed = false;
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();
};

/// What the fake recorder and permission do, and what they were asked.
struct RecorderScript {
    QStringList calls;
    /// Written to the recording's file on stop; empty = no file at all.
    QByteArray content = "m4a-audio";
    QString startFailure; ///< start() throws this when set
    float peak = 0;       ///< the level the microphone hears while recording
    PermissionStatus permission = PermissionStatus::Granted;
    Gate startGate; ///< start() waits here while closed
    std::chrono::steady_clock::time_point now{};
};

class FakeRecorder final : public AudioRecorder {
public:
    explicit FakeRecorder(RecorderScript& script)
        : m_script(script) {}

    QCoro::Task<> start(RecordConfig, QString path) override {
        m_script.calls << QStringLiteral("start");
        if (m_script.startGate.closed) {
            co_await qCoro(&m_script.startGate, &Gate::opened);
        }
        if (!m_script.startFailure.isEmpty()) {
            throw std::runtime_error(m_script.startFailure.toStdString());
        }
        m_path = path;
        m_recording = true;
    }
    QCoro::Task<bool> isRecording() override { co_return m_recording; }
    QCoro::Task<std::optional<QString>> stop() override {
        m_script.calls << QStringLiteral("stop");
        m_recording = false;
        if (m_script.content.isEmpty()) {
            QFile::remove(m_path); // the recorder made nothing of the file it was given
        } else {
            QFile file(m_path);
            if (!file.open(QIODevice::WriteOnly) || file.write(m_script.content) != m_script.content.size()) {
                throw std::runtime_error("the fake recorder could not write its file");
            }
        }
        co_return std::optional<QString>(m_path);
    }
    QCoro::Task<> dispose() override { co_return; }
    float takePeakLevel() override { return m_recording ? m_script.peak : 0.0F; }

private:
    RecorderScript& m_script;
    QString m_path;
    bool m_recording = false;
};

class FakePermission final : public MicrophonePermission {
public:
    explicit FakePermission(RecorderScript& script)
        : m_script(script) {}

    QCoro::Task<PermissionStatus> status() override { co_return m_script.permission; }
    QCoro::Task<std::optional<PermissionStatus>> request() override { co_return m_script.permission; }
    QCoro::Task<bool> openSettings() override { co_return false; }

private:
    RecorderScript& m_script;
};

/// What the fake open-file dialog answers, and how often it was opened.
struct DialogScript {
    int opens = 0;
    std::optional<PickedFile> file; ///< none = dismissed
    QString failure;                ///< reading throws this when set
    Gate gate;                      ///< the dialog stays open while closed
    QTemporaryDir folder;           ///< where chosen files are written

    /// Answers the next pick with a file named @p name that holds @p content.
    void choose(const QString& name, const QByteArray& content) {
        const QString path = folder.filePath(QStringLiteral("chosen-%1").arg(++m_chosen));
        QFile written(path);
        if (!written.open(QIODevice::WriteOnly) || written.write(content) != content.size()) {
            throw std::runtime_error("the fake dialog could not write its file");
        }
        file = PickedFile{name, path, content.size()};
    }

private:
    int m_chosen = 0;
};

class FakeDialog final : public OpenFileDialog {
public:
    explicit FakeDialog(DialogScript& script)
        : m_script(script) {}

    QCoro::Task<std::optional<PickedFile>> pickAudioFile(QObject*) override {
        ++m_script.opens;
        if (m_script.gate.closed) {
            co_await qCoro(&m_script.gate, &Gate::opened);
        }
        if (!m_script.failure.isEmpty()) {
            throw std::runtime_error(m_script.failure.toStdString());
        }
        co_return m_script.file;
    }

private:
    DialogScript& m_script;
};

/// Registry overrides: the client aimed at @p baseUrl, the fakes above, failed
/// recordings kept in @p keptDirectory.
inline ServiceRegistry::Overrides workbenchOverrides(const QString& baseUrl, RecorderScript& recorder,
                                                     DialogScript& dialog, const QString& keptDirectory) {
    ServiceRegistry::Overrides overrides;
    overrides.apiClient = [baseUrl] {
        return std::make_unique<ApiClient>(baseUrl);
    };
    overrides.audioRecorder = [&recorder] {
        return std::make_unique<AudioRecorderService>(std::make_unique<FakeRecorder>(recorder),
                                                      std::make_unique<FakePermission>(recorder),
                                                      [&recorder] { return recorder.now; });
    };
    overrides.openFileDialog = [&dialog] {
        return std::make_unique<FakeDialog>(dialog);
    };
    overrides.keptRecordings = [keptDirectory] {
        return std::make_unique<KeptRecordings>(keptDirectory);
    };
    return overrides;
}
