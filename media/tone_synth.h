#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <optional>
#include <utility>

namespace vl::media {

// The softphone's own sounds, rendered as mono float PCM at kRate (samples in -1..1). Everything
// here is pure computation: no GStreamer, no Qt event loop, callable from any thread.
namespace tones {

constexpr int kRate = 48000;
// The level of cue and key tones, and the volume the ringback level is derived from.
constexpr double kVolume = 0.4;

enum class Waveform { Sine, Triangle, Square };

// One oscillator note of a cue or key tone, times in seconds from the moment the sound starts.
struct Note
{
    double hz = 0;
    double startS = 0;
    double durationS = 0;
    Waveform wave = Waveform::Sine;
};

// The notes of a cue: "answer", "hangup", "hold", "mute", "unmute"; empty for any other name.
QVector<Note> cueNotes(QStringView cue);
// The low and high frequency of a keypad key (1-9, 0, * and #); nothing for any other character.
std::optional<std::pair<double, double>> dtmfPair(QChar key);
// The level a ringback burst or busy pulse is held at for a volume: never below 0.0002.
double signalLevel(double volume);

// Notes through their own gain each: a linear 5 ms attack to `volume`, held until 20 ms before the
// note's end, a linear release to 0 at its end. The buffer ends with the last note.
QVector<float> renderNotes(const QVector<Note> &notes, double volume = kVolume);
// Empty for an unknown cue or key.
QVector<float> renderCue(QStringView cue, double volume = kVolume);
QVector<float> renderDtmf(QChar key, double volume = kVolume);

// One ringback burst: 440 + 480 Hz through one gain, rising exponentially from 0.0001 to the level
// in 20 ms, held to 1.98 s, falling exponentially to 0.0001 at 2 s; the oscillators stop at 2.02 s.
QVector<float> renderRingbackBurst(double volume = kVolume);
// The busy signal: 480 + 620 Hz, three pulses at 0, 1 and 2 s shaped like a ringback burst (held
// to 0.48 s, down at 0.5 s); the oscillators stop at 2.6 s.
QVector<float> renderBusy(double volume = kVolume);
// The speaker check: 528 Hz for 0.62 s, rising exponentially from 0.0001 to 0.18 in 30 ms and
// falling exponentially to 0.0001 at 0.6 s.
QVector<float> renderSpeakerTest();

// The ringtone: a short rising phrase of bell-like notes, then a pause; one loop of it.
QVector<float> renderRingtone();
// The length of one ringtone loop and of its sounding part, in seconds.
constexpr double kRingtoneLoopS = 3.5;
constexpr double kRingtoneSoundS = 2.2;

} // namespace tones

// A RIFF/WAVE file of mono 16-bit PCM at the given rate.
QByteArray encodeWav(const QVector<float> &samples, int rate = tones::kRate);

// The samples of a WAVE file of 16-bit or 32-bit float PCM, mono, at tones::kRate; nothing for
// any other file (another format, rate or channel count, or a damaged file). A data chunk that
// claims more than the file holds is read as far as the file goes.
std::optional<QVector<float>> decodeWav(const QByteArray &file);

} // namespace vl::media
