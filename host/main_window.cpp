#include "main_window.h"

#include "app_config.h"
#include "host_logging.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtQml/QQmlEngine>

namespace vl::host {

MainWindow::MainWindow(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_view(new QQuickView(engine, nullptr))
{
    const auto &c = config::kMainWindow;
    m_view->setObjectName(QString::fromLatin1(c.label));
    m_view->setTitle(QString::fromUtf8(c.title));
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->setMinimumSize(c.minimumInnerSize);
    m_view->resize(c.innerSize);
    m_view->setColor(Qt::transparent);
    m_view->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    // The filter goes first: a view being destroyed still sends events, and by then it is no
    // longer a QQuickView for eventFilter to compare against.
    if (m_view)
        m_view->removeEventFilter(this);
    delete m_view.data();
}

QString MainWindow::label() const
{
    return QString::fromLatin1(config::kMainWindow.label);
}

void MainWindow::load(const QUrl &source)
{
    m_view->setSource(source);
    for (const auto &error : m_view->errors())
        qCWarning(lcHost) << "main window:" << error.toString();
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize size = m_view->size();
        m_view->setPosition(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    // One line when the first frame is on screen: start-up time is read from it.
    auto firstFrame = std::make_shared<QMetaObject::Connection>();
    *firstFrame = connect(m_view, &QQuickWindow::frameSwapped, this, [firstFrame] {
        QObject::disconnect(*firstFrame);
        qCInfo(lcHost) << "first frame shown";
    });
    m_view->show();
    m_view->requestActivate();
}

void MainWindow::logNextFrame(const QString &line)
{
    if (!m_view)
        return;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_view, &QQuickWindow::frameSwapped, this, [connection, line] {
        QObject::disconnect(*connection);
        qCInfo(lcHost).noquote() << line;
    });
    m_view->update();
}

void MainWindow::bringToFront()
{
    if (!m_view)
        return;
    if (m_view->windowState() & Qt::WindowMinimized)
        m_view->setWindowStates(m_view->windowStates() & ~Qt::WindowMinimized);
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        switch (event->type()) {
        case QEvent::Close:
            // Closing hides to the tray; only "Quit" ends the process.
            event->ignore();
            m_view->hide();
            return true;
        case QEvent::Resize: {
            // The size hints keep window managers above the minimum; this keeps it where a
            // platform ignores them.
            const QSize min = config::kMainWindow.minimumInnerSize;
            const QSize now = m_view->size();
            if (now.width() < min.width() || now.height() < min.height())
                m_view->resize(now.expandedTo(min));
            break;
        }
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vl::host
