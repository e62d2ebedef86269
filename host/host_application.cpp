#include "host_application.h"

#include "app_config.h"
#include "bootstrap.h"
#include "desktop_host.h"
#include "host_logging.h"
#include "log.h"
#include "main_window.h"
#include "os_shell.h"
#include "platform_services.h"
#include "single_instance.h"
#include "theme_controller.h"
#include "tray.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtQml/QQmlEngine>
#include <QtWidgets/QApplication>

#include <cstdio>

namespace vl::host {

Q_LOGGING_CATEGORY(lcHost, "velmora_desktop_lib")

namespace {
constexpr auto kRootComponent = "qrc:/Velmora/App/qml/Main.qml";

bool paletteIsDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}
} // namespace

HostPaths HostPaths::standard()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return HostPaths{data, QDir(data).absoluteFilePath(QStringLiteral("logs"))};
}

HostApplication::HostApplication(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
}

HostApplication::~HostApplication()
{
    m_platform.reset();
    m_bridge.reset();
    m_tray.reset();
    m_window.reset();
    m_engine.reset();
}

void HostApplication::start()
{
    followSystemTheme();
    m_engine = std::make_unique<QQmlEngine>();
    // The QML modules are compiled in; Qt 6.4 does not look in the resource root by itself.
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    m_window = std::make_unique<MainWindow>(m_engine.get());
    m_window->load(QUrl(QString::fromLatin1(kRootComponent)));
    setupHook();
    m_bridge = std::make_unique<DesktopHost>(*this, OsShell::system());
    m_platform = std::make_unique<core::PlatformServices>(*m_bridge);
    core::Bootstrap::instance()->start();
}

void HostApplication::setupHook()
{
    if (m_options.tray) {
        m_tray = std::make_unique<Tray>(QIcon(QStringLiteral(":/Velmora/App/icons/velmora.svg")));
        connect(m_tray.get(), &Tray::reopenRequested, this, &HostApplication::reopen);
        connect(m_tray.get(), &Tray::quitRequested, this, [] { QCoreApplication::exit(0); });
    }
}

void HostApplication::followSystemTheme()
{
    auto *theme = core::ThemeController::instance();
    theme->setSystemDark(paletteIsDark(QGuiApplication::palette()));
    // Qt 6.4 has no colour-scheme signal; the platform theme updates the palette when the system
    // switches between light and dark.
    qGuiApp->installEventFilter(this);
}

bool HostApplication::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        core::ThemeController::instance()->setSystemDark(paletteIsDark(QGuiApplication::palette()));
    return QObject::eventFilter(watched, event);
}

void HostApplication::bringToFront()
{
    if (m_window)
        m_window->bringToFront();
}

void HostApplication::reopen()
{
    bringToFront();
    Q_EMIT appReopened();
}

void HostApplication::handleSecondLaunch(const QStringList &arguments)
{
    // The arguments may carry sign-in codes: only their number is logged.
    qCInfo(lcHost) << "second launch handed over" << qMax(0, int(arguments.size()) - 1) << "argument(s)";
    Q_EMIT secondLaunchArguments(arguments);
    bringToFront();
}

int run(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QString::fromLatin1(config::kIdentifier));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(config::kVersion));
    QCoreApplication::setOrganizationName(QString());
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(config::kProductName));

    const HostPaths paths = HostPaths::standard();

    // Single instance comes first: a second process hands over its command line and exits
    // before it creates a window or a tray icon.
    SingleInstance instance(paths.data);
    if (!instance.tryLock()) {
        QCoreApplication probe(argc, argv);
        switch (instance.handOver(probe.arguments())) {
        case SingleInstance::HandOver::Delivered:
            return 0;
        case SingleInstance::HandOver::Failed:
            std::fputs("Velmora is already running but did not answer. Close it and try again.\n", stderr);
            return 1;
        case SingleInstance::HandOver::LockTaken:
            break; // the other instance exited: carry on as the primary
        }
    }

    Log::install(paths.logs);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!instance.listen())
        qCWarning(lcHost) << "later launches will not reach this instance";

    HostApplication host(HostApplication::Options{paths, true});
    QObject::connect(&instance, &SingleInstance::secondLaunch, &host, &HostApplication::handleSecondLaunch);
    host.start();
    qCInfo(lcHost) << "Velmora" << config::kVersion << "started";
    const int code = app.exec();
    const bool restart = host.bridge() && host.bridge()->restartRequested();
    Log::uninstall();
    if (restart) {
        // The new process finds the instance lock released (or being released) and carries on as
        // the primary instance.
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
    }
    return code;
}

} // namespace vl::host
