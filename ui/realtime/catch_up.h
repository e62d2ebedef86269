#pragma once

#include "clock.h"

#include <QtCore/QObject>

#include <optional>

namespace vl::realtime {

// The catch-up counter of the organisation shell. The channel has no replay, so after a gap the
// shell refetches: the counter goes up on the system's "online" event, and when the window shows
// again after more than 60 s hidden. Shorter absences do nothing.
class CatchUp final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int reconnectEpoch READ reconnectEpoch NOTIFY reconnectEpochChanged)

public:
    static constexpr qint64 kHiddenGapMs = 60'000;

    explicit CatchUp(base::Clock &clock, QObject *parent = nullptr);

    int reconnectEpoch() const { return m_epoch; }

    void online();
    void hidden();
    void shown();

Q_SIGNALS:
    void reconnectEpochChanged(int epoch);

private:
    void bump();

    base::Clock &m_clock;
    int m_epoch = 0;
    std::optional<qint64> m_hiddenAt;
};

} // namespace vl::realtime
