#pragma once

#include "shell_facts.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtQml/qqmlregistration.h>

namespace vl::shell {

// What the More menu reads.
struct MoreMenuInputs
{
    bool crm = false; // the CRM shell with CRM enabled
    LayoutFacts layout;
    QString pinnedWorkType;
    QSet<QString> permissions;
    bool updateAvailable = false;
    QString updateTitle = QStringLiteral("Update ready");
    QString updateSubtitle;
    QString presenceLabel;     // when the softphone is online
    QString softphoneStatus;   // "online", "connecting", "offline", "error"
    int queueCount = 0;
    QString callerId;
    bool companion = false;
    int organisationCount = 1;
    QString organisationName;
    int pendingApprovals = 0;
    QString version;
    QString updatePhase;
    bool updatePending = false;
    QString userEmail;
};

// One row: what it shows and what it opens. kind is "update", "route", "tab", "reset", "sheet",
// "browser" or "sign-out"; target is the route id, tab, sheet name or URL path.
struct MoreRow
{
    MoreRow(QString id, QString sectionTitle, QString rowTitle, QString rowSubtitle, QString rowKind, QString rowTarget,
            QVariantMap rowParams = {})
        : rowId(std::move(id))
        , section(std::move(sectionTitle))
        , title(std::move(rowTitle))
        , subtitle(std::move(rowSubtitle))
        , kind(std::move(rowKind))
        , target(std::move(rowTarget))
        , params(std::move(rowParams))
    {
    }

    QString rowId;
    QString section;
    QString title;
    QString subtitle;
    QString kind;
    QString target;
    QVariantMap params;
    QString badge;
    bool dot = false;
};

// Rows of the More menu in their sections ("", "Work", "Your phone", "This device", "Account",
// then sign-out with no title); empty sections are left out.
QList<MoreRow> moreMenuRows(const MoreMenuInputs &in);

// The More screen's list. Roles: rowId, section, title, subtitle, badge, dot, kind, target,
// firstInSection (the row opens a section: the view draws its header above it).
class MoreMenuModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the organisation shell")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        RowIdRole = Qt::UserRole + 1,
        SectionRole,
        TitleRole,
        SubtitleRole,
        BadgeRole,
        DotRole,
        KindRole,
        TargetRole,
        FirstInSectionRole
    };

    explicit MoreMenuModel(QObject *parent = nullptr);

    void setInputs(const MoreMenuInputs &inputs);
    const QList<MoreRow> &rows() const { return m_rows; }
    std::optional<MoreRow> row(const QString &rowId) const;

    // From QML: the row was chosen.
    Q_INVOKABLE void activate(const QString &rowId);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();
    void activated(const QString &kind, const QString &target, const QVariantMap &params);

private:
    QList<MoreRow> m_rows;
};

} // namespace vl::shell
