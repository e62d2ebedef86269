/*
 * Keeps per-test overrides in the order they were added and applies them as requests come in.
 * arrive() counts the request by method and path, then takes at most one canned answer and one
 * delay, each from the oldest matching entry. An entry with a positive count is removed when the
 * count reaches zero; a -1 entry stays until reset().
 */
#include "test_controls.h"

namespace vl::standin {

void TestControls::addCannedResponse(const QByteArray &method, const QString &path, Response response, int times)
{
    m_canned.append(Canned{method, path, std::move(response), times});
}

void TestControls::addDelay(const QByteArray &method, const QString &path, qint64 ms, int times)
{
    m_delays.append(Delay{method, path, ms, times});
}

TestControls::Plan TestControls::arrive(const QByteArray &method, const QString &path)
{
    // Counted before any override is applied, so canned and delayed requests also show up in
    // count().
    ++m_counts[qMakePair(method, path)];
    Plan plan;
    // The oldest entry that matches is used first, so queued answers come out in order.
    for (auto it = m_canned.begin(); it != m_canned.end(); ++it) {
        if (it->method == method && it->path == path) {
            plan.canned = it->response;
            if (it->remaining > 0 && --it->remaining == 0)
                m_canned.erase(it);
            break;
        }
    }
    for (auto it = m_delays.begin(); it != m_delays.end(); ++it) {
        if (it->method == method && it->path == path) {
            plan.delayMs = it->ms;
            if (it->remaining > 0 && --it->remaining == 0)
                m_delays.erase(it);
            break;
        }
    }
    return plan;
}

int TestControls::count(const QByteArray &method, const QString &path) const
{
    return m_counts.value(qMakePair(method, path));
}

int TestControls::countAnyMethod(const QString &path) const
{
    int n = 0;
    // Keys are (method, path) pairs, so this sums one path over every method.
    for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it) {
        if (it.key().second == path)
            n += it.value();
    }
    return n;
}

void TestControls::reset()
{
    m_canned.clear();
    m_delays.clear();
    m_counts.clear();
    m_faults.clear();
}

} // namespace vl::standin
