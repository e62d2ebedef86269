/*
 * Holds the raw grace date of the two-step banner and decides whether the banner shows.
 * applyStatus() picks the earliest future date from the status answer and offerDate() takes a
 * single header value; both store it through setDate(). Dismissal and finished set-up are flags
 * that only reset() clears. parseDate() reads milliseconds or ISO text, and dateText() formats the
 * date for the locale or falls back to the raw text. Each change emits changed only when the
 * banner was or becomes visible.
 */
#include "grace_banner_model.h"

#include "clock.h"

#include <QtCore/QJsonArray>

namespace vl::core {

GraceBannerModel::GraceBannerModel(base::Clock &clock, QLocale locale, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_locale(std::move(locale))
{
}

std::optional<QDateTime> GraceBannerModel::parseDate(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double ms = value.toDouble();
        // Zero, negative values and values above 8.64e15 are refused.
        if (ms <= 0 || ms > 8.64e15)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    // The first format that gives a valid date wins; text that fits neither yields nullopt.
    for (const Qt::DateFormat format : {Qt::ISODateWithMs, Qt::ISODate}) {
        QDateTime parsed = QDateTime::fromString(text, format);
        if (parsed.isValid())
            return parsed;
    }
    return std::nullopt;
}

bool GraceBannerModel::visible() const
{
    return !m_raw.isEmpty() && !m_dismissed && !m_setUpDone;
}

QString GraceBannerModel::dateText() const
{
    // m_raw is always text, so this takes the ISO branch; a millisecond count stored as text is
    // not read as a number.
    const auto parsed = parseDate(QJsonValue(m_raw));
    if (!parsed)
        return m_raw;
    return m_locale.toString(parsed->toLocalTime().date(), QStringLiteral("MMM d"));
}

QString GraceBannerModel::title() const
{
    if (m_raw.isEmpty())
        return {};
    return QStringLiteral("Two-factor sign-in by %1").arg(dateText());
}

void GraceBannerModel::setDate(const QString &raw)
{
    if (m_raw == raw)
        return;
    const bool wasVisible = visible();
    m_raw = raw;
    // A date change while the banner is dismissed or set up emits nothing.
    if (wasVisible || visible())
        Q_EMIT changed();
}

void GraceBannerModel::applyStatus(const QJsonObject &status)
{
    // Any one of the three enrolment signs clears the date and hides the banner.
    const bool enrolled = status.value(QLatin1String("enrolled")).toBool()
                       || status.value(QLatin1String("enabled")).toBool()
                       || status.value(QLatin1String("passkeys")).toDouble() > 0;
    if (enrolled) {
        setDate({});
        return;
    }
    const qint64 now = m_clock.now();
    std::optional<QDateTime> earliest;
    QString earliestRaw;
    for (const QJsonValue &entry : status.value(QLatin1String("orgPolicies")).toArray()) {
        const QJsonObject policy = entry.toObject();
        if (policy.value(QLatin1String("policy")).toString() == QLatin1String("off")
            || policy.value(QLatin1String("satisfied")).toBool())
            continue;
        const QJsonValue grace = policy.value(QLatin1String("graceUntil"));
        const auto date = parseDate(grace);
        // Unreadable dates and dates at or before now are skipped.
        if (!date || date->toMSecsSinceEpoch() <= now)
            continue;
        if (!earliest || *date < *earliest) {
            earliest = date;
            // Text dates are kept as sent; numeric ones become ISO text, so parseDate() can read
            // m_raw back.
            earliestRaw = grace.isString() ? grace.toString().trimmed() : date->toString(Qt::ISODateWithMs);
        }
    }
    // If no policy qualifies, earliestRaw stays empty and the banner clears.
    setDate(earliestRaw);
}

void GraceBannerModel::offerDate(const QString &value)
{
    const QString raw = value.trimmed();
    // A blank header value is ignored rather than clearing the date.
    if (raw.isEmpty())
        return;
    const auto date = parseDate(QJsonValue(raw));
    // An unreadable value cannot be judged; it is shown as it came.
    if (date && date->toMSecsSinceEpoch() <= m_clock.now())
        return;
    // A header date replaces the stored one even when it is later.
    setDate(raw);
}

void GraceBannerModel::dismiss()
{
    if (m_dismissed)
        return;
    const bool wasVisible = visible();
    m_dismissed = true;
    if (wasVisible)
        Q_EMIT changed();
}

void GraceBannerModel::setUpDone()
{
    if (m_setUpDone)
        return;
    const bool wasVisible = visible();
    m_setUpDone = true;
    if (wasVisible)
        Q_EMIT changed();
}

void GraceBannerModel::reset()
{
    const bool wasVisible = visible();
    // Clears the date and both flags, so a date in the next session shows the banner again.
    m_raw.clear();
    m_dismissed = false;
    m_setUpDone = false;
    if (wasVisible)
        Q_EMIT changed();
}

} // namespace vl::core
