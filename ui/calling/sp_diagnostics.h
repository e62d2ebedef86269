#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

namespace vl::core {
class LocalStore;
}

namespace vl::calling {

// The softphone's diagnostics. Lines prefixed "[sp-diag]" go to the info log when the window's
// debug flag is set or local storage "vl_sp_debug" is "1".
class SpDiagnostics
{
public:
    static inline const QString kStorageKey = QStringLiteral("vl_sp_debug");

    static void setWindowFlag(bool on);
    static bool enabled(const core::LocalStore *store);
    // Writes the line when diagnostics are on.
    static void line(const core::LocalStore *store, const QString &event, const QVariantMap &fields = {});
};

// The trace log a developer can switch on for a session: while one is installed, every trace
// point of the engine and the calling service appends an entry. Off (not installed) by default.
class SipTraceLog
{
public:
    struct Entry
    {
        QString at; // UTC time of day, "HH:MM:SS.mmm"
        QString event;
        QVariantMap fields;
        QString stack; // where the trace came from, innermost first, joined with " | "
    };
    // Oldest entries are dropped beyond this, so a log left on for days stays small.
    static constexpr qsizetype kMaxEntries = 5000;

    static SipTraceLog *current();
    static SipTraceLog &install();
    static void uninstall();

    void append(qint64 nowMs, const QString &event, const QVariantMap &fields, const QStringList &stack);
    const QList<Entry> &entries() const { return m_entries; }

    static QString timeOfDay(qint64 msSinceEpoch);

private:
    QList<Entry> m_entries;
};

} // namespace vl::calling
