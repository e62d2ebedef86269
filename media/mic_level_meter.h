#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace vl::media {

namespace detail {
class BusBridge;
} // namespace detail

// Listens to one microphone and reports how loud it is: the peak of each short interval, 0..1 of
// full scale, from a GStreamer level meter. For the microphone test of the settings and the
// readiness check; calls never go through it. Main thread.
class MicLevelMeter final : public QObject
{
    Q_OBJECT
public:
    // How often a peak is reported.
    static constexpr int kIntervalMs = 50;

    enum class Failure { Blocked, Unavailable };
    Q_ENUM(Failure)

    explicit MicLevelMeter(QObject *parent = nullptr);
    ~MicLevelMeter() override;

    // Opens the microphone with this id (the system default for an empty one) and starts
    // measuring; false when it could not be opened (failed() is not raised then). A running meter
    // is stopped first.
    bool start(const QString &deviceId);
    // Releases the microphone.
    void stop();
    // The failure of the last start, once it failed.
    Failure lastFailure() const { return m_failure; }

    // Whether the microphone (the system default for an empty id) can be opened now: opens it and
    // closes it again.
    static bool canOpen(const QString &deviceId = {});

Q_SIGNALS:
    void peak(double value);
    // The running microphone stopped working (unplugged, taken away); the meter has stopped.
    void failed(vl::media::MicLevelMeter::Failure failure);

private:
    void onMessage(GstMessage *message);

    GstElement *m_pipeline = nullptr;
    std::unique_ptr<detail::BusBridge> m_bus;
    Failure m_failure = Failure::Unavailable;
};

} // namespace vl::media
