// Starts of the velmora binary with a stored session, against the stand-in on loopback: process
// start to the first frame of the organisation screen, and to the first frame with the
// organisation and extension chosen.
//   scripts/with-keyring signed_in_start_bench <path to velmora> [runs=10]
// The app keeps its token in the OS keychain, hence the private keyring session. Before each run
// the bench signs in as the app would (same data folder, same keychain entry) and checks that the
// app's start restores the session without signing in again.
#include "app_config.h"
#include "clock.h"
#include "http_client.h"
#include "session_service.h"
#include "standin_fixture.h"
#include "store_file.h"
#include "system_keychain.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vl;

namespace {

// Signs in through the real session service into the folder and keychain entry the app reads.
bool storeSession(const QString &dataFolder, const QUrl &api)
{
    core::HttpClient http{core::UrlScope({api})};
    host::SystemKeychain keychain(QString::fromLatin1(host::config::kIdentifier));
    base::ManualClock clock{base::Clock::system().now()};
    bool ok = false;
    {
        core::SessionService session(core::SessionService::Deps{
            http, api.toString(), clock,
            core::StoreFile::open(dataFolder, QString::fromLatin1(host::config::kSessionStoreFile)),
            core::StoreFile::open(dataFolder, QString::fromLatin1(host::config::kTrustStoreFile)), keychain,
            QStringLiteral("Bench")});
        QCoro::waitFor(session.restore());
        const auto outcome =
            QCoro::waitFor(session.login(QStringLiteral("demo@velmora.test"), QStringLiteral("velmora-demo")));
        ok = outcome.ok;
        if (!ok)
            std::fprintf(stderr, "sign-in failed: %s\n", qPrintable(outcome.message));
    }
    core::StoreFile::closeAll();
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: signed_in_start_bench <path to velmora> [runs]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("VL_BIN_DIR"))
        qputenv("VL_BIN_DIR", VL_BIN_DIR_DEFAULT);
    const QString binary = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    test::StandinProcess standin;
    if (!standin.start()) {
        std::fprintf(stderr, "stand-in did not start:\n%s\n", qPrintable(standin.stderrLog()));
        return 1;
    }
    // The app names its data folder after its identifier; so does this process, to find it.
    QCoreApplication::setApplicationName(QString::fromLatin1(host::config::kIdentifier));
    QCoreApplication::setOrganizationName(QString());

    std::vector<double> firstFrame, organisation, ready;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QDir().mkpath(data);
        if (!storeSession(data, standin.baseUrl()))
            return 1;
        const int logins = standin.requestCount("POST", QStringLiteral("/auth/login"));

        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        env.insert(QStringLiteral("VL_DEV_API_BASE"), standin.baseUrl().toString());
        env.insert(QStringLiteral("VL_DESKTOP_NO_SCHEME"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        p.start(binary, {});
        QByteArray out;
        double first = -1, org = -1;
        while (!out.contains("organisation ready shown") && timer.elapsed() < 20000) {
            p.waitForReadyRead(2);
            out += p.readAll();
            const double now = double(timer.nsecsElapsed()) / 1e6;
            if (first < 0 && out.contains("first frame shown"))
                first = now;
            if (org < 0 && out.contains("organisation screen shown"))
                org = now;
        }
        const double done = double(timer.nsecsElapsed()) / 1e6;
        p.kill();
        p.waitForFinished();
        if (!out.contains("organisation ready shown")) {
            std::fprintf(stderr, "run %d: the organisation never showed\n%s\n", i, out.constData());
            return 1;
        }
        if (standin.requestCount("POST", QStringLiteral("/auth/login")) != logins) {
            std::fprintf(stderr, "run %d: the app signed in again instead of restoring the session\n", i);
            return 1;
        }
        firstFrame.push_back(first);
        organisation.push_back(org);
        ready.push_back(done);
    }
    std::printf("runs: %d\n", runs);
    std::printf("first frame:                  median %.1f ms\n", median(firstFrame));
    std::printf("organisation screen (frame):  median %.1f ms (min %.1f, max %.1f)\n", median(organisation),
                *std::min_element(organisation.begin(), organisation.end()),
                *std::max_element(organisation.begin(), organisation.end()));
    std::printf("organisation ready (frame):   median %.1f ms (min %.1f, max %.1f)\n", median(ready),
                *std::min_element(ready.begin(), ready.end()), *std::max_element(ready.begin(), ready.end()));
    return 0;
}
