/*
 * Keeps the lists of audio inputs and outputs from a GStreamer device monitor that is filtered to
 * audio sources and sinks. The constructor starts the monitor and passes its device-added,
 * device-removed and device-changed bus messages through a BusBridge to refresh(). refresh()
 * enumerates again and emits changed() only when either list differs. Devices are named by
 * deviceId(), and createElement() finds a device by that same id by asking the device providers
 * directly, so the ids in the lists are the ones a call passes back.
 */
#include "audio_devices.h"

#include "bus_bridge.h"
#include "gst_runtime.h"
#include "media_log.h"

#include <gst/gst.h>

namespace vl::media {
namespace {

QString stringProperty(GObject *object, const char *name)
{
    // Looks the property up first so only string properties are read; a missing or non-string
    // property gives an empty QString, which deviceId() skips.
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
    if (!pspec || pspec->value_type != G_TYPE_STRING)
        return {};
    gchar *value = nullptr;
    g_object_get(object, name, &value, nullptr);
    // A property whose value is null converts to an empty string.
    const QString out = QString::fromUtf8(value);
    g_free(value);
    return out;
}

// Device providers name their devices differently (PulseAudio "internal-name", WASAPI "device",
// PipeWire "node.name"); the first one present identifies the device, the display name last.
QString deviceId(GstDevice *device)
{
    for (const char *prop : {"internal-name", "device-id", "device", "device-guid"}) {
        const QString v = stringProperty(G_OBJECT(device), prop);
        if (!v.isEmpty())
            return v;
    }
    // The properties structure is a copy owned here, hence the free once the field search is done.
    if (GstStructure *props = gst_device_get_properties(device)) {
        QString v;
        for (const char *field : {"node.name", "device.name", "object.path", "device.id"}) {
            if (const gchar *s = gst_structure_get_string(props, field)) {
                v = QString::fromUtf8(s);
                break;
            }
        }
        gst_structure_free(props);
        if (!v.isEmpty())
            return v;
    }
    gchar *name = gst_device_get_display_name(device);
    const QString out = QString::fromUtf8(name);
    g_free(name);
    return out;
}

bool isInput(GstDevice *device)
{
    // Anything that is not an audio source is filed as an output, since the monitor's filters
    // admit only audio sources and sinks.
    return gst_device_has_classes(device, "Audio/Source");
}

GstDeviceMonitor *newMonitor()
{
    ensureGstInitialized();
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    return monitor;
}

} // namespace

AudioDevices::AudioDevices(QObject *parent)
    : QObject(parent)
    , m_monitor(newMonitor())
{
    GstBus *bus = gst_device_monitor_get_bus(m_monitor);
    // Each device event causes a full refresh rather than an edit of the lists.
    m_bus = std::make_unique<detail::BusBridge>(bus,
                                                GstMessageType(GST_MESSAGE_DEVICE_ADDED | GST_MESSAGE_DEVICE_REMOVED
                                                               | GST_MESSAGE_DEVICE_CHANGED),
                                                [this](GstMessage *) { refresh(); });
    // The bridge holds its own reference to the bus, so the one returned by the getter is released
    // here.
    gst_object_unref(bus);
    // A failed start is only logged: the object stays usable and lists whatever the monitor
    // returns, possibly nothing.
    if (!gst_device_monitor_start(m_monitor))
        qCInfo(lcMedia) << "no audio device provider is running";
    refresh();
}

AudioDevices::~AudioDevices()
{
    // Destroying the bridge first clears its handler, so deliveries still queued find nothing to
    // call and never reach refresh() on a stopped, released monitor.
    m_bus.reset();
    gst_device_monitor_stop(m_monitor);
    gst_object_unref(m_monitor);
}

void AudioDevices::refresh()
{
    QList<AudioDevice> inputs;
    QList<AudioDevice> outputs;
    GList *devices = gst_device_monitor_get_devices(m_monitor);
    for (GList *l = devices; l; l = l->next) {
        auto *device = GST_DEVICE(l->data);
        gchar *name = gst_device_get_display_name(device);
        // The display name is fetched separately, so when the id fell back to the display name the
        // two are equal.
        AudioDevice d{deviceId(device), QString::fromUtf8(name)};
        g_free(name);
        // Devices without any id are skipped, since a call selects devices by id.
        if (d.id.isEmpty())
            continue;
        (isInput(device) ? inputs : outputs).append(d);
    }
    g_list_free_full(devices, gst_object_unref);
    // Uses AudioDevice's defaulted ==, so changed() fires only when an id, a name or the order
    // differs; a DEVICE_CHANGED message that alters neither list emits nothing.
    if (inputs == m_inputs && outputs == m_outputs)
        return;
    m_inputs = inputs;
    m_outputs = outputs;
    Q_EMIT changed();
}

GstElement *AudioDevices::createElement(const QString &id, bool input)
{
    ensureGstInitialized();
    // Asks the device providers themselves: they are shared by every monitor of the process, and
    // a monitor made and dropped here would cut the running one off from the providers' notices.
    GstElement *element = nullptr;
    // Lists every provider factory ranked marginal or above.
    GList *factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_MARGINAL);
    // Both loops stop at the first match, so an id shared by several devices resolves to the first
    // provider's first such device.
    for (GList *f = factories; f && !element; f = f->next) {
        GstDeviceProvider *provider = gst_device_provider_factory_get(GST_DEVICE_PROVIDER_FACTORY(f->data));
        if (!provider)
            continue;
        GList *devices = gst_device_provider_get_devices(provider);
        for (GList *l = devices; l && !element; l = l->next) {
            auto *device = GST_DEVICE(l->data);
            // The class check keeps an input id from yielding a sink element and an output id from
            // yielding a source.
            const bool audio = gst_device_has_classes(device, input ? "Audio/Source" : "Audio/Sink");
            if (audio && deviceId(device) == id)
                element = gst_device_create_element(device, nullptr);
        }
        g_list_free_full(devices, gst_object_unref);
        gst_object_unref(provider);
    }
    // The list holds referenced factory objects, and this call releases them with the list.
    gst_plugin_feature_list_free(factories);
    return element;
}

} // namespace vl::media
