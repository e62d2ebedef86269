// The call screen's cost on the main thread, in the real root QML against the stand-in (offscreen
// unless QT_QPA_PLATFORM says otherwise): the time from a ring sent to the stand-in to the first
// frame that shows the incoming-call screen, and the time to recompute the call screen (the view
// model and every binding of the QML that shows it) on a change of the calls, during a call.
#include "bootstrap.h"
#include "call_surface.h"
#include "call_surface_model.h"
#include "calling_feature.h"
#include "clock.h"
#include "headless_host.h"
#include "install_id.h"
#include "keychain.h"
#include "organisation_shell.h"
#include "platform_services.h"
#include "sign_in_screen_model.h"
#include "softphone_provider.h"
#include "store_file.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>

#include <algorithm>
#include <cstdio>

#include "quick_find.h"
#include "standin_fixture.h"
#include "test_support.h"

using namespace vl::core;
using vl::calling::CallingFeature;
using vl::calling::SoftphoneProvider;

namespace {

QQuickItem *find(QQuickItem *from, const QString &name)
{
    return vl::test::findShown(from, name);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    if (qEnvironmentVariableIsEmpty("VL_BIN_DIR"))
        qputenv("VL_BIN_DIR", VL_BUILD_DIR);

    vl::test::StandinProcess standin;
    if (!standin.start()) {
        std::fprintf(stderr, "the stand-in did not start: %s\n", qPrintable(standin.stderrLog()));
        return 1;
    }
    qputenv("VL_DEV_API_BASE", standin.baseUrl().toString().toUtf8());
    InstallId::resetCache();
    QTemporaryDir dir;
    MemoryKeychain keychain;
    HeadlessHost host(dir.path());
    host.localStore().setItem(QStringLiteral("vl.activeOrgSlug"), QStringLiteral("acme"));
    PlatformServices platform(host);
    Bootstrap::instance()->start({host, platform, keychain, vl::base::Clock::system()});
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(420, 720);
    view.setSource(QUrl(QStringLiteral("qrc:/Velmora/App/qml/Main.qml")));
    view.show();

    auto *signIn = Bootstrap::instance()->signIn();
    if (!vl::test::waitFor([&] { return Bootstrap::instance()->screen() == Bootstrap::Screen::SignIn; }, 15000))
        return 1;
    signIn->setEmail(QStringLiteral("agent@velmora.test"));
    signIn->setPassword(QStringLiteral("velmora-agent"));
    signIn->submit();
    if (!vl::test::waitFor([&] { return find(view.contentItem(), QStringLiteral("vl-shell")) != nullptr; }, 20000))
        return 1;
    auto *shell = qobject_cast<vl::shell::OrganisationShell *>(
        find(view.contentItem(), QStringLiteral("vl-shell"))->property("shell").value<QObject *>());
    CallingFeature *calling = shell ? shell->service<CallingFeature>() : nullptr;
    SoftphoneProvider *provider = calling ? calling->provider() : nullptr;
    if (!provider)
        return 1;
    provider->requestGoOnline();
    if (!vl::test::waitFor([&] { return calling->status() == vl::calling::EngineStatus::Online; }, 15000))
        return 1;

    std::vector<double> toFrame;
    std::vector<double> recompute;
    std::vector<double> unchanged;
    for (int i = 0; i < rounds; ++i) {
        bool shown = false;
        QElapsedTimer timer;
        double frameMs = -1;
        const auto conn = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
            if (frameMs < 0 && shown)
                frameMs = double(timer.nsecsElapsed()) / 1e6;
        });
        const auto watch = QObject::connect(calling->callSurface(), &vl::calling::CallSurfaceModel::changed, &view,
                                            [&] { shown = calling->callSurface()->incoming(); });
        timer.start();
        const QJsonObject rung = standin
                                     .request("POST", QStringLiteral("/__standin/calls/ring"),
                                              QJsonObject{{"user", "acme-201"}, {"callerName", "Jane Doe"}})
                                     .body.toObject();
        if (!vl::test::waitFor([&] { return frameMs >= 0; }, 10000))
            return 1;
        QObject::disconnect(conn);
        QObject::disconnect(watch);
        toFrame.push_back(frameMs);

        provider->answer();
        if (!vl::test::waitFor([&] { return provider->primaryLine().kind == vl::calling::LineKind::OnCall; }, 10000))
            return 1;
        // A change the lines report: the model recomputes, and the screen's bindings follow
        // synchronously on the main thread when something shown changed. Mute toggled is a real
        // change (the service's own work for it is included); a notification that changes nothing
        // shown costs only the model's recompute.
        for (int k = 0; k < 100; ++k) {
            QElapsedTimer t;
            t.start();
            provider->toggleMute();
            recompute.push_back(double(t.nsecsElapsed()) / 1e6);
            t.start();
            Q_EMIT provider->callStateChanged();
            unchanged.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        provider->hangup();
        if (!vl::test::waitFor([&] { return provider->primaryLine().isIdle(); }, 10000))
            return 1;
    }
    std::printf("ring sent to the incoming-call screen's first frame: median %.1f ms over %d rings\n", median(toFrame),
                rounds);
    const auto p95 = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() * 95 / 100];
    };
    std::printf("mute toggled during a call (service, model and QML bindings): median %.3f ms, p95 %.3f ms\n",
                median(recompute), p95(recompute));
    std::printf("a change notice that changes nothing shown (model only): median %.3f ms, p95 %.3f ms\n",
                median(unchanged), p95(unchanged));
    view.setSource({});
    Bootstrap::instance()->reset();
    StoreFile::closeAll();
    return 0;
}
