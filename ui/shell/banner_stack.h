#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vl::shell {

class BannerSource;

// One banner above the shell's content. action is the machine name of its button ("" for none);
// the banner's source acts on it when the button is pressed.
struct Banner
{
    QString id;
    QString title;
    QString message;
    QString actionText;
    QString action;
    QString tone = QStringLiteral("info"); // "info", "warning", "danger"
    // Shown over pushed screens too, not only at a tab root.
    std::optional<bool> everywhere;
    // Has a close button; closing is up to the banner's source.
    bool closable = false;

    bool operator==(const Banner &) const = default;
};

namespace banners {
// The fixed order of banner ids; an id not in the list sorts just before "other-line".
const QStringList &order();
int rank(const QString &id);
// Banners shown over pushed screens unless they say otherwise.
bool everywhereByDefault(const QString &id);
} // namespace banners

// The stack of banners of the organisation shell. Parts of the app set and clear their banner by
// id, each as the source that answers its buttons; the model lists those that show now, in the
// fixed order (equal ids keep the order they were set in): all of them at a tab root or while a
// call is up, only the "everywhere" ones over a pushed screen.
//
// Roles: bannerId, title, message, actionText, tone, closable.
class BannerStack : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the organisation shell")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, MessageRole, ActionTextRole, ToneRole, ClosableRole };

    explicit BannerStack(QObject *parent = nullptr);

    // Puts the banner in place of the one with its id (or adds it). Its buttons go to owner (none:
    // the action button does nothing and the close button removes it).
    void set(const Banner &banner, BannerSource *owner = nullptr);
    void clear(const QString &id);
    // The sources are going: the banners stay until cleared but their buttons reach nobody.
    void forgetSources() { m_owners.clear(); }
    void setShowAll(bool all);
    bool showAll() const { return m_showAll; }

    // Every banner set, in order, whether shown or not.
    QList<Banner> all() const { return m_all; }
    QList<Banner> shown() const { return m_shown; }
    std::optional<Banner> find(const QString &id) const;

    // From QML: the button of a banner was pressed; its source acts.
    Q_INVOKABLE void activate(const QString &id);
    // From QML: the close button of a closable banner was pressed; its source decides.
    Q_INVOKABLE void close(const QString &id);
    // From QML: another part of the app sets a banner (the two-step grace banner, for one).
    Q_INVOKABLE void setBanner(const QString &id, const QString &title, const QString &message,
                               const QString &actionText = {}, const QString &action = {});
    Q_INVOKABLE void clearBanner(const QString &id) { clear(id); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    void refilter();

    QList<Banner> m_all;
    QList<Banner> m_shown;
    QHash<QString, BannerSource *> m_owners;
    bool m_showAll = true;
};

} // namespace vl::shell
