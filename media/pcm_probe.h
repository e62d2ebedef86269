#pragma once

#include <QtCore/QObject>
#include <QtCore/QVector>

namespace vl::media {

// The decoded audio that reaches a probe sink: mono 16-bit PCM at kRate, the last second of it kept.
// Tests listen through it for a known tone; everything here runs on the main thread.
class PcmProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRate = 48000;

    explicit PcmProbe(QObject *parent = nullptr);

    void append(const QVector<qint16> &samples);
    void clear();

    // Samples received since creation (not reduced by clear()).
    qint64 totalSamples() const { return m_total; }
    // Samples held since the last clear(), at most one second's worth.
    qsizetype heldSamples() const { return m_samples.size(); }

    // Root mean square of the last windowMs of audio, 0..1 of full scale.
    double rms(int windowMs = 200) const;
    // Share of the energy of the last windowMs that lies at `hz` (Goertzel): near 1 for a pure tone
    // of that frequency, near 0 for another tone or noise.
    double toneShare(double hz, int windowMs = 200) const;
    // A tone at `hz` is clearly audible in the last windowMs.
    bool hears(double hz, int windowMs = 200) const;

Q_SIGNALS:
    void samplesArrived();

private:
    QVector<qint16> window(int windowMs) const;

    QVector<qint16> m_samples;
    qint64 m_total = 0;
};

} // namespace vl::media
