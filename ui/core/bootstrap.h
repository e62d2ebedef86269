#pragma once

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vl::core {

// The UI layer's start-up and its root switch: which top-level screen is shown for the session's
// status. The session service plugs in here; until it reports, the root shows "Loading…".
class Bootstrap : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString sessionStatus READ sessionStatus NOTIFY sessionStatusChanged)
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(bool updateBlocks READ updateBlocks NOTIFY screenChanged)

public:
    enum class Screen { Loading, UpdateRequired, SignIn, Organisation };
    Q_ENUM(Screen)

    static Bootstrap *instance();
    static Bootstrap *create(QQmlEngine *, QJSEngine *);

    // Session statuses: "initializing", "unauthenticated", "authenticating", "authenticated", "error".
    static Screen screenFor(const QString &sessionStatus, bool updateBlocks);

    QString sessionStatus() const { return m_status; }
    void setSessionStatus(const QString &status);
    bool updateBlocks() const { return m_updateBlocks; }
    void setUpdateBlocks(bool blocks);
    Screen screen() const { return m_screen; }

    // Runs the page start-up in its order. Called once by the host when the window exists.
    void start();
    bool started() const { return m_started; }

Q_SIGNALS:
    void sessionStatusChanged();
    void screenChanged();

private:
    explicit Bootstrap(QObject *parent = nullptr);
    void update();

    QString m_status = QStringLiteral("initializing");
    bool m_updateBlocks = false;
    bool m_started = false;
    Screen m_screen = Screen::Loading;
};

} // namespace vl::core
