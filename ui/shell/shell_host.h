#pragma once

#include "organisation_shell.h"
#include "organisation_step_model.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

namespace vl::shell {

// Builds the organisation shell once the organisation step is ready, from what the page started
// on (the bootstrap's cache, host bridge, platform services and clock), and drops it when the
// organisation goes. Also tells the shell whether the computer is online.
class ShellHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(vl::core::OrganisationStepModel *step READ step WRITE setStep NOTIFY stepChanged)
    Q_PROPERTY(vl::shell::OrganisationShell *shell READ shell NOTIFY shellChanged)
    // The window's start-up query ("peer=…&phoneId=…"), when it carries a text request.
    Q_PROPERTY(QString startQuery READ startQuery WRITE setStartQuery NOTIFY stepChanged)

public:
    explicit ShellHost(QObject *parent = nullptr);
    ~ShellHost() override;

    core::OrganisationStepModel *step() const { return m_step; }
    void setStep(core::OrganisationStepModel *step);
    OrganisationShell *shell() const { return m_shell.get(); }
    QString startQuery() const { return m_startQuery; }
    void setStartQuery(const QString &query);

Q_SIGNALS:
    void stepChanged();
    void shellChanged();

private:
    void rebuild();

    QPointer<core::OrganisationStepModel> m_step;
    QString m_startQuery;
    std::unique_ptr<OrganisationShell> m_shell;
    QMetaObject::Connection m_stepConnection;
};

} // namespace vl::shell
