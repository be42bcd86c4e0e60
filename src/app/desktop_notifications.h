#pragma once

#include "app/sync_log_event.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

// Tells the user through the desktop's notification service (org.freedesktop.Notifications on
// the session bus) what needs them: a conflict copy was made, deletions are held for their
// answer, a run failed after runs had worked, the server ended the session. Ordinary progress
// says nothing. Each kind is said at most once a minute: what comes meanwhile is said together
// when the minute is over ("3 konfliktkopior"); conflict copies of one run are said when it ends.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    enum Kind { ConflictCopy, HeldDeletions, RunFailed, SessionEnded };
    static constexpr int minimumIntervalMs = 60 * 1000;

    explicit DesktopNotifications(QObject *parent = nullptr);

    // For tests: a shorter minute.
    void setMinimumInterval(int ms) { m_intervalMs = ms; }

signals:
    // The user chose the held-deletions notification's action: the question wants an answer.
    void heldDeletionsAnswerWanted();
    // The user chose the session notification's action.
    void signInWanted();

private slots:
    void onActionInvoked(uint id, const QString &action);

private:
    struct Pending
    {
        QStringList items; // one short text per event, oldest first
        QString lastBody; // the whole text of the newest event
    };

    void onLogLine(const QString &line);
    void onRunningChanged(bool running);
    void onHeldDeletionsChanged();
    void add(Kind kind, const QString &item, const QString &body);
    void schedule(Kind kind);
    void flush(Kind kind);
    void notify(Kind kind, const QString &summary, const QString &body);
    QString summaryOf(Kind kind, int count) const;

    int m_intervalMs = minimumIntervalMs;
    bool m_running = false;
    SyncRunRecord m_run;
    bool m_workedBefore = false; // a run went through in this process
    bool m_failureSaid = false; // said until a run works again
    bool m_sessionEndSaid = false;
    QString m_runFailure; // the message of the run's failure
    bool m_bodyMarkup = false; // the service reads its body as markup
    QHash<Kind, Pending> m_pending;
    QHash<Kind, QElapsedTimer> m_lastSent;
    QHash<Kind, QTimer *> m_timers;
    QHash<uint, Kind> m_sent; // notification id → kind, for its actions
};
