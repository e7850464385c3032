#pragma once

#include "app/page_state.h"
#include "platform/audio_inputs.h"
#include "platform/input_level_monitor.h"
#include "services/ime_native_side.h"
#include "services/input_level_meter.h"

#include <QCoroTask>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

struct MicrophoneChoice;

/// The settings screen's state: the backend address (edited, checked, tested,
/// saved or reset to the default; a saved address is used at once by every
/// screen) and the microphone (chosen by the device's stable name, with a
/// live level while the screen is open; the microphone closes with it) and
/// push-to-talk: the key (the input-method side's while one runs, else the
/// app's own), held or pressed twice, with or without sounds; where no
/// input method runs, whether the app takes its own key.
class SettingsPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// The address every screen uses now, and where it came from.
    Q_PROPERTY(QString addressInUse READ addressInUse NOTIFY changed)
    Q_PROPERTY(QString addressSource READ addressSource NOTIFY changed)
    /// Set when the environment decides the address for this run; then a
    /// saved address only takes over in a run without it.
    Q_PROPERTY(QString environmentNote READ environmentNote NOTIFY changed)
    /// The address being edited, and why it cannot be used (empty when it can).
    Q_PROPERTY(QString draft READ draft NOTIFY changed)
    Q_PROPERTY(QString draftProblem READ draftProblem NOTIFY changed)
    /// The draft is valid and differs from what is saved.
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    /// The user allowed a backend on another machine over plain http.
    Q_PROPERTY(bool unencryptedAllowed READ unencryptedAllowed NOTIFY changed)
    /// A saved address exists, so "恢复默认" has something to undo.
    Q_PROPERTY(bool canRestoreDefault READ canRestoreDefault NOTIFY changed)
    /// A connection test is under way; its outcome, and whether it succeeded.
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(QString testResult READ testResult NOTIFY changed)
    Q_PROPERTY(bool testSucceeded READ testSucceeded NOTIFY changed)

    /// The microphones to choose from, as {name}: "跟随系统默认" first, then
    /// the sound server's input devices by their human names.
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY changed)
    /// The row of microphones in use: the chosen device, or 0 (the default)
    /// when none is chosen or the chosen one is gone.
    Q_PROPERTY(int microphoneIndex READ microphoneIndex NOTIFY changed)
    /// One line when the chosen microphone is gone; empty otherwise.
    Q_PROPERTY(QString microphoneNotice READ microphoneNotice NOTIFY changed)
    /// What the microphone in use hears, live while the screen is open.
    Q_PROPERTY(InputLevelMeter* inputLevel READ inputLevel CONSTANT)

    /// The input-method module runs and has said which key it listens to, so
    /// another can be chosen (a native side that cannot say cannot change it).
    Q_PROPERTY(bool pushToTalkShown READ pushToTalkShown NOTIFY changed)
    /// The keys to choose from, by their labels.
    Q_PROPERTY(QStringList pushToTalkKeys READ pushToTalkKeys CONSTANT)
    /// The row of the key in use (the module's, else the app's), or -1 when
    /// it is none of them.
    Q_PROPERTY(int pushToTalkKeyIndex READ pushToTalkKeyIndex NOTIFY changed)
    /// What the key in use is called ("右 Ctrl"), and how to dictate with it.
    Q_PROPERTY(QString pushToTalkKeyLabel READ pushToTalkKeyLabel NOTIFY changed)
    Q_PROPERTY(QString pushToTalkAction READ pushToTalkAction NOTIFY changed)
    /// Names the module's key when it is none of the rows; empty otherwise.
    Q_PROPERTY(QString pushToTalkNote READ pushToTalkNote NOTIFY changed)
    /// A press starts a recording and the next press ends it (else: hold).
    Q_PROPERTY(bool pushToTalkToggles READ pushToTalkToggles NOTIFY changed)
    /// Short sounds say that the microphone opened and closed.
    Q_PROPERTY(bool pushToTalkSounds READ pushToTalkSounds NOTIFY changed)

    /// No input-method side runs and the desktop lets the app watch a key of
    /// its own: the choice below is offered.
    Q_PROPERTY(bool ownKeyShown READ ownKeyShown NOTIFY changed)
    /// The user turned the app's own key on.
    Q_PROPERTY(bool ownKeyOn READ ownKeyOn NOTIFY changed)
    /// Why a key turned on does not work now; empty otherwise.
    Q_PROPERTY(QString ownKeyNote READ ownKeyNote NOTIFY changed)

