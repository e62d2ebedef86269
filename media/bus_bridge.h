#pragma once

#include <gst/gst.h>

#include <functional>
#include <memory>

namespace vl::media::detail {

// Brings a GStreamer bus's messages to the Qt main thread. A bus sync handler runs on whichever
// thread posts a message; it takes each message of the chosen types off the bus and queues its
// delivery to the main thread's event loop, so no GLib main context has to be iterated there (Qt
// iterates the default one on Linux, not on Windows). Every other message is dropped at the bus.
//
// Made and destroyed on the main thread. Destroying the bridge removes the sync handler; messages
// already on their way are then released undelivered, as are any that a posting thread was still
// handing over. The handler may destroy the bridge (its owner) while it runs.
class BusBridge
{
public:
    using Handler = std::function<void(GstMessage *message)>;

    // `types` selects the messages delivered (GST_MESSAGE_ERROR | GST_MESSAGE_WARNING, …).
    BusBridge(GstBus *bus, GstMessageType types, Handler handler);
    ~BusBridge();

    BusBridge(const BusBridge &) = delete;
    BusBridge &operator=(const BusBridge &) = delete;

private:
    struct Shared;

    GstBus *m_bus = nullptr;
    std::shared_ptr<Shared> m_shared;
};

} // namespace vl::media::detail
