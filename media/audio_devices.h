#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

typedef struct _GstDeviceMonitor GstDeviceMonitor;
typedef struct _GstElement GstElement;

namespace vl::media {

namespace detail {
class BusBridge;
} // namespace detail

struct AudioDevice
{
    QString id;   // stable for the device while it is plugged in; what a call is given
    QString name; // the system's display name (may be empty)
    bool operator==(const AudioDevice &) const = default;
};

// The system's microphones and speakers, kept current while the object lives.
class AudioDevices : public QObject
{
    Q_OBJECT
public:
    explicit AudioDevices(QObject *parent = nullptr);
    ~AudioDevices() override;

    QList<AudioDevice> inputs() const { return m_inputs; }
    QList<AudioDevice> outputs() const { return m_outputs; }

    // Enumerates again (also done on every device change the system reports).
    void refresh();

    // An element for the device with this id, or nullptr when there is none.
    static GstElement *createElement(const QString &id, bool input);

Q_SIGNALS:
    void changed();

private:
    GstDeviceMonitor *m_monitor = nullptr;
    std::unique_ptr<detail::BusBridge> m_bus;
    QList<AudioDevice> m_inputs;
    QList<AudioDevice> m_outputs;
};

} // namespace vl::media
