// Cold starts of the velmora binary to its first frame, and its resident memory once idle.
//   startup_bench <path to velmora> [runs=10]
// Each run uses a fresh data folder (no single-instance hand-over) and the environment as given,
// so the platform and Qt Quick backend are the caller's choice (say which in the figures).
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_bench <path to velmora> [runs]\n");
        return 2;
    }
    const QString binary = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    std::vector<double> firstFrameMs;
    std::vector<qint64> idleKiB;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir home;
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        p.start(binary, {});
        QByteArray out;
        while (!out.contains("first frame shown") && timer.elapsed() < 20000) {
            p.waitForReadyRead(5);
            out += p.readAll();
        }
        if (!out.contains("first frame shown")) {
            std::fprintf(stderr, "run %d: no first frame\n%s\n", i, out.constData());
            return 1;
        }
        firstFrameMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        QThread::msleep(3000); // let it settle
        idleKiB.push_back(residentKiB(p.processId()));
        p.kill();
        p.waitForFinished();
    }
    std::sort(firstFrameMs.begin(), firstFrameMs.end());
    std::sort(idleKiB.begin(), idleKiB.end());
    const auto median = [](const auto &v) { return v[v.size() / 2]; };
    std::printf("runs: %d\n", runs);
    std::printf("first frame: median %.1f ms (min %.1f, max %.1f)\n", median(firstFrameMs), firstFrameMs.front(),
                firstFrameMs.back());
    std::printf("resident once idle: median %.1f MB (min %.1f, max %.1f)\n", median(idleKiB) / 1024.0,
                idleKiB.front() / 1024.0, idleKiB.back() / 1024.0);
    return 0;
}
