#include "bus_bridge.h"

#include "gst_runtime.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

namespace vl::media::detail {

struct BusBridge::Shared
{
    const GstMessageType types;
    // Read and reset on the main thread only; empty once the bridge is gone.
    Handler handler;

    // Runs on the thread that posted the message. A sync handler that drops a message owns it.
    static GstBusSyncReply onMessage(GstBus *, GstMessage *message, gpointer data)
    {
        std::shared_ptr<Shared> self = sharedFromGst<Shared>(data);
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || !(GST_MESSAGE_TYPE(message) & self->types)) {
            gst_message_unref(message);
            return GST_BUS_DROP;
        }
        // Released wherever the delivery ends: after the handler, or with a queue dropped unrun.
        std::shared_ptr<GstMessage> held(message, [](GstMessage *m) { gst_message_unref(m); });
        QMetaObject::invokeMethod(
            app,
            [self = std::move(self), held = std::move(held)] {
                // A copy: the handler may destroy the bridge, and with it the one in `self`.
                if (const Handler handler = self->handler)
                    handler(held.get());
            },
            Qt::QueuedConnection);
        return GST_BUS_DROP;
    }
};

BusBridge::BusBridge(GstBus *bus, GstMessageType types, Handler handler)
    : m_bus(GST_BUS(gst_object_ref(bus)))
    , m_shared(std::make_shared<Shared>(Shared{types, std::move(handler)}))
{
    gst_bus_set_sync_handler(m_bus, &Shared::onMessage, shareWithGst(m_shared), &releaseFromGst<Shared>);
}

BusBridge::~BusBridge()
{
    // A posting thread may still be inside the handler; what it hands over finds no handler.
    gst_bus_set_sync_handler(m_bus, nullptr, nullptr, nullptr);
    m_shared->handler = {};
    gst_object_unref(m_bus);
}

} // namespace vl::media::detail
