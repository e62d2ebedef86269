#include "keypad_model.h"

#include "call_surface.h"
#include "softphone_provider.h"

namespace vl::calling {

KeypadModel::KeypadModel(SoftphoneProvider *provider, QObject *parent)
    : QObject(parent)
    , m_provider(provider)
{
    if (provider) {
        connect(provider, &SoftphoneProvider::statusChanged, this, &KeypadModel::changed);
        connect(provider, &SoftphoneProvider::callStateChanged, this, &KeypadModel::changed);
    }
}

void KeypadModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT changed();
}

QString KeypadModel::displayText() const
{
    return keypadDisplayText(m_text);
}

bool KeypadModel::callUp() const
{
    if (!m_provider)
        return false;
    return !m_provider->primaryLine().isIdle() || !m_provider->secondaryLine().isIdle();
}

bool KeypadModel::onCallOrDialling() const
{
    if (!m_provider || !m_provider->activeLine())
        return false;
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
    default: return QStringLiteral("Go online to place calls");
    }
}

void KeypadModel::press(const QString &key)
{
    if (!isKeypadKey(key))
        return;
    if (m_provider && key != QLatin1String("+"))
        m_provider->pressDigit(key);
    if (!onCallOrDialling())
        setText(m_text + key);
}

void KeypadModel::backspace()
{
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
