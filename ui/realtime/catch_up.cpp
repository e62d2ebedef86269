/*
 * Raises a reconnect epoch on online(), or on shown() after a hide longer than kHiddenGapMs, and
 * signals each new value.
 */
#include "catch_up.h"

namespace vl::realtime {

CatchUp::CatchUp(base::Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

void CatchUp::online()
{
    bump();
}

void CatchUp::hidden()
{
    if (!m_hiddenAt)
        m_hiddenAt = m_clock.now();
}

void CatchUp::shown()
{
    if (!m_hiddenAt)
        return;
    const qint64 away = m_clock.now() - *m_hiddenAt;
    m_hiddenAt.reset();
    // Strictly more: a gap of exactly 60 000 ms does not bump.
    if (away > kHiddenGapMs)
        bump();
}

void CatchUp::bump()
{
    ++m_epoch;
    Q_EMIT reconnectEpochChanged(m_epoch);
}

} // namespace vl::realtime
