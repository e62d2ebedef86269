#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

namespace vl::calling {

// The question a "tel:" link to an emergency number asks before anything dials: a web page must
// not place an emergency call with one click. One question at a time; each is answered exactly
// once ("Call" true, "Cancel", Escape or closing false).
class EmergencyDialSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the calling feature")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString number READ number NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString callText READ callText CONSTANT)
    Q_PROPERTY(QString callAccessibleName READ callAccessibleName NOTIFY changed)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)

public:
    using QObject::QObject;

    bool isOpen() const { return m_open; }
    QString number() const { return m_number; }
    QString title() const;
    QString body() const;
    QString callText() const { return QStringLiteral("Call"); }
    QString callAccessibleName() const { return QStringLiteral("Call ") + m_number; }
    QString cancelText() const { return QStringLiteral("Cancel"); }

public Q_SLOTS:
    // Asks about a number. A question still open is answered "no" first: only the latest link
    // can dial.
    void request(const QString &number);
    // The user's answer to the open question; nothing when none is open.
    void answer(bool confirmed);

Q_SIGNALS:
    void changed();
    void answered(const QString &number, bool confirmed);

private:
    bool m_open = false;
    QString m_number;
};

} // namespace vl::calling
