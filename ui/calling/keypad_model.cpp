/*
 * Holds the keypad's typed text, derives the call button and hint from the provider, and keeps
 * contact suggestions in step with the text. Each text change goes setText, then showSuggestions
 * with the old list so the exact match follows the text at once, then scheduleSuggestions, a
 * debounced timer, then fetchSuggestions, then showSuggestions with the answer. m_suggestSerial
 * ties each answer to the text it was asked for, and m_merged with m_shown is what suggestions()
 * and pickSuggestion read by index.
 */
#include "keypad_model.h"

#include "call_surface.h"
#include "ring_end.h"
#include "softphone_provider.h"

#include "detach.h"
#include "phone_api.h"
#include "phone_number.h"

#include <QtCore/QJsonObject>
#include <QtCore/QVariantMap>

namespace vl::calling {

KeypadModel::KeypadModel(SoftphoneProvider *provider, base::Clock &clock, const core::PhoneApi *api, QObject *parent)
    : QObject(parent)
    , m_provider(provider)
    , m_clock(clock)
    , m_api(api)
{
    // Without a provider nothing is connected; changed then comes only from text edits.
    if (provider) {
        connect(provider, &SoftphoneProvider::statusChanged, this, &KeypadModel::changed);
        connect(provider, &SoftphoneProvider::callStateChanged, this, &KeypadModel::changed);
    }
}

void KeypadModel::setText(const QString &text)
{
    // An unchanged text neither notifies nor starts a new request.
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT changed();
    // The list stays until the new answer comes; what is exactly the number follows the text now.
    showSuggestions(m_merged);
    scheduleSuggestions();
}

QVariantList KeypadModel::suggestions() const
{
    QVariantList rows;
    // others holds indexes into m_merged. The detail joins only non-empty parts: no company and
    // label "Mobile" gives "Mobile · " followed by the number's display form.
    for (const int i : m_shown.others) {
        const DialSuggestion &s = m_merged.at(i);
        QStringList detail;
        for (const QString &part : {s.company, s.label, phoneDisplayForm(s.number)}) {
            if (!part.isEmpty())
                detail.append(part);
        }
        const QString line = detail.join(QStringLiteral(" · "));
        rows.append(QVariantMap{{QStringLiteral("name"), s.name},
                                {QStringLiteral("detail"), line},
                                {QStringLiteral("number"), s.number},
                                {QStringLiteral("accessibleName"), QString(s.name + QStringLiteral(", ") + line)}});
    }
    return rows;
}

void KeypadModel::pickSuggestion(int index)
{
    // Any negative index means the exact suggestion, whose index is itself -1 when there is none;
    // an index past the shown others also becomes -1, and both are rejected below.
    const int at = index < 0 ? m_shown.exactIndex : (index < m_shown.others.size() ? m_shown.others.at(index) : -1);
    if (at < 0 || at >= m_merged.size())
        return;
    setText(m_merged.at(at).number);
}

void KeypadModel::scheduleSuggestions()
{
    // Cancelling the pending timer means only a text left alone for kSuggestDelayMs is asked
    // about. The serial rises even without an api, so an answer already in flight is dropped.
    m_clock.cancel(m_suggestTimer);
    ++m_suggestSerial;
    if (!m_api)
        return;
    m_suggestTimer = m_clock.after(kSuggestDelayMs, this, [this] {
        m_suggestTimer = 0;
        // The query is built from the text when the timer fires, not when it was set.
        const SuggestQuery query = classifySuggestQuery(m_text);
        if (query.kind == SuggestQuery::Kind::None) {
            showSuggestions({});
            return;
        }
        base::detach(fetchSuggestions(query, m_suggestSerial));
    });
}

QCoro::Task<> KeypadModel::fetchSuggestions(SuggestQuery query, quint64 serial)
{
    // The QPointer covers a model destroyed during the await. The serial check drops stale
    // answers: "12" asked with serial 3, then "123" makes it 4, so the answer for 3 is ignored.
    QPointer<KeypadModel> self(this);
    const core::PhoneResult result = co_await m_api->request(suggestPath(query, kMaxSuggestions));
    if (!self || serial != m_suggestSerial)
        co_return;
    // A failure shows none; the number can still be dialled as typed.
    const QJsonArray found =
        result.ok() ? result.value.toObject().value(QLatin1String("suggestions")).toArray() : QJsonArray();
    // Contacts only: the team directory and this computer's contacts add their lists here when
    // they exist.
    showSuggestions(mergeSuggestions({contactSuggestions(found, query)}, kMaxSuggestions));
}

void KeypadModel::showSuggestions(QList<DialSuggestion> merged)
{
    KeypadSuggestions shown = keypadSuggestions(merged, m_text);
    // Notifying only on a real difference keeps the list from redrawing when an answer repeats
    // what is shown.
    if (merged == m_merged && shown.exact == m_shown.exact && shown.exactIndex == m_shown.exactIndex
        && shown.others == m_shown.others)
        return;
    m_merged = std::move(merged);
    m_shown = std::move(shown);
    Q_EMIT suggestionsChanged();
}

QString KeypadModel::displayText() const
{
    return keypadDisplayText(m_text);
}

bool KeypadModel::callUp() const
{
    if (!m_provider)
        return false;
    // A call is up when either line is not idle, whichever one is active.
    return !m_provider->primaryLine().isIdle() || !m_provider->secondaryLine().isIdle();
}

bool KeypadModel::onCallOrDialling() const
{
    if (!m_provider || !m_provider->activeLine())
        return false;
    // Only the active line decides whether keys go to the call instead of the text.
    const LineKind kind = m_provider->lineState(*m_provider->activeLine()).kind;
    return kind == LineKind::OnCall || kind == LineKind::Dialing;
}

bool KeypadModel::canPlaceCall() const
{
    return m_provider && m_provider->status() == EngineStatus::Online && !callUp() && !m_text.trimmed().isEmpty();
}

QString KeypadModel::callButtonName() const
{
    return m_provider && m_provider->status() == EngineStatus::Online ? QStringLiteral("Place call")
                                                                      : QStringLiteral("Go online to call");
}

QString KeypadModel::hint() const
{
    if (!m_provider)
        return QStringLiteral("No extension assigned. Ask an admin to set one up to make calls.");
    switch (m_provider->status()) {
    case EngineStatus::Online: return {};
    case EngineStatus::Connecting: return QStringLiteral("Connecting…");
    // Every status other than Online and Connecting gets this hint.
    default: return QStringLiteral("Go online to place calls");
    }
}

void KeypadModel::press(const QString &key)
{
    if (!isKeypadKey(key))
        return;
    // "+" is never sent to the provider; every other key is, even with no call up.
    if (m_provider && key != QLatin1String("+"))
        m_provider->pressDigit(key);
    // On a call or dialling, a key is only sent as DTMF and the typed number stays as it was.
    if (!onCallOrDialling())
        setText(m_text + key);
}

void KeypadModel::backspace()
{
    // Backspace is refused while any line is up, a wider rule than press, which looks only at the
    // active line.
    if (m_text.isEmpty() || callUp())
        return;
    setText(m_text.chopped(1));
}

void KeypadModel::placeCall()
{
    // The button is enabled only online; Enter also offline, where placing brings the phone up.
    if (!m_provider || callUp() || m_text.trimmed().isEmpty())
        return;
    m_provider->requestPlaceCall(m_text);
}

bool KeypadModel::handleKey(const QString &text, int key, int modifiers)
{
    // Ctrl, Meta or Alt combinations are left to other shortcuts; Shift passes, so "*" or "#"
    // typed with Shift still count.
    if (Qt::KeyboardModifiers(modifiers) & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier))
        return false;
    if (key == Qt::Key_Backspace) {
        backspace();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        placeCall();
        return true;
    }
    if (!isKeypadKey(text))
        return false;
    press(text);
    return true;
}

} // namespace vl::calling
