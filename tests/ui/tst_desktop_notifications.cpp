// Desktop notifications, recorded by a fake org.freedesktop.Notifications on the private
// session bus: a real conflict copy gives one notification, more within the minute one summary,
// held deletions come with an action that asks for the answer, a failing run is said once after
// runs had worked, and a session the server ended is said as such.

#include "await_task.h"
#include "ref_server.h"

#include "app/desktop_notifications.h"
#include "sync/folder_syncer.h"
#include "sync/sync_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using testsupport::awaitTask;

namespace {

// The tests drive the SyncService singleton with a played or a real run. Its log lines go through
// FolderSyncer, DesktopNotifications turns them into Notify calls, and the fake keeps these in a
// list the tests compare. App and fake share one thread but not one bus connection, so nothing
// arrives until events are processed: a check either retries or makes a round trip first. The fake
// lives as long as the test class, the DesktopNotifications object for one test, and the
// singletons are put back after each.
const QString notificationsService = u"org.freedesktop.Notifications"_s;
const QString notificationsPath = u"/org/freedesktop/Notifications"_s;

// The desktop's notification service as far as the app uses it, on a bus connection of its own
// (a peer of the app's, as a real service would be).
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // What is kept of one Notify call; the app name, replaced id, icon, hints and timeout are
    // dropped.
    struct Sent
    {
        uint id;
        QString summary;
        QString body;
        // A flat list of key and label in turn, as the notification protocol has it, so one button
        // takes two entries.
        QStringList actions;
    };
    // In order of arrival. Ids are taken from its length, so clearing it makes them start at 1
    // again.
    QList<Sent> sent;

    explicit FakeNotifications(QDBusConnection bus)
        : m_bus(bus)
    { }

public slots:
    // A client can tell from "actions" that buttons are supported here.
    QStringList GetCapabilities() { return { u"actions"_s, u"body"_s }; }
    // QtDBus finds the slot by its argument types, so the unnamed parameters have to stay although
    // they are not read. The replaced id is ignored too: a call that replaces a notification would
    // still be recorded as a new one.
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
        const QStringList &actions, const QVariantMap &, int)
    {
        // Starts at 1 because the protocol keeps 0 from being a valid id: with two calls recorded,
        // the third gets 3.
        const uint id = uint(sent.size()) + 1;
        sent.append({ id, summary, body, actions });
        return id;
    }
    // Not part of the notification protocol; it is there for roundTrip() alone.
    QString Ping() { return u"pong"_s; }

public:
    // Plays the user's click on a button. `action` is the key, not the label. The signal is only
    // sent here and reaches the app once events are processed, so callers have to wait for its
    // effect.
    void invoke(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            notificationsPath, notificationsService, u"ActionInvoked"_s);
        signal << id << action;
        m_bus.send(signal);
    }

private:
    // Shares the connection that owns the service name, so signals come from the same sender that
    // answers the calls.
    QDBusConnection m_bus;
};

// A run played in place of the engine's: it logs `lines` and ends.
QCoro::Task<SyncService::OwnWrites> playLines(QStringList lines)
{
    // The coroutine has its own copy of the list, and nothing is awaited, so all lines are logged
    // with no turn of the event loop between them.
    for (const QString &line : lines)
        FolderSyncer::log(line);
    co_return SyncService::OwnWrites {};
}

// Creates missing folders on the way; a modification time of 0 means that the file keeps the one
// it gets by being written.
void writeFile(const QString &path, const QByteArray &content, qint64 mtimeSecs = 0)
{
    // Everything before the last slash: "/a/notes/plan.txt" gives "/a/notes".
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    if (mtimeSecs)
        QVERIFY(file.setFileTime(
            QDateTime::fromSecsSinceEpoch(mtimeSecs), QFileDevice::FileModificationTime));
}

} // namespace

class TestDesktopNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips every test of the class.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus (run inside scripts/with-secret-service)");
        // A named connection is separate from sessionBus(), which the app side uses, so calls
        // between the two really cross the bus.
        m_serviceBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-service"_s));
        m_fake = std::make_unique<FakeNotifications>(*m_serviceBus);
        // Exports slots only, which keeps invoke() off the bus. The object is registered before
        // the name, so whoever sees the name finds the object in place.
        QVERIFY(m_serviceBus->registerObject(
            notificationsPath, m_fake.get(), QDBusConnection::ExportAllSlots));
        QVERIFY2(m_serviceBus->registerService(notificationsService),
            "another notification service owns the name");
    }

    void init()
    {
        m_fake->sent.clear();
        m_notifications = std::make_unique<DesktopNotifications>();
        // Longer than a test takes, so a second notification is held back unless a test sets a
        // shorter interval.
        m_notifications->setMinimumInterval(60 * 1000);
        roundTrip(); // the capabilities are asked for and answered
    }

    void cleanup()
    {
        // Goes first, so that the resets below have no listener left to notify. An empty run gives
        // the service its own engine back.
        m_notifications.reset();
        SyncService::instance().setRun({});
        FolderSyncer::heldDeletions->setQuestion({});
    }

    // The engine's own conflict copy, against the reference server.
    void realConflictGivesOneNotification()
    {
        RefServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString token = server.login(server.adminName(), server.adminPassword());
        auto api = std::make_shared<CorvaneApi>(server.baseUrlText(), u"Bearer "_s + token);
        QTemporaryDir local;
        // Written straight into the server's folder, past its API, as a change made by someone
        // else.
        const QString remoteFile = server.filesDir() + u"/Users/admin/c/notes/plan.txt"_s;
        writeFile(remoteFile, "first");
        run(api, local.path());
        QCOMPARE(m_fake->sent.size(), 0); // a plain run says nothing

        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Both sides change after the run that made them equal, which is what makes a conflict.
        // The 100 seconds between them leave no doubt that the server's file is the newer one.
        writeFile(local.path() + u"/notes/plan.txt"_s, "mine, changed", now - 100);
        writeFile(remoteFile, "theirs, newer", now);
        run(api, local.path());
        QTRY_COMPARE(m_fake->sent.size(), 1);
        const FakeNotifications::Sent &sent = m_fake->sent.first();
        QCOMPARE(sent.summary, u"Konfliktkopia sparad"_s);
        QVERIFY2(
            sent.body.contains(u"plan.txt sparades som plan (konflikt "_s), qPrintable(sent.body));
        QVERIFY2(sent.body.contains(u" i notes,"_s), qPrintable(sent.body));
        // Gives a second notification the chance to arrive before the count is checked again.
        roundTrip();
        QCOMPARE(m_fake->sent.size(), 1);
    }

    void threeWithinAMinuteGiveOneSummary()
    {
        // Stands in for the minute: long enough for the two runs below to fall inside it, short
        // enough to wait for.
        m_notifications->setMinimumInterval(1500);
        playRun({ conflictLine(u"a.txt"_s) });
        QTRY_COMPARE(m_fake->sent.size(), 1);
        QCOMPARE(m_fake->sent.at(0).summary, u"Konfliktkopia sparad"_s);

        // Two copies in this run and one in the next add up to the 3 of the summary, so the count
        // has to carry over between runs.
        playRun({ conflictLine(u"b.txt"_s), conflictLine(u"docs/c.txt"_s) });
        playRun({ conflictLine(u"d.txt"_s) });
        roundTrip();
        QCOMPARE(m_fake->sent.size(), 1); // the minute is not over
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->sent.size(), 2, 10000);
        QCOMPARE(m_fake->sent.at(1).summary, u"3 konfliktkopior"_s);
        QVERIFY2(m_fake->sent.at(1).body.contains(u"c (konflikt"_s),
            qPrintable(m_fake->sent.at(1).body));
        roundTrip();
        QCOMPARE(m_fake->sent.size(), 2);
    }

    void heldDeletionsAskForTheAnswer()
    {
        QSignalSpy wanted(m_notifications.get(), &DesktopNotifications::heldDeletionsAnswerWanted);
        FolderSyncer::heldDeletions->setQuestion({ u"/tmp/x"_s, HeldDeletions::Local, 12, {}, {} });
        QTRY_COMPARE(m_fake->sent.size(), 1);
        // A copy, as a reference into the list would not survive its growing.
        const FakeNotifications::Sent sent = m_fake->sent.first();
        QCOMPARE(sent.summary, u"Raderingar väntar på ditt svar"_s);
        QVERIFY(sent.body.startsWith(u"12 filer har tagits bort i den lokala mappen."_s));
        // One action: its key and its label.
        QCOMPARE(sent.actions.size(), 2);

        // Messages from one sender arrive in order, so the foreign id 101 reaches the app before
        // the real id 1.
        m_fake->invoke(sent.id + 100, sent.actions.first()); // another app's notification
        m_fake->invoke(sent.id, sent.actions.first());
        QTRY_COMPARE(wanted.size(), 1);
        FolderSyncer::heldDeletions->setQuestion({}); // answered: nothing more to say
        roundTrip();
        QCOMPARE(m_fake->sent.size(), 1);
    }

    void failedRunSaidOnceAfterWorking_data()
    {
        // Outcomes are separated by spaces and played left to right; `said` holds the summaries
        // expected, in order.
        QTest::addColumn<QString>("runs"); // ok, fail, ended (the server refused the token)
        QTest::addColumn<QStringList>("said");
        const QString failed = u"Synkroniseringen misslyckades"_s;
        const QString ended = u"Sessionen har avslutats"_s;
        QTest::newRow("progress only") << u"ok ok"_s << QStringList();
        QTest::newRow("never worked") << u"fail fail"_s << QStringList();
        QTest::newRow("worked, then failed") << u"ok fail"_s << QStringList { failed };
        QTest::newRow("failing on") << u"ok fail fail fail"_s << QStringList { failed };
        // A good run in between makes the next failure news again, so two are expected here
        // against one in the row above.
        QTest::newRow("worked again in between")
            << u"ok fail ok fail"_s << QStringList { failed, failed };
        QTest::newRow("session ended") << u"ok ended ended"_s << QStringList { ended };
        // Unlike a plain failure, an ended session is told even when no run has worked before.
        QTest::newRow("session ended at once") << u"ended"_s << QStringList { ended };
    }

    void failedRunSaidOnceAfterWorking()
    {
        QFETCH(QString, runs);
        QFETCH(QStringList, said);
        // With no interval nothing is held back or merged, so the count depends on the order of
        // outcomes alone.
        m_notifications->setMinimumInterval(0);
        for (const QString &outcome : runs.split(u' ')) {
            if (outcome == u"ok"_s)
                playRun({ u"Synkronisering färdig! Tog 0s."_s });
            else if (outcome == u"fail"_s)
                playRun({ u"Fel vid skanning av servermapp: ApiException(500): trasig"_s });
            else
                playRun({ u"Fel vid skanning av servermapp: ApiException(401): Fel "
                          u"användarnamn eller lösenord"_s });
            // Lets the notification of this run arrive before the next run starts.
            roundTrip();
        }
        roundTrip();
        QStringList summaries;
        for (const auto &sent : std::as_const(m_fake->sent))
            summaries.append(sent.summary);
        QCOMPARE(summaries, said);
        if (!said.isEmpty() && said.first() == u"Synkroniseringen misslyckades"_s)
            QCOMPARE(m_fake->sent.first().body,
                u"Fel vid skanning av servermapp: ApiException(500): trasig"_s);
    }

