#include "host_application.h"

#include "app_config.h"
#include "app_features.h"
#include "bootstrap.h"
#include "clock.h"
#include "deep_links.h"
#include "desktop_host.h"
#include "detach.h"
#include "exit_gate.h"
#include "host_logging.h"
#include "log.h"
#include "main_window.h"
#include "os_shell.h"
#include "platform/global_shortcut.h"
#include "platform/installer.h"
#include "platform/url_scheme.h"
#include "platform_services.h"
#include "single_instance.h"
#include "system_keychain.h"
#include "theme_controller.h"
#include "tray.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStandardPaths>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <cstdio>
#include <optional>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vl::host {

namespace {
constexpr auto kRootComponent = "qrc:/Velmora/App/qml/Main.qml";

bool paletteIsDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

#ifdef Q_OS_UNIX
// SIGTERM and SIGINT write one byte here; the event loop reads it. Nothing else may run inside
// the handler.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}
#endif
} // namespace

HostPaths HostPaths::standard()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return HostPaths{data, QDir(data).absoluteFilePath(QStringLiteral("logs"))};
}

HostApplication::HostApplication(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_deepLinks(std::make_unique<DeepLinks>(m_options.arguments))
{
    connect(m_deepLinks.get(), &DeepLinks::bringToFrontRequested, this, &HostApplication::bringToFront);
    connect(m_deepLinks.get(), &DeepLinks::reopenRequested, this, &HostApplication::reopen);
}

HostApplication::~HostApplication()
{
#ifdef Q_OS_UNIX
    if (m_signalNotifier) {
        // From here on a signal ends the process the default way.
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        m_signalNotifier.reset();
    }
#endif
    // The UI goes first, then the page's services, then the host facilities they use.
    m_tray.reset();
    m_window.reset();
    m_engine.reset();
    core::Bootstrap::instance()->reset();
    m_platform.reset();
    m_bridge.reset();
}

void HostApplication::start()
{
    followSystemTheme();
    registerAppFeatures();
    reportFeatureProblems();
    m_engine = std::make_unique<QQmlEngine>();
    // The QML modules are compiled in; Qt 6.4 does not look in the resource root by itself.
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    m_window = std::make_unique<MainWindow>(m_engine.get());
    m_window->load(QUrl(QString::fromLatin1(kRootComponent)));
    setupHook();
    m_bridge = std::make_unique<DesktopHost>(*this, OsShell::system());
    m_platform = std::make_unique<core::PlatformServices>(*m_bridge);
    if (!m_options.keychain)
        m_options.keychain = std::make_shared<SystemKeychain>(QString::fromLatin1(config::kIdentifier));
    auto *bootstrap = core::Bootstrap::instance();
    logSignedInFrames(bootstrap);
    bootstrap->start({*m_bridge, *m_platform, *m_options.keychain, base::Clock::system()});
}

void HostApplication::logSignedInFrames(core::Bootstrap *bootstrap)
{
    // One line each for the first frame of the signed-in screens: how long a start with a stored
    // session takes is read from them.
    auto organisationShown = std::make_shared<QMetaObject::Connection>();
    *organisationShown =
        connect(bootstrap, &core::Bootstrap::screenChanged, this, [this, bootstrap, organisationShown] {
            if (bootstrap->screen() != core::Bootstrap::Screen::Organisation)
                return;
            disconnect(*organisationShown);
            m_window->logNextFrame(QStringLiteral("organisation screen shown"));
        });
    auto readyShown = std::make_shared<QMetaObject::Connection>();
    *readyShown = connect(bootstrap, &core::Bootstrap::servicesChanged, this, [this, bootstrap, readyShown] {
        core::OrganisationStepModel *step = bootstrap->organisation();
        if (!step)
            return;
        disconnect(*readyShown);
        auto stageShown = std::make_shared<QMetaObject::Connection>();
        *stageShown = connect(step, &core::OrganisationStepModel::stageChanged, this, [this, step, stageShown] {
            if (step->stage() != core::OrganisationStepModel::Stage::Ready)
                return;
            disconnect(*stageShown);
            m_window->logNextFrame(QStringLiteral("organisation ready shown"));
        });
    });
}

void HostApplication::setupHook()
{
    // Present with any value, even empty, the variable keeps the scheme unregistered.
    if (!qEnvironmentVariableIsSet("VL_DESKTOP_NO_SCHEME")) {
        // An installed package is started through its launcher, which survives its updates.
        const QString launcher = qEnvironmentVariable("VELMORA_LAUNCHER");
        const QString program = !launcher.isEmpty() && QFileInfo(launcher).isExecutable()
                                  ? launcher
                                  : QCoreApplication::applicationFilePath();
        const QString error = platform::registerUrlScheme(QStringLiteral("velmora"), program);
        if (!error.isEmpty())
            qCWarning(lcHost).noquote() << "deep-link: could not register velmora:" << error;
    }
    // A press brings the window forward; the UI hears nothing of it.
    m_shortcut = platform::makeGlobalShortcut();
    for (const platform::GlobalShortcut::Combination &c : m_shortcut->combinations()) {
        if (!c.registered)
            qCWarning(lcHost).noquote() << "global shortcut" << c.name << "failed:" << c.error;
    }
    connect(m_shortcut.get(), &platform::GlobalShortcut::pressed, this, &HostApplication::bringToFront);
    if (m_options.tray) {
        m_tray = std::make_unique<Tray>(QIcon(QStringLiteral(":/Velmora/App/icons/velmora.svg")));
        connect(m_tray.get(), &Tray::reopenRequested, this, &HostApplication::reopen);
        connect(m_tray.get(), &Tray::quitRequested, this, [this] { quit(QuitAsk::WhenCallUp); });
    }
}

void HostApplication::quit(QuitAsk ask)
{
    if (m_quitting)
        return;
    if (ask == QuitAsk::WhenCallUp && core::ExitGate::instance().callUp()) {
        // A question already open is brought forward; one closed and not yet deleted is not.
        if (m_quitQuestion && m_quitQuestion->isVisible()) {
            m_quitQuestion->raise();
            return;
        }
        // Opened, not executed: the calls and the network keep running while the user decides.
        auto *box = new QMessageBox(QMessageBox::Question, QString::fromLatin1(kQuitTitle),
                                    QString::fromLatin1(kQuitText), QMessageBox::NoButton);
        box->setObjectName(QStringLiteral("quitQuestion"));
        box->setInformativeText(QString::fromLatin1(kQuitDetail));
        QPushButton *end = box->addButton(QString::fromLatin1(kQuitConfirm), QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Cancel);
        box->setAttribute(Qt::WA_DeleteOnClose);
        m_quitQuestion = box;
        connect(box, &QMessageBox::finished, this, [this, box, end] {
            if (box->clickedButton() == end)
                quit(QuitAsk::Never);
        });
        box->open();
        return;
    }
    m_quitting = true;
    if (m_quitQuestion)
        m_quitQuestion->close();
    base::detach(endAndExit());
}

QCoro::Task<> HostApplication::endAndExit()
{
    QPointer<HostApplication> self(this);
    qCInfo(lcHost) << "quitting: ending calls and the registration";
    const bool inTime = co_await core::ExitGate::instance().run(base::Clock::system());
    if (!inTime)
        qCWarning(lcHost) << "quitting without waiting longer for the phone server";
    if (!self)
        co_return;
    if (m_options.exitEventLoop)
        m_options.exitEventLoop(0);
    else
        QCoreApplication::exit(0);
}

void HostApplication::installTerminationSignals()
{
#ifdef Q_OS_UNIX
    if (g_signalPipe[0] < 0) {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            qCWarning(lcHost) << "termination signals will end the process at once";
            return;
        }
    }
    m_signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    connect(m_signalNotifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {}
        qCInfo(lcHost) << "termination signal";
        // The desktop is logging out or the system is going down: nobody is there to ask.
        quit(QuitAsk::Never);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
#endif
}

void HostApplication::followSystemTheme()
{
    auto *theme = components::ThemeController::instance();
    theme->setSystemDark(paletteIsDark(QGuiApplication::palette()));
    // Qt 6.4 has no colour-scheme signal; the platform theme updates the palette when the system
    // switches between light and dark.
    qGuiApp->installEventFilter(this);
}

bool HostApplication::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        components::ThemeController::instance()->setSystemDark(paletteIsDark(QGuiApplication::palette()));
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
    m_deepLinks->handleSecondLaunch(arguments);
}

