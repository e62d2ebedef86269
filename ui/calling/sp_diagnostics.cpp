/*
 * Holds process-wide softphone diagnostics state: a window flag that, together with a stored
 * setting, gates log lines, and one optional SipTraceLog in a file-level pointer. install creates
 * the log once and returns it; current is null before install and after uninstall.
 */
#include "sp_diagnostics.h"

#include "calling_log.h"

#include "local_store.h"

#include <memory>

namespace vl::calling {

namespace {
bool g_windowFlag = false;
std::unique_ptr<SipTraceLog> g_traceLog;
constexpr qint64 kDayMs = 24LL * 3600 * 1000;
} // namespace

void SpDiagnostics::setWindowFlag(bool on)
{
    g_windowFlag = on;
}

bool SpDiagnostics::enabled(const core::LocalStore *store)
{
    // Either source turns diagnostics on; a missing store or key counts as off.
    return g_windowFlag || (store && store->getItem(kStorageKey).value_or(QString()) == QLatin1String("1"));
}

void SpDiagnostics::line(const core::LocalStore *store, const QString &event, const QVariantMap &fields)
{
    if (enabled(store))
        qCInfo(lcCalling).noquote() << "[sp-diag]" << event << fields;
}

SipTraceLog *SipTraceLog::current()
{
    return g_traceLog.get();
}

SipTraceLog &SipTraceLog::install()
{
    if (!g_traceLog)
        g_traceLog = std::make_unique<SipTraceLog>();
    return *g_traceLog;
}

void SipTraceLog::uninstall()
{
    g_traceLog.reset();
}

QString SipTraceLog::timeOfDay(qint64 msSinceEpoch)
{
    // C++ % keeps the dividend's sign, so times before the epoch are shifted into 0..kDayMs; e.g.
    // -1000 → 86399000 → 23:59:59.000.
    qint64 ms = msSinceEpoch % kDayMs;
    if (ms < 0)
        ms += kDayMs;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

void SipTraceLog::append(qint64 nowMs, const QString &event, const QVariantMap &fields, const QStringList &stack)
{
    if (m_entries.size() >= kMaxEntries)
        m_entries.removeFirst();
    // Only the seven innermost stack frames are kept.
    m_entries.append(Entry{timeOfDay(nowMs), event, fields, stack.mid(0, 7).join(QStringLiteral(" | "))});
}

} // namespace vl::calling
