#include "bootstrap.h"

#include <QtQml/QJSEngine>

namespace vl::core {

Bootstrap *Bootstrap::instance()
{
    static auto *bootstrap = new Bootstrap;
    return bootstrap;
}

Bootstrap *Bootstrap::create(QQmlEngine *, QJSEngine *)
{
    auto *bootstrap = instance();
    QJSEngine::setObjectOwnership(bootstrap, QJSEngine::CppOwnership);
    return bootstrap;
}

Bootstrap::Bootstrap(QObject *parent)
    : QObject(parent)
{
}

Bootstrap::Screen Bootstrap::screenFor(const QString &status, bool updateBlocks)
{
    const bool notEstablished = status == QLatin1String("unauthenticated") || status == QLatin1String("error")
        || status == QLatin1String("authenticating");
    if (updateBlocks && notEstablished)
        return Screen::UpdateRequired;
    if (status == QLatin1String("authenticated"))
        return Screen::Organisation;
    if (notEstablished)
        return Screen::SignIn;
    return Screen::Loading;
}

void Bootstrap::start()
{
    if (m_started)
        return;
    m_started = true;
    // Start-up order: settings rows, the server-state cache, the update controller, then the
    // session service, which decides the first screen. Until the session service exists the
    // page goes straight to sign-in.
    setSessionStatus(QStringLiteral("unauthenticated"));
}

void Bootstrap::setSessionStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT sessionStatusChanged();
    update();
}

void Bootstrap::setUpdateBlocks(bool blocks)
{
    if (m_updateBlocks == blocks)
        return;
    m_updateBlocks = blocks;
    update();
}

void Bootstrap::update()
{
    const Screen next = screenFor(m_status, m_updateBlocks);
    if (next == m_screen)
        return;
    m_screen = next;
    Q_EMIT screenChanged();
}

} // namespace vl::core