namespace {
// The process's life up to the end of the event loop. restartWith is set to the program to start
// again when the UI asked for a restart.
int runInstance(int argc, char **argv, QString &restartWith)
{
    QCoreApplication::setApplicationName(QString::fromLatin1(config::kIdentifier));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(config::kVersion));
    QCoreApplication::setOrganizationName(QString());
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(config::kProductName));

    const HostPaths paths = HostPaths::standard();

    // A link handler's command line reaches Qt as the program name alone; otherwise Qt takes out
    // its own options first, as it always did.
    const DeepLinks::CommandLine commandLine = DeepLinks::splitCommandLine(argc, argv);
    const bool linkLaunch = commandLine.qtArgc < argc;
    int qtArgc = commandLine.qtArgc; // Qt's application objects keep a reference to it
    const auto ourArguments = [&] { return linkLaunch ? commandLine.arguments : QCoreApplication::arguments(); };

    // Single instance comes first: a second process hands over its command line and exits
    // before it creates a window or a tray icon.
    SingleInstance instance(paths.data);
    if (!instance.tryLock()) {
        QCoreApplication probe(qtArgc, argv);
        switch (instance.handOver(ourArguments())) {
        case SingleInstance::HandOver::Delivered: return 0;
        case SingleInstance::HandOver::Failed:
            std::fputs("Velmora is already running but did not answer. Close it and try again.\n", stderr);
            return 1;
        case SingleInstance::HandOver::LockTaken: break; // the other instance exited: carry on as the primary
        }
    }

    Log::install(paths.logs);

    // The UI is lists, text and a few icons: Qt Quick's software renderer draws it in well under a
    // frame and saves the ~80 MB a GL or Direct3D context costs a window that stays open all day.
    // QT_QUICK_BACKEND still picks another renderer.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!instance.listen())
        qCWarning(lcHost) << "later launches will not reach this instance";

    HostApplication host(HostApplication::Options{paths, true, ourArguments(), nullptr});
    QObject::connect(&instance, &SingleInstance::secondLaunch, &host, &HostApplication::handleSecondLaunch);
    host.installTerminationSignals();
    host.start();
    qCInfo(lcHost) << "Velmora" << config::kVersion << "started";
    // An update that got this far stays: its launcher no longer falls back from it.
    platform::markStarted(QString::fromLatin1(config::kVersion));
    const int code = app.exec();
    if (host.bridge() && host.bridge()->restartRequested())
        restartWith = host.bridge()->restartProgram();
    Log::uninstall();
    return code;
}
} // namespace

