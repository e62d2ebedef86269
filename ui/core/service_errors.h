#pragma once

#include "api_result.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace vl::core {

// What went wrong with a call to the service, as a person is told: one sentence per kind, never
// the answer's body, status line or code (those go to the log).
enum class ServiceFailure {
    NoNetwork,     // no answer at all: offline, refused, timed out
    ServiceFailed, // the service answered with an error it did not explain
    Unreadable,    // an answer that is not what the app expects (garbage, wrong types, too large)
    NotAllowed,    // 401 or 403 without a known reason
};

QString failureSentence(ServiceFailure failure);

// The code a client gives a successful answer it could not read (not JSON where JSON was due,
// over the size cap, fields of the wrong type); the service never sends it.
inline const QString kUnreadableAnswerCode = QStringLiteral("vl_unreadable_answer");

// The kind for an HTTP status; 0 means no answer arrived.
ServiceFailure failureOfStatus(int status);
// The kind of a client's error as the cache keeps it.
ServiceFailure failureOf(const QueryError &error);

// Writes one line to the log for a failed or refused answer: the call, its status, the body's size
// and, for an error answer only, a short excerpt with control characters escaped.
void logServiceFailure(const QString &call, int status, const QByteArray &body, const QString &why);

} // namespace vl::core
