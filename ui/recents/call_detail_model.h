#pragma once

#include "recent_call_cache.h"

#include "clock.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimeZone>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace vl::recents {

class RecentsFeature;

// A call's detail: its facts, voicemail and recording, the AI summary and earlier calls with the
// same party, loaded for one call id. A newer load (Try again) makes the answers of an older one
// count for nothing; every section but the facts fails silently.
//
// A summary that is not written yet is asked for again every kSummaryPollMs while the screen is
// up, at most kSummaryTries times: the poll belongs to the model and ends with it.
class CallDetailModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the shell for the call route")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool canCall READ canCall NOTIFY changed)
    Q_PROPERTY(QString callText READ callText NOTIFY changed)
    Q_PROPERTY(QString callAccessibleName READ callAccessibleName NOTIFY changed)
    Q_PROPERTY(QVariantList facts READ facts NOTIFY changed)
    Q_PROPERTY(QVariantList voicemails READ voicemails NOTIFY changed)
    Q_PROPERTY(QString recordingTitle READ recordingTitle NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(bool summaryNeedsCheck READ summaryNeedsCheck NOTIFY changed)
    Q_PROPERTY(QString earlierTitle READ earlierTitle NOTIFY changed)
    Q_PROPERTY(QVariantList earlier READ earlier NOTIFY changed)

public:
    static constexpr qint64 kSummaryPollMs = 8'000;
    static constexpr int kSummaryTries = 8;

    // Asks the platform for a fresh two-step check of the given kind; true when it passed.
    using StepUp = std::function<QCoro::Task<bool>(const QString &kind)>;

    CallDetailModel(RecentsFeature &feature, QString callId, StepUp stepUp = {}, QObject *parent = nullptr);
    ~CallDetailModel() override;

    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    QString title() const;
    QString subtitle() const;
    bool canCall() const { return !m_party.callBackTarget.isEmpty(); }
    QString callText() const;
    QString callAccessibleName() const;
    QVariantList facts() const;
    QVariantList voicemails() const;
    QString recordingTitle() const;
    QString summary() const { return m_summary; }
    bool summaryNeedsCheck() const { return m_summaryNeedsCheck; }
    QString earlierTitle() const;
    QVariantList earlier() const;

    Q_INVOKABLE void retry();
    Q_INVOKABLE void call();
    Q_INVOKABLE void openEarlier(int index);
    // The summary's two-step check: asks the platform, and loads the summary again once passed.
    Q_INVOKABLE void verify();

Q_SIGNALS:
    void changed();

private:
    // Where the times are shown.
    QTimeZone timeZone() const;
    QCoro::Task<> load(quint64 generation);
    QCoro::Task<> loadSummary(quint64 generation);
    void scheduleSummaryPoll(quint64 generation);
    QString name() const;
    QString partyLine() const;

    // The organisation's part may go before the screen does: then the screen does nothing more.
    QPointer<RecentsFeature> m_feature;
    base::Clock &m_clock;
    QString m_callId;
    StepUp m_stepUp;
    quint64 m_generation = 0;
    bool m_loading = true;
    bool m_failed = false;
    std::optional<CallDetail> m_detail;
    RecentCall m_call;
    Party m_party;
    QList<RecentCall> m_earlier;
    QList<CallRecording> m_recordings;
    QString m_lookupName;
    QString m_summary;
    bool m_summaryNeedsCheck = false;
    int m_summaryTries = 0;
    base::Clock::TimerId m_summaryTimer = 0;
};

// Whether a failed summary asks for a two-step check rather than being an error: the codes
// "mfa_step_up_required" and "mfa_required", or a 403 whose message speaks of a "two-factor check".
bool needsTwoStepCheck(int status, const QString &code, const QString &message);

} // namespace vl::recents
