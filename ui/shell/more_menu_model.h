#pragma once

#include "route.h"
#include "shell_facts.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace vl::shell {

// The sections of the More menu, in the order they show; empty ones are left out.
enum class MoreSection { Top, Work, Phone, Device, Account, SignOut };
// The section's title: "", "Work", "Your phone", "This device", "Account"; "sign-out" for the
// last one, which shows no title.
QString moreSectionName(MoreSection section);

// One row: what it shows and what choosing it does. Rows sit in their section by order (lower
// first; equal orders keep the order they came in).
struct MoreRow
{
    // Where the shell's own rows sit, so that contributed rows can go between them.
    enum Order {
        kNotifications = 20, // This device
        kTrayShortcuts = 40, // This device
        kOrganisation = 10,  // Account
        kApprovals = 20,     // Account
        kHelp = 30,          // Account
        kApps = 40,          // Account
        kAbout = 50,         // Account
    };

    QString rowId;
    MoreSection section = MoreSection::Top;
    int order = 0;
    QString title;
    QString subtitle;
    QString badge;
    bool dot = false;
    std::function<void()> activate;

    // A row without badge or dot.
    static MoreRow of(QString id, MoreSection section, int order, QString title, QString subtitle,
                      std::function<void()> activate);
};

// What the shell's own rows of the More menu read.
struct MoreMenuInputs
{
    bool crm = false; // the CRM shell with CRM enabled
    LayoutFacts layout;
    QString pinnedWorkType;
    QSet<QString> permissions;
    bool updateAvailable = false;
    QString updateTitle = QStringLiteral("Update ready");
    QString updateSubtitle;
    int organisationCount = 1;
    QString organisationName;
    int pendingApprovals = 0;
    QString version;
    QString updatePhase;
    bool updatePending = false;
    QString userEmail;
};

// What the shell's own rows do when chosen.
struct MoreActions
{
    std::function<void(const Route &route)> push;
    std::function<void(const QString &tab)> resetTo;
    std::function<void(const QString &sheet)> openSheet;
    std::function<void(const QString &path)> openWeb;
    std::function<void()> signOut;
    std::function<void()> update;
};

// The shell's own rows: the update row, the work rows, the device rows that belong to no
// feature, the account rows and sign-out.
QList<MoreRow> moreMenuRows(const MoreMenuInputs &in, const MoreActions &actions);
// The rows of every section in order: by section, then by order, stable.
QList<MoreRow> arrangeMoreRows(QList<MoreRow> rows);

// The More screen's list, and the More screen's view model. Roles: rowId, section (its name),
// title, subtitle, badge, dot, firstInSection (the row opens a section: the view draws its header
// above it).
class MoreMenuModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the organisation shell")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(QString noteText READ noteText CONSTANT)

public:
    enum Role {
        RowIdRole = Qt::UserRole + 1,
        SectionRole,
        TitleRole,
        SubtitleRole,
        BadgeRole,
        DotRole,
        FirstInSectionRole
    };

    explicit MoreMenuModel(QObject *parent = nullptr);

    // The note under the rows.
    QString noteText() const { return QStringLiteral("Setup, flows and reports live on the web"); }

    // The rows in their final order (arrangeMoreRows).
    void setRows(QList<MoreRow> rows);
    const QList<MoreRow> &rows() const { return m_rows; }
    std::optional<MoreRow> row(const QString &rowId) const;

    // From QML: the row was chosen; its activate runs.
    Q_INVOKABLE void activate(const QString &rowId);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<MoreRow> m_rows;
};

} // namespace vl::shell
