/*
 * Polls a predicate while pumping the event loop in short slices until it holds or a deadline
 * passes, and finds or creates the folder tests leave their output in.
 */
#include "test_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QThread>

namespace vl::test {

bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

QString outputFolder()
{
    QString dir = qEnvironmentVariable("VL_TEST_OUTPUT");
    if (dir.isEmpty())
        dir = QDir::temp().absoluteFilePath(QStringLiteral("velmora-test-output"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace vl::test