public:
    explicit SettingsPageState(QObject* parent = nullptr);

    [[nodiscard]] QString addressInUse() const;
    [[nodiscard]] QString addressSource() const;
    [[nodiscard]] QString environmentNote() const;
    [[nodiscard]] QString draft() const { return m_draft; }
    [[nodiscard]] QString draftProblem() const;
    [[nodiscard]] bool canSave() const;
    [[nodiscard]] bool canRestoreDefault() const;
    [[nodiscard]] bool unencryptedAllowed() const;
    [[nodiscard]] bool testing() const { return m_testing; }
    [[nodiscard]] QString testResult() const { return m_testResult; }
    [[nodiscard]] bool testSucceeded() const { return m_testSucceeded; }
    [[nodiscard]] QVariantList microphones() const;
    [[nodiscard]] int microphoneIndex() const;
    [[nodiscard]] QString microphoneNotice() const;
    [[nodiscard]] InputLevelMeter* inputLevel() const { return m_inputLevel; }
    [[nodiscard]] bool pushToTalkShown() const {
        return m_nativeSide.present() && !m_nativeSide.pushToTalkKey().isEmpty();
    }
    [[nodiscard]] QStringList pushToTalkKeys() const;
    [[nodiscard]] int pushToTalkKeyIndex() const;
    [[nodiscard]] QString pushToTalkKeyLabel() const;
    [[nodiscard]] QString pushToTalkAction() const;
    [[nodiscard]] QString pushToTalkNote() const;
    [[nodiscard]] bool pushToTalkToggles() const;
    [[nodiscard]] bool pushToTalkSounds() const;
    [[nodiscard]] bool ownKeyShown() const;
    [[nodiscard]] bool ownKeyOn() const;
    [[nodiscard]] QString ownKeyNote() const;

    /// The user edited the address field; surrounding blanks do not count.
    Q_INVOKABLE void setDraft(const QString& text);
    /// Asks the draft address's /health, without saving anything.
    Q_INVOKABLE void testConnection();
    /// Saves the draft; every screen uses it from its next call on.
    Q_INVOKABLE void save();
    /// Forgets the saved address: the compiled-in default is used again.
    Q_INVOKABLE void restoreDefault();
    /// Allows or forbids plain http to another machine, at once: a saved or
    /// environment address that needs it is used, or passed over, from now on.
    Q_INVOKABLE void setUnencryptedAllowed(bool allowed);
    /// Records from row @p index of microphones() from the next recording on.
    Q_INVOKABLE void chooseMicrophone(int index);
    /// Makes row @p index of pushToTalkKeys() the push-to-talk key, at once:
    /// the module's, the app's own and the one the app gives a native side
    /// without a key of its own. A key the module refuses, or (for the app's
    /// own key) one the desktop holds, changes nothing and says why.
    Q_INVOKABLE void choosePushToTalkKey(int index);
    Q_INVOKABLE void setPushToTalkToggles(bool toggles);
    Q_INVOKABLE void setPushToTalkSounds(bool on);
    /// Turns the app's own key on or off, at once.
    Q_INVOKABLE void setOwnKeyOn(bool on);

    /// Starts from the address in use and follows later changes of it; lists
    /// the microphones and starts listening to the one in use.
    void componentComplete() override;

Q_SIGNALS:
    void changed();
    /// A short text for the screen's transient message.
    void message(const QString& text);

private:
    QCoro::Task<> runTest(QString url);
    QCoro::Task<> store(std::optional<QString> url, QString done);
    /// Waits for @p saving, a setting's write, and says so when it failed
    /// (the value is in effect for this run anyway).
    QCoro::Task<> storeSetting(QCoro::Task<> saving);
    QCoro::Task<> changeKey(QString name, QString label);
    /// The key in use: the module's while it says one, else the app's.
    [[nodiscard]] QString pushToTalkKey() const;
    /// The device list changed, or the choice did: list again, listen again.
    void microphonesChanged();
    /// The chosen device, when it is among the inputs now present.
    [[nodiscard]] bool chosenMicrophonePresent() const;

    QString m_draft;
    bool m_testing = false;
    QString m_testResult;
    bool m_testSucceeded = false;

    Platform::AudioInputs m_inputs;
    Platform::InputLevelMonitor m_monitor;
    InputLevelMeter* m_inputLevel = new InputLevelMeter(this);

    ImeNativeSide m_nativeSide;
    /// A change of the key is under way: further choices wait for its end.
    bool m_changingKey = false;
};
