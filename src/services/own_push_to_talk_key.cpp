#include "services/own_push_to_talk_key.h"

#include "services/push_to_talk_keys.h"
#include "services/settings_store.h"

#include <QLoggingCategory>
#include <chrono>

namespace {

Q_LOGGING_CATEGORY(lcOwnKey, "pelkora.pushtotalk")

} // namespace

OwnPushToTalkKey::OwnPushToTalkKey(SettingsStore& settings, std::unique_ptr<GlobalKey> key, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_key(std::move(key))
    , m_hold(
          [this](pelkora::PushToTalkHold::Event event) {
              switch (event) {
              case pelkora::PushToTalkHold::Event::Pressed:
                  Q_EMIT pressed();
                  break;
              case pelkora::PushToTalkHold::Event::Released:
                  Q_EMIT released();
                  break;
              case pelkora::PushToTalkHold::Event::Dropped:
                  Q_EMIT dropped();
                  break;
              }
          },
          // The grab delivers every release: only the debounce needs a timer.
          [this](pelkora::PushToTalkHold::Timer timer, uint64_t delayUs, std::function<void()> action) {
              if (timer != pelkora::PushToTalkHold::Timer::Release) {
                  return;
              }
              m_debounce.stop();
              m_debounced = std::move(action);
              if (m_debounced) {
                  m_debounce.start(std::chrono::milliseconds(delayUs / 1000));
              }
          },
          // The key is the desktop's, not a field's: it never loses focus.
          [] { return true; },
          // Its state on the keyboard tells a release from auto-repeat at once.
          [this] { return m_key ? m_key->down() : std::nullopt; }) {
    m_debounce.setSingleShot(true);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        if (auto action = std::exchange(m_debounced, {})) {
            action();
        }
    });
    if (m_key) {
        connect(m_key.get(), &GlobalKey::pressed, this, [this] { m_hold.pressed(); });
        connect(m_key.get(), &GlobalKey::released, this, [this] { m_hold.released(); });
        connect(m_key.get(), &GlobalKey::otherKeyPressed, this, [this] {
            if (m_hold.otherKeyPressed()) {
                m_key->letThrough();
                // The key's release goes to the focused window now, not to us.
                m_hold.released();
            }
        });
    }
    connect(&m_nativeSide, &ImeNativeSide::presentChanged, this, &OwnPushToTalkKey::update);
    connect(&m_nativeSide, &ImeNativeSide::pushToTalkKeyChanged, this, &OwnPushToTalkKey::offerKey);
    connect(&m_settings, &SettingsStore::ownPushToTalkKeyChanged, this, &OwnPushToTalkKey::update);
    // A key chosen later is given to the native side by the settings
    // screen, which hears whether it was taken.
    connect(&m_settings, &SettingsStore::pushToTalkKeyChanged, this, &OwnPushToTalkKey::update);
    update();
}

QString OwnPushToTalkKey::keyName() const {
    return m_settings.pushToTalkKey();
}

QString OwnPushToTalkKey::tryKey(const QString& name) {
    if (!active() || name == m_grabbed) {
        return {};
    }
    const QString previous = std::exchange(m_grabbed, QString());
    // A hold under way is of the old key: its release would go unseen.
    m_hold.end();
    if (m_key->grab(name)) {
        m_grabbed = name;
        return {};
    }
    if (m_key->grab(previous)) {
        m_grabbed = previous;
    } else {
        // Taken by another application meanwhile: no key works now.
        Q_EMIT activeChanged();
    }
    return PushToTalkKeys::labelOf(name) + QStringLiteral(" 已被桌面或其他应用占用，按键未改");
}

void OwnPushToTalkKey::update() {
    const QString wanted =
        m_key && m_settings.ownPushToTalkKey() && !m_nativeSide.present() ? keyName() : QString();
    if (wanted == m_grabbed) {
        return;
    }
    const bool wasActive = active();
    if (wasActive) {
        m_key->ungrab();
        // Its release will never be seen now.
        m_hold.end();
        m_grabbed.clear();
    }
    if (!wanted.isEmpty()) {
        if (m_key->grab(wanted)) {
            m_grabbed = wanted;
        } else {
            qCWarning(lcOwnKey) << "the push-to-talk key" << wanted << "could not be taken";
        }
    }
    if (active() != wasActive) {
        Q_EMIT activeChanged();
    }
}

void OwnPushToTalkKey::offerKey() {
    if (m_nativeSide.wantsAppKey() && m_nativeSide.pushToTalkKey() != keyName()) {
        m_nativeSide.offerPushToTalkKey(keyName());
    }
}
