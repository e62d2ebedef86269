#pragma once

#include <QtCore/QString>

typedef struct _GstElement GstElement;

namespace vl::media {

// Where a call's audio comes from and goes to. The application uses the system's devices (the
// default ones, or one chosen by id from AudioDevices); tests use a sine tone and a probe sink
// whose decoded PCM they can analyse.
struct MediaEndpoints
{
    enum class Source { Default, Device, TestTone };
    enum class Sink { Default, Device, Probe };

    Source source = Source::Default;
    QString inputDeviceId;
    double toneHz = 440;
    double toneVolume = 0.5;

    Sink sink = Sink::Default;
    QString outputDeviceId;

    static MediaEndpoints system() { return {}; }
    static MediaEndpoints testTone(double hz)
    {
        MediaEndpoints e;
        e.source = Source::TestTone;
        e.toneHz = hz;
        e.sink = Sink::Probe;
        return e;
    }
};

namespace detail {
// A live audio source for the endpoints. A device that cannot be opened falls back to the
// system default, and when there is no working input at all, to live silence: a call without a
// microphone still connects and still plays the far end.
GstElement *createSource(const MediaEndpoints &e);
// The microphone with this id, or the system's default one for an empty id, without fallbacks:
// nullptr when it cannot be opened.
GstElement *createInput(const QString &deviceId);
// An audio sink for the endpoints other than the probe, with the same fallbacks (ending in a
// clock-synchronised fakesink).
GstElement *createSink(const MediaEndpoints &e);
} // namespace detail

} // namespace vl::media