private:
    // "docs/c.txt" gives "Konflikt: docs/c.txt sparad som docs/c (konflikt 2026-12-17
    // 10.00.00).txt". The stem ends at the first dot, and the copy is named .txt whatever `rel`
    // ends in.
    static QString conflictLine(const QString &rel)
    {
        const QString stem = rel.section(u'.', 0, 0);
        return u"Konflikt: %1 sparad som %2 (konflikt 2026-12-17 10.00.00).txt"_s.arg(rel, stem);
    }

    // One run of the service, played: "Synk startad", the lines, and the end of a good run
    // unless a line says otherwise.
    void playRun(QStringList lines)
    {
        // Also makes sure that last() below has a line to look at when `lines` is empty.
        lines.prepend(u"Synk startad: 2026-12-17"_s);
        if (!lines.last().startsWith(u"Fel vid skanning"_s)
            && !lines.last().startsWith(u"Synkronisering färdig"_s))
            lines.append(u"Synkronisering färdig! Tog 0s."_s);
        // The generic lambda takes whatever the service passes and reads none of it, so the
        // trigger below can do with a null API and empty names.
        SyncService::instance().setRun([lines](auto &&...) { return playLines(lines); });
        QVERIFY(awaitTask(SyncService::instance().trigger(nullptr, u"/tmp/played"_s, {}, {})).ok());
    }

    void run(std::shared_ptr<CorvaneApi> api, const QString &local)
    {
        SyncService::instance().setRun({});
        QVERIFY(
            awaitTask(SyncService::instance().trigger(api, local, u"Users/admin/c"_s, u"admin"_s))
                .ok());
    }

    // A call to the fake and its answer: what the app sent before has arrived by then.
    void roundTrip()
    {
        // A plain blocking call would wait for an answer that this same thread has to give.
        // Earlier messages from the app's connection are delivered before the ping, so its answer
        // shows they have been handled.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(
                notificationsService, notificationsPath, notificationsService, u"Ping"_s),
            QDBus::BlockWithGui); // the fake answers from this thread
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCoreApplication::processEvents();
    }

    // Members are destroyed from the last to the first: the app's side, then the fake, then the
    // connection it is registered on.
    std::unique_ptr<QDBusConnection> m_serviceBus;
    std::unique_ptr<FakeNotifications> m_fake;
    std::unique_ptr<DesktopNotifications> m_notifications;
};

QTEST_MAIN(TestDesktopNotifications)
#include "tst_desktop_notifications.moc"
