#pragma once

#include "speaker_test.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace vl::core {
class HostBridge;
} // namespace vl::core

namespace vl::shell {
class Navigation;
} // namespace vl::shell

namespace vl::calling {

// The "Ready for calls" screen: whether this computer can take calls (the microphone opens,
// notifications are allowed, the speaker plays). The checks run when the screen opens and every
// time the application becomes active again.
class ReadyCheckModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for the ready-for-calls screen")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString intro READ intro CONSTANT)
    // One map per row, top to bottom: key ("microphone", "notifications", "speaker"), title,
    // detail, stateText ("Ready" …, + " · Required"), ready, canAllow.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString playButtonText READ playButtonText NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(QString speakerMessage READ speakerMessage NOTIFY changed)

public:
    enum class State { NotChecked, Ready, NeedsSetup };

    ReadyCheckModel(core::HostBridge *host, shell::Navigation *navigation, QObject *parent = nullptr);
    ~ReadyCheckModel() override;

    QString title() const { return QStringLiteral("Ready for calls"); }
    QString intro() const { return QStringLiteral("What this computer needs to ring and connect a call."); }
    QVariantList rows() const;
    static QString stateText(State state, bool required);

    // Runs the checks again.
    Q_INVOKABLE void check();
    // The row's "Allow": opens the microphone once, or asks the host for notifications.
    Q_INVOKABLE void allow(const QString &key);
    Q_INVOKABLE void playTestSound() { m_speaker.play(); }
    QString playButtonText() const { return m_speaker.buttonText(); }
    bool playing() const { return m_speaker.isPlaying(); }
    QString speakerMessage() const { return m_speaker.message(); }
    // "Done": closes the screen.
    Q_INVOKABLE void done();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> askForNotifications();
    void setState(int row, State state);

    QPointer<core::HostBridge> m_host;
    QPointer<shell::Navigation> m_navigation;
    SpeakerTest m_speaker;
    // Microphone, notifications.
    std::array<State, 2> m_states{State::NotChecked, State::NotChecked};
};

} // namespace vl::calling
