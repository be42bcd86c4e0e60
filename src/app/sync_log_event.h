#pragma once

#include <QString>

// What one line of the sync log says about a run, for the desktop notifications and the command
// line's exit code. The engine's log lines have fixed texts, so a line is read by its message.
struct SyncLogEvent
{
    enum Kind {
        Other, // progress and everything else
        RunStarted,
        RunFinished, // the run went through to its end
        ConflictCopy, // `path` was kept as `copy` beside the server's version
        PathFailed, // one path could not be handled; the run goes on
        RunFailed, // the run ended early: the local folder or the server's listing failed
        SessionEnded, // the server no longer accepts the session's token
        HeldDeletions, // deletions wait for the user's answer
        Skipped, // another run of the same folder is in progress (also in another process)
        StateNotSaved, // the run's outcome could not be recorded
    };
    Kind kind = Other;
    QString path; // ConflictCopy, PathFailed: the relative path
    QString copy; // ConflictCopy: the copy's relative path

    // Whether the run that logged it did not carry every path over.
    bool isFailure() const;

    static SyncLogEvent parse(const QString &line);
};

// What one run logged, line by line.
class SyncRunRecord
{
public:
    void add(const SyncLogEvent &event);
    void clear() { *this = {}; }

    bool started() const { return m_started; }
    bool finished() const { return m_finished; } // went through to its end
    bool failed() const { return m_failures > 0 || (m_started && !m_finished); }
    bool sessionEnded() const { return m_sessionEnded; }

private:
    bool m_started = false;
    bool m_finished = false;
    bool m_sessionEnded = false;
    int m_failures = 0;
};
