#pragma once

#include "app/page_state.h"
#include "features/local_models/entry_list_model.h"
#include "models/json_members.h"

#include <QCoroTask>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

/// The offline recognition models screen (设置 → 离线识别模型): one card per
/// model of the backend's catalogue with its state (未安装, 下载中, 已暂停,
/// 校验中, 已安装, 使用中), its size, and what can be done with it; the
/// mirror choice; and what recognises now. The backend does the downloads;
/// this state asks it again every second while one runs.
class LocalModelsPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// The cards, each {name, title, languages, sizeText, state, stateText,
    /// progress (0..1), progressText, rateText, timeLeftText, errorText,
    /// canDownload, downloadText, canPause, canCancel, canUse, canRemove,
    /// removeQuestion}.
    Q_PROPERTY(QVariantList models READ models NOTIFY changed)
    /// The same cards as rows under the role "entry", for the Repeater.
    Q_PROPERTY(QAbstractItemModel* cardList READ cardList CONSTANT)
    /// The mirrors as {id, label}, "自动" first, and the row of the choice.
    Q_PROPERTY(QVariantList mirrors READ mirrors NOTIFY changed)
    Q_PROPERTY(QAbstractItemModel* mirrorList READ mirrorList CONSTANT)
    Q_PROPERTY(int mirrorIndex READ mirrorIndex NOTIFY changed)
    /// What recognises now: "离线识别：SenseVoice Small" or the simulated line.
    Q_PROPERTY(QString recognizerText READ recognizerText NOTIFY changed)
    /// Recognition is simulated (no model in use, nothing else configured).
    Q_PROPERTY(bool simulated READ simulated NOTIFY changed)
    /// The first list is being asked for.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    /// Why the list cannot be shown (the backend cannot be reached); empty otherwise.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    explicit LocalModelsPageState(QObject* parent = nullptr);

    [[nodiscard]] QVariantList models() const { return m_list.models; }
    [[nodiscard]] QVariantList mirrors() const { return m_list.mirrors; }
    [[nodiscard]] QAbstractItemModel* cardList() { return &m_cards; }
    [[nodiscard]] QAbstractItemModel* mirrorList() { return &m_mirrorRows; }
    [[nodiscard]] int mirrorIndex() const { return m_list.mirrorIndex; }
    [[nodiscard]] QString recognizerText() const { return m_list.recognizerText; }
    [[nodiscard]] bool simulated() const { return m_list.simulated; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] QString errorText() const { return m_errorText; }

    Q_INVOKABLE void refresh();
    /// Starts (or continues) the download of the model @p name.
    Q_INVOKABLE void download(const QString& name);
    Q_INVOKABLE void pause(const QString& name);
    Q_INVOKABLE void cancel(const QString& name);
    /// Removes the model; the page asks first with the card's removeQuestion.
    Q_INVOKABLE void remove(const QString& name);
    Q_INVOKABLE void use(const QString& name);
    /// Chooses the mirror of row @p index for this and later downloads.
    Q_INVOKABLE void chooseMirror(int index);

    void componentComplete() override;

    /// The card texts of one model of the backend's list (public for tests).
    static QVariantMap cardOf(const Json::Value& model);

Q_SIGNALS:
    void changed();
    /// A short text for the screen's transient message.
    void message(const QString& text);

private:
    enum class Action { List, Install, Pause, Cancel, Remove, Use, Mirror };
    /// What one answer of the backend shows.
    struct ModelList {
        QVariantList models;
        QVariantList mirrors;
        int mirrorIndex = 0;
        QString recognizerText;
        bool simulated = false;
        /// A download or check runs in the backend: the list is asked again.
        bool running = false;
    };
    QCoro::Task<> _run(Action action, QString argument);
    /// Throws ApiTypeException for members of the wrong type.
    static ModelList readList(const Json::Value& answer);

    ModelList m_list;
    EntryListModel m_cards;
    EntryListModel m_mirrorRows;
    bool m_loading = false;
    QString m_errorText;
    QTimer m_poll;
    /// Counts answers asked for: an older one never replaces a newer one.
    quint64 m_generation = 0;
    quint64 m_shown = 0;
};
