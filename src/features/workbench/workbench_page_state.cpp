/*
 * Drives the workbench screen: recording from the microphone, importing an audio file, and
 * uploading either one and polling its processing until results arrive. Recording, stopping and
 * processing progress go through the RecordingSession m_session. uploadAndWait() writes each poll
 * into apply(), because this class is both its sink and its owner. A failed run keeps its audio
 * through the kept recordings service, so reupload() can send it again, and a run with results is
 * saved to history. Each coroutine checks a QPointer to itself after its awaits, since the screen
 * may close in the meantime.
 */
#include "features/workbench/workbench_page_state.h"

#include "app/service_registry.h"
#include "dictionary/personal_dictionary.h"
#include "platform/audio_file_reading.h"
#include "platform/open_file_dialog.h"
#include "services/api_errors.h"
#include "services/audio_file_io.h"
#include "services/audio_recorder_service.h"
#include "services/history_provider.h"
#include "services/kept_recordings.h"
#include "services/local_store.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

namespace {

/// Workbench recordings may run for half an hour.
constexpr qint64 kMaxRecordingMs = 30 * 60 * 1000;

// The kind under which a failed run's audio is kept.
const QString kKeptKind = QStringLiteral("workbench");

// A refused microphone permission shows its own message. Any other std::exception gets a fixed
// prefix and its what(), and anything else is described by describeApiError().
QString startFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AudioPermissionException& refused) {
        return refused.message();
    } catch (const std::exception& other) {
        return QStringLiteral("启动录音失败：") + QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("启动录音失败：") + describeApiError(failure);
    }
}

} // namespace

WorkbenchPageState::WorkbenchPageState(QObject* parent)
    : PageState(parent) {
    // Precise: a coarse timer may fire early and show the previous second for another second.
    _tickTimer->setObjectName(QStringLiteral("tickTimer"));
    _tickTimer->setTimerType(Qt::PreciseTimer);
    // The session's phase and progress changes are announced again as this object's changed.
    connect(m_session, &RecordingSession::phaseChanged, this, &WorkbenchPageState::changed);
    connect(m_session, &RecordingSession::progressChanged, this, &WorkbenchPageState::changed);
    connect(_tickTimer, &QTimer::timeout, this, [this] {
        if (recording()) {
            Q_EMIT changed(); // _elapsed is read anew from the clock
        }
    });
    // A discarded recording that the error offers is no longer offered.
    connect(&m_pending, &PendingRecordings::discarded, this, [this](const QString& id) {
        // Only the recording that the error currently offers is dropped; discards of other ids
        // leave it.
        if (m_failedRecording && m_failedRecording->id == id) {
            m_failedRecording.reset();
            Q_EMIT changed();
        }
    });
}

WorkbenchPageState::~WorkbenchPageState() {
    // The recording session cancels a recording still running.
    _tickTimer->stop();
}

// Counts whole seconds since recording started; shows "00:00" before a start or once recording has
// ended.
QString WorkbenchPageState::_elapsed() const {
    if (!_recStartedAt || !recording()) {
        return QStringLiteral("00:00");
    }
    return formatElapsed(_recStartedAt->secsTo(QDateTime::currentDateTime()));
}

