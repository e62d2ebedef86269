#pragma once

#include "call_surface.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

namespace vl::calling {

class SoftphoneProvider;

// The twelve keys of a phone keypad as every keypad shows them: the keys in order, what assistive
// technology reads for each ("2 ABC", "Star") and the letters under them.
class KeypadKeys final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList keys READ keys CONSTANT)
    Q_PROPERTY(QStringList names READ names CONSTANT)
    Q_PROPERTY(QStringList subLabels READ subLabels CONSTANT)

public:
    using QObject::QObject;
    static QStringList keys() { return keypadKeys(); }
    static QStringList names() { return keypadAccessibleNames(); }
    static QStringList subLabels() { return keypadSubLabels(); }
};

// The phone's keypad: the number being typed, the call button and the line under it. The text
// outlives the screen (the keypad's root is unmounted while a route is on top), so the calling
// feature owns the model and lends it to the screen.
class KeypadModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the calling feature")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(QString displayText READ displayText NOTIFY changed)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(bool canPlaceCall READ canPlaceCall NOTIFY changed)
    Q_PROPERTY(QString callButtonName READ callButtonName NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(bool backspaceVisible READ backspaceVisible NOTIFY changed)

public:
    // provider: none without an extension (nothing can be dialled).
    explicit KeypadModel(SoftphoneProvider *provider, QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QString displayText() const;
    QString placeholder() const { return QStringLiteral("Enter a number"); }
    // Online, no call up and something typed.
    bool canPlaceCall() const;
    QString callButtonName() const;
    QString hint() const;
    bool backspaceVisible() const { return !m_text.isEmpty(); }

public Q_SLOTS:
    // A keypad key: its tone, DTMF when a call is on, and the key added to the text unless the
    // active line is on a call or dialling.
    void press(const QString &key);
    void backspace();
    // The call button: places the call for the text (the placing rule brings the phone online
    // when it must).
    void placeCall();
    // A key of the computer keyboard while no text field has the focus: digits, "*", "#" and "+"
    // press their key, Backspace removes the last character, Enter places the call. True when
    // the key was the keypad's.
    bool handleKey(const QString &text, int key, int modifiers);

Q_SIGNALS:
    void changed();

private:
    bool callUp() const;
    bool onCallOrDialling() const;

    QPointer<SoftphoneProvider> m_provider;
    QString m_text;
};

} // namespace vl::calling
