#pragma once

#include <QtGui/QColor>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

#include <memory>

class QSvgRenderer;

namespace vl::components {

// One of the app's SVG icons, drawn in a given colour. The icons are stroked line drawings on a
// 24 × 24 grid that paint with "currentColor", so one file serves every theme and state.
// An icon is decorative: it is hidden from assistive technology, and the control that holds it
// carries the accessible name.
class IconItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(VlIcon)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY validChanged)

public:
    explicit IconItem(QQuickItem *parent = nullptr);
    ~IconItem() override;

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    // Whether name is one of the app's icons.
    bool valid() const { return m_renderer != nullptr; }

    // Every icon name, sorted.
    static QStringList names();
    // The SVG text of an icon, or empty when there is none by that name.
    static QByteArray svg(const QString &name);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void validChanged();

private:
    void reload();

    QString m_name;
    QColor m_color = Qt::black;
    std::unique_ptr<QSvgRenderer> m_renderer;
};

// The names of the app's icons, for QML (the component gallery shows them all).
class IconCatalog : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(VlIcons)
    QML_SINGLETON
    Q_PROPERTY(QStringList names READ names CONSTANT)

public:
    using QObject::QObject;
    static QStringList names() { return IconItem::names(); }
};

} // namespace vl::components