// Minutes are not capped at 60: 125 s gives "02:05" and 3700 s gives "61:40".
QString WorkbenchPageState::formatElapsed(qint64 seconds) {
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void WorkbenchPageState::copy(const QString& label, const QString& text) {
    // Whitespace-only text is not copied, and no copied signal follows.
    if (text.trimmed().isEmpty()) {
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    Q_EMIT copied(QStringLiteral("已复制") + label);
}

void WorkbenchPageState::componentComplete() {
    // Loads the kept recordings once QML has set the object up.
    refreshPending();
}

// Forgets the previous run's results and the recording its error offered. _status and
// _importedName are left as they are: callers set the status, and a recording after an import
// keeps the file's name as its title.
void WorkbenchPageState::clearRun() {
    m_failedRecording.reset();
    _error.reset();
    _transcript.clear();
    m_recognizedTranscript.clear();
    _summary.clear();
    _segments.clear();
    _sessionId.reset();
    m_runName.clear();
}

std::optional<TranscriptDocument> WorkbenchPageState::finishedRun() const {
    // None while recording or processing, or when the transcript is blank.
    if (recording() || busy() || _transcript.trimmed().isEmpty()) {
        return std::nullopt;
    }
    // An import is titled by its file name without the last ending ("a.b.mp3" gives "a.b"). A
    // recording is titled by the current time when this is asked, not by its start.
    const QString title = _importedName.isEmpty()
                              ? QStringLiteral("录音 ") +
                                    QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                              : QFileInfo(_importedName).completeBaseName();
    return TranscriptDocument{title, _summary, _transcript, _segments};
}

QCoro::Task<> WorkbenchPageState::_startRec() {
    // Only starts from idle; a second press while asking or running does nothing.
    if (!idle()) {
        co_return;
    }
    clearRun();
    _status = QStringLiteral("正在请求麦克风…");
    m_awaitingUser = true;
    Q_EMIT changed();

    std::optional<RecordingSession::Start> started;
    try {
        started = co_await m_session->start(registry());
    } catch (...) {
        _error = startFailureText(std::current_exception());
        _status = QStringLiteral("无法录音");
    }
    if (started == RecordingSession::Start::Gone) {
        co_return; // closed while the microphone was being asked for
    }
    m_awaitingUser = false;
    // recording() holds only when the session really started; only then do the clock, the run's
    // name and the input level start.
    if (recording()) {
        _recStartedAt = QDateTime::currentDateTime();
        m_runName = QStringLiteral("录音 ") + _recStartedAt->toString(QStringLiteral("HH:mm"));
        _status = QStringLiteral("录音进行中…");
        m_inputLevel->start(m_session->peakLevel());
    }
    Q_EMIT changed();
    // Starts the one-second tick when recording and leaves it stopped otherwise.
    _ensureTick();
}

void WorkbenchPageState::beginRun(const QString& status, double progress) {
    _status = status;
    m_session->beginProcessing(progress);
}

void WorkbenchPageState::_ensureTick() {
    _tickTimer->stop();
    if (recording()) {
        _tickTimer->start(1000);
    }
}

QCoro::Task<> WorkbenchPageState::_stopRecAndProcess() {
    if (!recording()) {
        co_return;
    }
    // The tick and the level meter end before the session stops.
    _tickTimer->stop();
    m_inputLevel->stop();
    _error.reset();
    m_failedRecording.reset();
    const QPointer<WorkbenchPageState> self(this);
    std::exception_ptr failure;
    try {
        // Busy from here: the session stops the recorder.
        _status = QStringLiteral("正在保存录音…");
        // Passes the half-hour limit, and the progress to show while the audio is saved.
        AudioCapture capture = co_await m_session->stop(kMaxRecordingMs, RunProgress::kPreparing);
        if (!self) {
            co_return;
        }
        // There is no kept copy yet, so a failure keeps this capture as a new recording.
        co_await uploadRecording(std::move(capture), std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // Runs even without a failure: finish() ends the processing phase, and showFailure()
        // always emits changed.
        m_session->finish();
        showFailure(failure);
    }
}

// A capture failure shows its own message; anything else is described by describeApiError(). With
// no failure, only changed is emitted.
void WorkbenchPageState::showFailure(const std::exception_ptr& failure) {
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const AudioCaptureException& unusable) {
            _error = unusable.message();
            _status = QStringLiteral("录音失败");
        } catch (...) {
            _error = describeApiError(failure);
            _status = QStringLiteral("失败");
        }
    }
    Q_EMIT changed();
}

QCoro::Task<> WorkbenchPageState::uploadRecording(AudioCapture capture, std::optional<KeptRecording> kept) {
    const QPointer<WorkbenchPageState> self(this);
    // Both pointers are checked after the upload; if either is gone, no audio is kept or
    // discarded.
    const QPointer<ServiceRegistry> services(&registry());
    // Named first: g++ 12 destroys a braced temporary inside a co_await twice.
    UploadAudio audio{.path = capture.path(),
                      .durationMs = capture.durationMs,
                      .mimeType = capture.mimeType,
                      .source = QStringLiteral("microphone")};
    std::optional<RunEnd> end; // none when the run failed
    std::exception_ptr failure;
    try {
        end = co_await _uploadAndWait(std::move(audio));
    } catch (...) {
        failure = std::current_exception();
    }
    // An abandoned or closed run neither discards nor keeps audio, but its failure still reaches
    // the caller.
    if (!self || !services || end == RunEnd::Abandoned) {
        // Closed on purpose while the run went on: what is kept stays kept.
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    KeptRecordings& recordings = services->keptRecordingsProvider();
    // On success, a kept recording that was sent again is no longer needed.
    if (end == RunEnd::Results) {
        if (kept) {
            co_await recordings.discard(kept->id);
        }
    } else {
        // A failed run (upload, poll, backend failure or time-out) keeps its audio.
        std::optional<KeptRecording> stored =
            co_await keepAfterFailure(recordings, kKeptKind, std::move(capture), kept, failure);
        // Stored only if the screen survived keeping the audio; the error then offers this
        // recording for reupload().
        if (self) {
            m_failedRecording = std::move(stored);
        }
    }
    if (self) {
        refreshPending();
    }
    // Rethrown after the bookkeeping, so the caller's showFailure() shows it.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void WorkbenchPageState::reupload(const QString& id) {
    if (!idle()) {
        return;
    }
    // Looks first in the pending list, and then at the recording offered by the last error, but
    // only when the list has no entry with that id.
    std::optional<KeptRecording> kept = m_pending.find(id);
    if (!kept && m_failedRecording && m_failedRecording->id == id) {
        kept = m_failedRecording;
    }
    if (kept) {
        _reupload(*kept);
    }
}

QCoro::Task<> WorkbenchPageState::_reupload(KeptRecording kept) {
    const QPointer<WorkbenchPageState> self(this);
    clearRun();
    // Starts like a new run, with progress at kPreparing while the kept audio is read.
    beginRun(QStringLiteral("正在读取录音…"), RunProgress::kPreparing);
    Q_EMIT changed();
    std::exception_ptr failure;
    try {
        AudioCapture capture = co_await registry().keptRecordingsProvider().read(kept.id);
        if (!self) {
            co_return;
        }
        // Passes kept, so success discards it and a failure hands it to keepAfterFailure().
        co_await uploadRecording(std::move(capture), kept);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        m_session->finish();
        showFailure(failure);
        // Refreshes again, which also covers a read failure that never reached uploadRecording().
        refreshPending();
    }
}

void WorkbenchPageState::discardRecording(const QString& id) {
    // Ignored while a run is processing.
    if (!busy()) {
        m_pending.discard(registry().keptRecordingsProvider(), id);
    }
}

QCoro::Task<> WorkbenchPageState::refreshPending() {
    co_await m_pending.refresh(registry().keptRecordingsProvider());
}

QCoro::Task<> WorkbenchPageState::_cancelRec() {
    // Once the session is busy, the stop is already under way and is not cancelled here.
    if (busy()) {
        co_return; // the recording is already on its way
    }
    _tickTimer->stop();
    m_inputLevel->stop();
    const QPointer<WorkbenchPageState> self(this);
    co_await m_session->cancel();
    if (!self) {
        co_return;
    }
    // Resets the start, so a later recording counts from its own start.
    _recStartedAt.reset();
    _status = QStringLiteral("已取消录音");
    Q_EMIT changed();
}

QCoro::Task<> WorkbenchPageState::_importFile() {
    if (!idle()) {
        co_return;
    }
    OpenFileDialog& dialog = registry().openFileDialogProvider();
    m_awaitingUser = true;
    Q_EMIT changed();

    const QPointer<WorkbenchPageState> self(this);
    try {
        // The dialog runs with m_awaitingUser set; if it throws, the catch sees that flag still
        // true.
        std::optional<PickedFile> file = co_await dialog.pickAudioFile(this);
        if (!self) {
            co_return;
        }
        m_awaitingUser = false;
        // A dismissed dialog leaves the previous run's results as they were.
        if (file) {
            clearRun();
        }
        // An empty file is rejected before any upload, and its run replaces the previous one.
        if (file && file->size == 0) {
            _error = emptyImportText();
            _status = QStringLiteral("导入失败");
        } else if (file) {
            _importedName = file->name;
            m_runName = file->name;
            UploadAudio audio{.path = file->path,
                              .mimeType = mimeTypeForFileName(file->name),
                              .source = QStringLiteral("imported_file"),
                              .title = file->name};
            // Compressed files within m_uploadLimit are uploaded as they are. Anything else is
            // re-encoded first, for example a WAV file or an MP3 over the limit.
            if (!isCompressedAudio(file->name) || file->size > m_uploadLimit) {
                std::optional<UploadAudio> transcoded = co_await transcodeImport(std::move(audio));
                if (!transcoded) {
                    co_return; // the screen closed
                }
                audio = std::move(*transcoded);
            }
            _status = QStringLiteral("正在上传 ") + file->name + QStringLiteral("…");
            // transcodeImport() has already begun processing; otherwise the run begins here at
            // kUploading.
            if (busy()) {
                m_session->setProgress(RunProgress::kUploading);
            } else {
                beginRun(_status, RunProgress::kUploading);
            }
            Q_EMIT changed();
            // The RunEnd is not needed here, because results, failure and time-out all arrive
            // through apply().
            co_await _uploadAndWait(std::move(audio));
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        // Still awaiting the user means the dialog itself threw, before clearRun() ran.
        if (m_awaitingUser) {
            clearRun(); // the chosen file could not be read: its run replaces the previous one
        }
        _error = describeApiError(std::current_exception());
        _status = QStringLiteral("导入失败");
    }
    if (self) {
        m_awaitingUser = false;
        // Ends a processing phase that began here, whether the upload succeeded or failed.
        if (busy()) {
            m_session->finish();
        }
        Q_EMIT changed();
    }
}

QCoro::Task<std::optional<UploadAudio>> WorkbenchPageState::transcodeImport(UploadAudio audio) {
    const QPointer<WorkbenchPageState> self(this);
    // Processing begins at 0, and showTranscoding() raises it toward kUploading as the encoder
    // reports its share.
    m_session->beginProcessing(0);
    showTranscoding(0);
    Q_EMIT changed();
    // In the private recordings folder, deleted once uploaded or on any failure.
    const QString path = co_await createTempAudioPath();
    // On success this is handed on in audio.temporary, and uploadAndWait() resets it once the
    // upload is over.
    auto temporary = std::make_shared<RecordingFile>(path, true);
    const std::optional<qint64> durationMs = co_await Platform::transcodeForUpload(
        audio.path, path, AudioRecorderService::recordConfig(), this,
        [this](double share) {
            // Reports that arrive after the run has ended are ignored.
            if (busy()) {
                showTranscoding(share);
                Q_EMIT changed();
            }
        },
        m_uploadLimit);
    // None when the screen closed or the transcode gave no duration.
    if (!self || !durationMs) {
        co_return std::nullopt;
    }
    audio.path = path;
    // The re-encoded file is always sent as audio/mp4, whatever the imported file was.
    audio.mimeType = QStringLiteral("audio/mp4");
    audio.durationMs = durationMs;
    audio.temporary = std::move(temporary);
    co_return audio;
}

void WorkbenchPageState::showTranscoding(double share) {
    // Re-encoding is the first stretch of the run's progress, before the
    // upload: one percentage on the card, the status says what is going on.
    _status = QStringLiteral("正在转换 %1…").arg(_importedName);
    // Example: halfway through, 0.5 × kUploading gives 0.125.
    m_session->setProgress(share * RunProgress::kUploading);
}

QCoro::Task<RunEnd> WorkbenchPageState::_uploadAndWait(UploadAudio audio) {
    // A recording made after an import on this screen carries that file's name.
    if (audio.title.isEmpty()) {
        audio.title = _importedName;
    }
    // The glossary is read again for each run, so dictionary edits apply to the next upload.
    audio.glossary = registry().personalDictionaryProvider().glossary();
    const QPointer<WorkbenchPageState> self(this);
    // This object is both owner and sink: if it is destroyed, the run ends as Abandoned without
    // writing.
    const RunEnd end =
        co_await uploadAndWait(registry().apiClientProvider(), std::move(audio), m_timing, this, *this);
    // Only a run with results is saved; Failed and TimedOut runs are not.
    if (self && end == RunEnd::Results) {
        co_await saveResults();
    }
    co_return end;
}

QCoro::Task<> WorkbenchPageState::saveResults() {
    if (_transcript.trimmed().isEmpty() && _summary.trimmed().isEmpty()) {
        co_return;
    }
    // Taken before the await, because the registry may go away during the save.
    const QPointer<ServiceRegistry> services(&registry());
    const QPointer<WorkbenchPageState> self(this);
    LocalStore& store = services->localStoreProvider();
    // The history item's result is the summary, or the transcript when the summary is blank.
    const QString result = _summary.trimmed().isEmpty() ? _transcript : _summary;
    try {
        co_await store.saveHistoryItem(
            store.createLocalHistory(QStringLiteral("recording"), _transcript, result));
    } catch (const std::exception& error) {
        // The results stay on screen; only keeping them failed.
        if (self) {
            // Replaces any error the run set, such as a partial summary failure.
            _error = QStringLiteral("未能保存到历史记录：") + QString::fromUtf8(error.what());
            Q_EMIT changed();
        }
        co_return;
    }
    // Saved even when the screen closed meanwhile; the list reloads all the same.
    if (services) {
        services->historyProvider().invalidate();
    }
}

// Each field that is set overwrites its member and unset fields keep theirs; one changed follows
// the whole update.
void WorkbenchPageState::apply(const SessionUpdate& update) {
    if (update.status) {
        _status = *update.status;
    }
    if (update.sessionId) {
        _sessionId = update.sessionId;
    }
    // Compares against the raw recognized text, not the corrected one, so a repeated poll answer
    // is not corrected again.
    if (update.transcript && *update.transcript != m_recognizedTranscript) {
        // The personal dictionary's terms, once per new text (each poll repeats it).
        m_recognizedTranscript = *update.transcript;
        _transcript = registry().personalDictionaryProvider().apply(m_recognizedTranscript).text;
    }
    if (update.summary) {
        _summary = *update.summary;
    }
    if (update.segments) {
        _segments = *update.segments;
    }
    // Ignored once the session is no longer busy.
    if (update.progress && busy()) {
        m_session->setProgress(*update.progress);
    }
    // An update that decides the error replaces it, and a missing error clears it.
    if (update.setsError) {
        _error = update.error;
    }
    Q_EMIT changed();
}
