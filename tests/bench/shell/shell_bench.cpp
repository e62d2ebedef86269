// The organisation shell's main-thread work: mounting it once the layout has arrived, switching
// tabs and pushing a screen, each measured up to a rendered frame of the offscreen window. The
// frame's own cost (render and read-back) is measured alone as a baseline so it can be told apart.
#include "clock.h"
#include "local_store.h"
#include "organisation_scope.h"
#include "organisation_shell.h"
#include "query_cache.h"
#include "store_file.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>

#include "quick_find.h"

using namespace vl::core;
using namespace vl::shell;

namespace {

// Nothing goes out: the shell's reads are all in the cache already.
class NoTransport : public Transport
{
public:
    // Every request fails with "offline", so anything the shell shows must come from the cache.
    QCoro::Task<FetchResult> fetch(HttpRequest) override { co_return FetchResult::fail(QStringLiteral("offline")); }
};

// One window, cache and store are shared by every benchmark; main creates it and points rig at it.
struct Rig
{
    QTemporaryDir dir;
    NoTransport net;
    QueryCache cache{vl::base::Clock::system()};
    // Members initialise in declaration order, so dir exists before store reads its path; net
    // likewise comes before scope, which takes its address.
    LocalStore store{dir.path(), vl::base::Clock::system()};
    std::shared_ptr<OrganisationScope> scope =
        std::make_shared<OrganisationScope>(OrganisationScope::Config{QStringLiteral("http://127.0.0.1:1"),
                                                                      QStringLiteral("demo"),
                                                                      QStringLiteral("Demo Company"),
                                                                      [] { return QStringLiteral("t"); },
                                                                      &net,
                                                                      QStringLiteral("install"),
                                                                      {},
                                                                      {}});
    QQuickView view;

    // The view is sized 420×720 and shown before any source is set, and the cache is filled at
    // once, so every shell finds its layout already there.
    Rig()
    {
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(420, 720);
        view.show();
        arrive();
    }
    // The layout, session context and preferences as they arrive from the service.
    void arrive()
    {
        // Text that fails to parse yields an empty object.
        auto json = [](const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); };
        cache.setData({"crm", "demo", "catalog", "layout"},
                      json(R"({"crmEnabled":true,"crmModules":{"today":true,"calendar":true,"companies":true,
                              "properties":true},"ticketTypes":[{"key":"job","label":"Job","pluralLabel":"Jobs"}]})"));
        cache.setData({"crm", "demo", "catalog", "session-context"},
                      json(R"({"org":{"role":{"permissions":["work.view","inbox.view","calendar.view"]}}})"));
        cache.setData({"crm", "demo", "catalog", "app-prefs"}, json(R"({"pinnedWorkType":null})"));
    }
    // Each call builds a new shell on the same cache, store and scope.
    std::unique_ptr<OrganisationShell> makeShell()
    {
        return std::make_unique<OrganisationShell>(OrganisationShell::Deps{cache,
                                                                           store,
                                                                           vl::base::Clock::system(),
                                                                           scope,
                                                                           {{"demo", "Demo Company"}},
                                                                           QStringLiteral("http://127.0.0.1:1"),
                                                                           QStringLiteral("https://app.velmora.test"),
                                                                           QStringLiteral("demo@velmora.test"),
                                                                           QStringLiteral("1.1.5"),
                                                                           {},
                                                                           {},
                                                                           {},
                                                                           {},
                                                                           false});
    }
    void show(OrganisationShell *shell)
    {
        // Set before setSource so the root object receives the shell when it is created.
        view.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(shell)}});
        view.setSource(QUrl(QStringLiteral("qrc:/Velmora/Shell/qml/OrganisationShellView.qml")));
    }
    static QQuickItem *find(QQuickItem *from, const QString &name) { return vl::test::findShown(from, name); }
    // Runs the event loop until the item shows (asynchronous loaders), then renders a frame.
    void settle(const QString &name)
    {
        // Up to 10,000 passes of at most 1 ms of events each, stopping as soon as the named item
        // is shown; the frame is grabbed either way.
        for (int i = 0; i < 10'000 && !find(view.rootObject(), name); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // grabWindow renders a frame and reads it back, which is the cost BM_FrameAlone measures
        // on its own.
        view.grabWindow();
    }
};

// Valid only while main's Rig is alive; every benchmark dereferences it.
Rig *rig = nullptr;

void BM_FrameAlone(benchmark::State &state)
{
    auto shell = rig->makeShell();
    rig->show(shell.get());
    rig->settle(QStringLiteral("vl-tab-placeholder"));
    for (auto _ : state)
        rig->view.grabWindow();
    // The QML is unloaded while the shell still exists; the shell is destroyed afterwards, when
    // the function returns.
    rig->view.setSource({});
}
BENCHMARK(BM_FrameAlone)->Unit(benchmark::kMillisecond);

// From the layout in the cache to the first tab's root on screen.
void BM_MountAfterLayout(benchmark::State &state)
{
    // Timed from shell construction through QML load to the first tab's rendered frame; unloading
    // after the timer stops stays outside the measure.
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto shell = rig->makeShell();
        rig->show(shell.get());
        rig->settle(QStringLiteral("vl-tab-placeholder"));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        rig->view.setSource({});
    }
}
BENCHMARK(BM_MountAfterLayout)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_TabSwitch(benchmark::State &state)
{
    auto shell = rig->makeShell();
    rig->show(shell.get());
    const QStringList tabs = shell->navigation()->tabs();
    // Loading each root first means the timed loop measures switching between roots already
    // loaded.
    for (const QString &tab : tabs) { // every root loaded once
        shell->navigation()->syncTab(tab);
        rig->settle(QStringLiteral("vl-root-") + tab);
    }
    int i = 0;
    for (auto _ : state) {
        // The tabs are cycled in turn: with four tabs, i = 0, 1, 2, 3, 4 selects tabs 0, 1, 2, 3,
        // 0.
        const QString tab = tabs.at(i++ % tabs.size());
        shell->navigation()->syncTab(tab);
        rig->settle(QStringLiteral("vl-root-") + tab);
    }
    rig->view.setSource({});
}
BENCHMARK(BM_TabSwitch)->Unit(benchmark::kMillisecond);

void BM_PushAndPop(benchmark::State &state)
{
    auto shell = rig->makeShell();
    rig->show(shell.get());
    shell->navigation()->syncTab(QStringLiteral("more"));
    rig->settle(QStringLiteral("vl-more"));
    // Each iteration renders two frames, one after the push and one after the pop back to "more".
    for (auto _ : state) {
        shell->navigation()->pushRoute(QStringLiteral("settings"));
        rig->settle(QStringLiteral("vl-not-available"));
        shell->navigation()->popRoute();
        rig->settle(QStringLiteral("vl-more"));
    }
    rig->view.setSource({});
}
BENCHMARK(BM_PushAndPop)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Offscreen unless the environment chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        // The Rig is scoped so its view, shells and store are gone before StoreFile::closeAll and
        // benchmark shutdown run.
        Rig r;
        rig = &r;
        benchmark::RunSpecifiedBenchmarks();
        rig = nullptr;
    }
    StoreFile::closeAll();
    benchmark::Shutdown();
    return 0;
}