namespace {
// "--version" and "--install-package {file}": answered without a window, before the single-instance
// check, so they work while the application runs. Nothing when the command line is neither.
std::optional<int> runCommand(int argc, char **argv)
{
    if (argc < 2)
        return std::nullopt;
    const QByteArrayView command(argv[1]);
    const QString version = QString::fromLatin1(config::kVersion);
    if (command == "--version" && argc == 2) {
        std::printf("Velmora %s\n", config::kVersion);
        // A version query proves an installed update runs: its launcher keeps it.
        platform::markStarted(version);
        return 0;
    }
    if (command == "--install-package" && argc == 3) {
        QCoreApplication app(argc, argv);
        const platform::InstallOutcome outcome = platform::installUpdate(QFile::decodeName(argv[2]), version);
        if (!outcome.error.isEmpty()) {
            std::fprintf(stderr, "Couldn’t install Velmora: %s\n", outcome.error.toUtf8().constData());
            return 1;
        }
        std::printf("Velmora %s is installed. Start it with %s\n", config::kVersion,
                    QFile::encodeName(outcome.relaunch).constData());
        return 0;
    }
    return std::nullopt;
}
} // namespace

int run(int argc, char **argv)
{
    if (const auto code = runCommand(argc, argv))
        return *code;
    QString restartWith;
    const int code = runInstance(argc, argv, restartWith);
    // Only now is the instance lock released and its socket closed, so the new process becomes
    // the primary instance instead of handing its command line to this one.
    if (!restartWith.isEmpty())
        QProcess::startDetached(restartWith, {});
    return code;
}

} // namespace vl::host
