/*
 * Draws a named SVG icon from the app's resource folder in a chosen colour. svg reads each file
 * once into a process-wide cache. Whenever the name or colour changes, reload substitutes the
 * colour for "currentColor", builds a renderer and emits validChanged when the icon appears or
 * disappears. paint then draws it centred in a square.
 */
#include "icon_item.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

namespace vl::components {

namespace {

constexpr auto kIconFolder = ":/Velmora/Components/icons/";
constexpr qreal kDefaultSize = 20;

} // namespace

IconItem::IconItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(kDefaultSize, kDefaultSize);
    setAntialiasing(true);
}

IconItem::~IconItem() = default;

QStringList IconItem::names()
{
    QStringList names;
    const QDir folder(QString::fromLatin1(kIconFolder));
    for (const QString &file : folder.entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        names.append(file.chopped(4));
    return names;
}

QByteArray IconItem::svg(const QString &name)
{
    // Names are plain words; anything that could reach outside the icon folder is no icon.
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9-]+$"));
    if (!plain.match(name).hasMatch())
        return {};
    // Missing files are cached as empty text too, so a wrong name is looked up on disk only once.
    static QHash<QString, QByteArray> cache;
    if (auto it = cache.constFind(name); it != cache.constEnd())
        return *it;
    QFile file(QString::fromLatin1(kIconFolder) + name + QStringLiteral(".svg"));
    QByteArray text;
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    cache.insert(name, text);
    return text;
}

void IconItem::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    reload();
}

void IconItem::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    reload();
}

void IconItem::reload()
{
    const bool wasValid = valid();
    m_renderer.reset();
    QByteArray text = svg(m_name);
    if (!text.isEmpty()) {
        // The colour goes in as "#rrggbb" without alpha; alpha is applied as painter opacity in
        // paint.
        text.replace("currentColor", m_color.name(QColor::HexRgb).toLatin1());
        auto renderer = std::make_unique<QSvgRenderer>(text);
        if (renderer->isValid())
            m_renderer = std::move(renderer);
    }
    if (wasValid != valid())
        Q_EMIT validChanged();
    update();
}

void IconItem::paint(QPainter *painter)
{
    if (!m_renderer)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(m_color.alphaF());
    const qreal side = qMin(width(), height());
    // A square of the shorter side, centred; e.g. a 40 × 20 item gives a 20 × 20 box at x 10, y 0.
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    m_renderer->render(painter, box);
}

} // namespace vl::components
