// Runs with QT_NO_GLIB=1: Qt's own event dispatcher iterates no GLib main context, as on Windows,
// so a bus watch would never fire here and every message below has to come through the bridge.
#include "bus_bridge.h"
#include "gst_runtime.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using vl::media::detail::BusBridge;

namespace {

struct Delivery
{
    GstMessageType type;
    QByteArray name; // the structure's, if any
    bool onMainThread;
};

std::atomic<int> g_released{0};

// An application message whose release is counted.
GstMessage *countedMessage(int n)
{
    GstMessage *msg = gst_message_new_application(nullptr, gst_structure_new("probe", "n", G_TYPE_INT, n, nullptr));
    gst_mini_object_weak_ref(
        GST_MINI_OBJECT(msg), [](gpointer, GstMiniObject *) { ++g_released; }, nullptr);
    return msg;
}

} // namespace

TEST(BusBridge, StreamingThreadMessagesOfTheChosenTypesReachTheMainThreadInOrder)
{
    ASSERT_FALSE(QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"))
        << "this test means something only with QT_NO_GLIB=1";
    vl::media::ensureGstInitialized();
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch("audiotestsrc num-buffers=20 samplesperbuffer=480 ! "
                                            "level interval=10000000 post-messages=true ! fakesink sync=false",
                                            &error);
    ASSERT_TRUE(pipeline) << (error ? error->message : "");
    GstBus *bus = gst_element_get_bus(pipeline);
    std::vector<Delivery> delivered;
    auto bridge =
        std::make_unique<BusBridge>(bus, GstMessageType(GST_MESSAGE_ELEMENT | GST_MESSAGE_EOS), [&](GstMessage *msg) {
            const GstStructure *s = gst_message_get_structure(msg);
            delivered.push_back({GST_MESSAGE_TYPE(msg), s ? gst_structure_get_name(s) : QByteArray(),
                                 QThread::currentThread() == QCoreApplication::instance()->thread()});
        });
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const bool ended =
        vl::test::waitFor([&] { return !delivered.empty() && delivered.back().type == GST_MESSAGE_EOS; });
    bridge.reset();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);

    ASSERT_TRUE(ended) << delivered.size() << " messages, no end of stream";
    ASSERT_GE(delivered.size(), 2u) << "no level readings before the end of stream";
    for (size_t i = 0; i < delivered.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(delivered[i].onMainThread);
        if (i + 1 < delivered.size()) {
            EXPECT_EQ(delivered[i].type, GST_MESSAGE_ELEMENT) << "a type not chosen, or the end of stream early";
            EXPECT_EQ(delivered[i].name, "level");
        }
    }
}

// Messages a posting thread handed over before the bridge went are released undelivered, and the
// bridge leaves the bus without a sync handler.
TEST(BusBridge, MessagesOnTheirWayWhenTheBridgeGoesAreReleasedUndelivered)
{
    vl::media::ensureGstInitialized();
    struct Case
    {
        const char *name;
        bool destroyedByHandler; // else before the event loop runs at all
        int delivered;
    } cases[] = {
        {"bridge destroyed before delivery", false, 0},
        {"bridge destroyed by the handler of the first message", true, 1},
    };
    constexpr int kMessages = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_released = 0;
        GstBus *bus = gst_bus_new();
        std::unique_ptr<BusBridge> bridge;
        std::vector<int> delivered;
        bridge = std::make_unique<BusBridge>(bus, GST_MESSAGE_APPLICATION, [&](GstMessage *msg) {
            int n = -1;
            gst_structure_get_int(gst_message_get_structure(msg), "n", &n);
            delivered.push_back(n);
            if (c.destroyedByHandler)
                bridge.reset();
        });
        std::thread poster([bus] {
            for (int i = 0; i < kMessages; ++i)
                gst_bus_post(bus, countedMessage(i));
        });
        poster.join();
        if (!c.destroyedByHandler)
            bridge.reset();

        EXPECT_TRUE(vl::test::waitFor([] { return g_released == kMessages; }))
            << g_released << " of " << kMessages << " messages released";
        EXPECT_EQ(int(delivered.size()), c.delivered);
        if (c.delivered > 0) {
            EXPECT_EQ(delivered.front(), 0);
        }
        EXPECT_FALSE(bridge);

        // With the sync handler gone, a message stays on the bus for whoever reads it.
        gst_bus_post(bus, countedMessage(kMessages));
        EXPECT_TRUE(gst_bus_have_pending(bus)) << "the bridge's sync handler is still on the bus";
        gst_bus_set_flushing(bus, TRUE);
        gst_object_unref(bus);
        EXPECT_EQ(g_released, kMessages + 1);
    }
}
