#pragma once

#include "fault_control.h"
#include "http_types.h"

#include <QtCore/QHash>
#include <QtCore/QList>

#include <optional>

namespace vl::standin {

// State behind the "/__standin/" controls: canned answers, delays and request counts. Requests
// are matched by method and exact path (no query).
class TestControls
{
public:
    // Answers the next `times` matching requests (-1: every one until reset) instead of the route.
    void addCannedResponse(const QByteArray &method, const QString &path, Response response, int times);
    // Holds back the answers of the next `times` matching requests (-1: every one) by ms.
    void addDelay(const QByteArray &method, const QString &path, qint64 ms, int times);

    // Called once per request as it arrives: counts it and takes what applies to it.
    struct Plan
    {
        std::optional<Response> canned;
        qint64 delayMs = 0;
    };
    Plan arrive(const QByteArray &method, const QString &path);

    int count(const QByteArray &method, const QString &path) const;
    int countAnyMethod(const QString &path) const;
    // Routes made to misbehave on purpose; reset() switches them off too.
    FaultControl &faults() { return m_faults; }
    void reset();

private:
    struct Canned
    {
        QByteArray method;
        QString path;
        Response response;
        int remaining;
    };
    struct Delay
    {
        QByteArray method;
        QString path;
        qint64 ms;
        int remaining;
    };
    QList<Canned> m_canned;
    QList<Delay> m_delays;
    QHash<QPair<QByteArray, QString>, int> m_counts;
    FaultControl m_faults;
};

} // namespace vl::standin
