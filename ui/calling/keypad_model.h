#pragma once

#include "call_surface.h"
#include "dial_suggestions.h"

#include "clock.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

namespace vl::core {
class PhoneApi;
} // namespace vl::core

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

// The phone's keypad: the number being typed, who it may be, the call button and the line under
// it. The text outlives the screen (the keypad's root is unmounted while a route is on top), so
// the calling feature owns the model and lends it to the screen.
//
// Suggestions are asked of the organisation's contacts 150 ms after the text stops changing; an
// answer for an older text is dropped, and a failed request shows none.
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
    // "{name} · {label}" of the suggestion that is exactly the typed number, else "".
    Q_PROPERTY(QString exactSuggestion READ exactSuggestion NOTIFY suggestionsChanged)
    // Up to four more, each {name, detail, number, accessibleName}.
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY suggestionsChanged)

public:
    static constexpr qint64 kSuggestDelayMs = 150;
    static constexpr int kMaxSuggestions = 6;

    // provider: none without an extension (nothing can be dialled). api: the organisation's
    // contacts for suggestions (none: no suggestions); it must outlive the model.
    KeypadModel(SoftphoneProvider *provider, base::Clock &clock, const core::PhoneApi *api, QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QString displayText() const;
    QString placeholder() const { return QStringLiteral("Enter a number"); }
    // Online, no call up and something typed.
    bool canPlaceCall() const;
    QString callButtonName() const;
    QString hint() const;
    bool backspaceVisible() const { return !m_text.isEmpty(); }
    QString exactSuggestion() const { return m_shown.exact; }
    QVariantList suggestions() const;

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
    // A suggestion under the number, by its place in `suggestions` (-1: the exact one): its
    // number becomes the text.
    void pickSuggestion(int index);

Q_SIGNALS:
    void changed();
    void suggestionsChanged();

private:
    bool callUp() const;
    bool onCallOrDialling() const;
    void scheduleSuggestions();
    QCoro::Task<> fetchSuggestions(SuggestQuery query, quint64 serial);
    void showSuggestions(QList<DialSuggestion> merged);

    QPointer<SoftphoneProvider> m_provider;
    base::Clock &m_clock;
    const core::PhoneApi *m_api;
    QString m_text;
    base::Clock::TimerId m_suggestTimer = 0;
    quint64 m_suggestSerial = 0; // the text each answer was asked for; older answers are dropped
    QList<DialSuggestion> m_merged;
    KeypadSuggestions m_shown;
};

} // namespace vl::calling
