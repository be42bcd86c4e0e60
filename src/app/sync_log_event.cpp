/*
 * Turns lines of the sync log back into events and sums them up for one run. parse drops the time
 * stamp and compares the message with fixed Swedish texts; SyncRunRecord::add then folds the event
 * into flags and a failure count. The texts have to match the logged ones exactly, since an
 * unmatched line becomes Other and counts as no failure.
 */
#include "app/sync_log_event.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

// "[hh:mm:ss] message" gives the message; any other line is taken whole.
QString messageOf(const QString &line)
{
    static const QRegularExpression stamp(u"^\\[\\d\\d:\\d\\d:\\d\\d\\] "_s);
    const QRegularExpressionMatch match = stamp.match(line);
    return match.hasMatch() ? line.mid(match.capturedLength()) : line;
}

} // namespace

bool SyncLogEvent::isFailure() const
{
    // Lists every kind without a default, so compilers that check enum switches can warn when a
    // new kind is not sorted.
    switch (kind) {
    case PathFailed:
    case RunFailed:
    case SessionEnded:
    case HeldDeletions:
    case Skipped:
    case StateNotSaved:
        return true;
    case Other:
    case RunStarted:
    case RunFinished:
    case ConflictCopy:
        return false;
    }
    return false;
}

SyncLogEvent SyncLogEvent::parse(const QString &line)
{
    const QString message = messageOf(line);
    SyncLogEvent event;
    // A refusal of the token reads the same wherever it happened: the scan, a transfer, a run.
    if (message.contains(u"ApiException(401)"_s)) {
        // Decided before the patterns below: "Fel vid hantering av a.txt: ApiException(401)" is
        // SessionEnded, not PathFailed, and carries no path.
        event.kind = SessionEnded;
        return event;
    }
    static const QRegularExpression conflictCopy(u"^Konflikt: (.+) sparad som (.+)$"_s);
    // The lazy match stops at the first colon and space: "Fel vid hantering av a/b.txt: timeout:
    // 5" gives a/b.txt.
    static const QRegularExpression pathFailed(u"^Fel vid hantering av (.+?): "_s);
    if (const auto match = conflictCopy.match(message); match.hasMatch()) {
        event.kind = ConflictCopy;
        event.path = match.captured(1);
        event.copy = match.captured(2);
    } else if (const auto failed = pathFailed.match(message); failed.hasMatch()) {
        event.kind = PathFailed;
        event.path = failed.captured(1);
    } else if (message.startsWith(u"Synk startad: "_s)) {
        event.kind = RunStarted;
    } else if (message.startsWith(u"Synkronisering färdig!"_s)) {
        event.kind = RunFinished;
    } else if (message.startsWith(u"Synkfel i bakgrunden: "_s)
        || message.startsWith(u"Fel vid skanning av servermapp: "_s)) {
        event.kind = RunFailed;
    } else if (message.startsWith(u"Raderingar väntar: "_s)) {
        event.kind = HeldDeletions;
    } else if (message.startsWith(u"Synk hoppas över: "_s)) {
        event.kind = Skipped;
    } else if (message.startsWith(u"Varning: Kunde inte spara .sync_state.json"_s)) {
        event.kind = StateNotSaved;
    }
    return event;
}

void SyncRunRecord::add(const SyncLogEvent &event)
{
    switch (event.kind) {
    case SyncLogEvent::RunStarted:
        m_started = true;
        break;
    case SyncLogEvent::RunFinished:
        m_finished = true;
        break;
    case SyncLogEvent::SessionEnded:
        m_sessionEnded = true;
        break;
    default:
        break;
    }
    // Counted apart from the flags, so SessionEnded both sets its flag and makes failed() true.
    if (event.isFailure())
        ++m_failures;
}
