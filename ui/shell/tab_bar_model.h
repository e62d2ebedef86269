#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

namespace vl::shell {

// The tab bar: the shell's tabs with their labels and badges.
// Roles: tabId, label, badge ("", a number or "9+"), badgeSpoken ("{badge} new"), dot (More's
// "Something new"), accessibleName (the label with what is new), current.
class TabBarModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the organisation shell")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        TabIdRole = Qt::UserRole + 1,
        LabelRole,
        BadgeRole,
        BadgeSpokenRole,
        DotRole,
        AccessibleNameRole,
        CurrentRole
    };

    struct Tab
    {
        QString id;
        QString label;
        int badge = 0;
        bool dot = false;
        bool operator==(const Tab &) const = default;
    };

    explicit TabBarModel(QObject *parent = nullptr);

    void setTabs(const QList<Tab> &tabs);
    void setCurrent(const QString &tabId);
    const QList<Tab> &tabs() const { return m_tabs; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<Tab> m_tabs;
    QString m_current;
};

} // namespace vl::shell
