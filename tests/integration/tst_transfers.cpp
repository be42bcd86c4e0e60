// The two long transfers of CorvaneApi, uploadFile and downloadFile, against the real reference
// server: their progress runs up to the whole size, and a cancel in the middle stops them with
// TransferCancelled, leaving no file on the server; a cancelled token sends nothing at all.

#include "api/corvane_api.h"
#include "await_task.h"
#include "ref_server.h"
#include "scripted_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
using testsupport::awaitTask;

namespace {

// A file of `size` zero bytes, made without writing them (sparse where the file system can).
QString bigFile(const QTemporaryDir &dir, const QString &name, qint64 size)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    return file.fileName();
}

struct Progress
{
    QList<QPair<qint64, qint64>> calls;
    bool rising() const
    {
        for (qsizetype i = 1; i < calls.size(); ++i) {
            if (calls[i].first < calls[i - 1].first)
                return false;
        }
        return true;
    }
};

} // namespace

class TestTransfers : public QObject
{
    Q_OBJECT

    std::unique_ptr<RefServer> server;
    std::shared_ptr<CorvaneApi> bob;
    QTemporaryDir local;

    // Names in bob's home folder as the server lists them.
    QStringList homeListing()
    {
        auto listed = awaitTask(bob->browse(u"Users/bob"_s));
        QStringList names;
        if (listed.ok()) {
            for (const FileEntry &entry : *listed.value)
                names << entry.name;
        }
        return names;
    }

private slots:
    void initTestCase()
    {
        server = std::make_unique<RefServer>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
        const QString admin = server->login(server->adminName(), server->adminPassword());
        QVERIFY(server->createUser(admin, u"bob"_s, u"bob-pw"_s, u"read-write"_s));
        bob = std::make_shared<CorvaneApi>(
            server->baseUrlText(), "Bearer "_L1 + server->login(u"bob"_s, u"bob-pw"_s));
        QVERIFY(local.isValid());
    }

    void cleanupTestCase() { server.reset(); }

    void uploadProgressRunsToTheFileSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("small") << qint64(5);
        QTest::newRow("several megabytes") << qint64(6 * 1024 * 1024 + 7);
    }

    void uploadProgressRunsToTheFileSize()
    {
        QFETCH(qint64, size);
        const QString name = u"up-%1.bin"_s.arg(size);
        const QString path = bigFile(local, name, size);
        QVERIFY(!path.isEmpty());
        auto progress = std::make_shared<Progress>();
        const auto done = awaitTask(
            bob->uploadFile(u"Users/bob"_s, path, name, [progress](qint64 sent, qint64 total) {
                progress->calls.append({ sent, total });
            }));
        QVERIFY2(done.ok(), qPrintable(done.errorText()));
        QVERIFY(!progress->calls.isEmpty());
        QCOMPARE(progress->calls.last(), (QPair<qint64, qint64>(size, size)));
        QVERIFY(progress->rising());
        for (const auto &[sent, total] : std::as_const(progress->calls))
            QVERIFY(sent <= total && total == size);
        QCOMPARE(QFileInfo(server->filesDir() + "/Users/bob/"_L1 + name).size(), size);
    }

    void uploadCancelledMidwayLeavesNoFile()
    {
        const QString path = bigFile(local, u"big-upload.bin"_s, 48 * 1024 * 1024);
        QVERIFY(!path.isEmpty());
        const CancelToken cancel;
        int calls = 0;
        const auto done = awaitTask(bob->uploadFile(
            u"Users/bob"_s, path, u"big-upload.bin"_s,
            [&calls, cancel](qint64, qint64) {
                ++calls;
                cancel.cancel(); // at the first sign of progress
            },
            cancel));
        QVERIFY(done.errorAs<TransferCancelled>());
        QVERIFY(calls >= 1);
        // One more round trip: whatever the server made of the cut request, it has made it.
        QVERIFY(!homeListing().contains(u"big-upload.bin"_s));
        QVERIFY(!QFile::exists(server->filesDir() + "/Users/bob/big-upload.bin"_L1));
    }

    void downloadProgressAndCancel()
    {
        const qint64 size = 48 * 1024 * 1024;
        QVERIFY(!bigFile(local, u"big-download.bin"_s, size).isEmpty());
        AWAIT_DONE(bob->uploadFile(
            u"Users/bob"_s, local.filePath(u"big-download.bin"_s), u"big-download.bin"_s));

        auto progress = std::make_shared<Progress>();
        AWAIT_DONE(bob->downloadFile(u"Users/bob/big-download.bin"_s,
            local.filePath(u"whole.bin"_s), [progress](qint64 received, qint64 total) {
                progress->calls.append({ received, total });
            }));
        QVERIFY(!progress->calls.isEmpty());
        QCOMPARE(progress->calls.last(), (QPair<qint64, qint64>(size, size)));
        QVERIFY(progress->rising());
        QCOMPARE(QFileInfo(local.filePath(u"whole.bin"_s)).size(), size);

        // Cancelled once the first bytes are on disk. Not from the progress callback: Qt reports
        // download progress at most every 100 ms, and the server sends the file from disk as
        // fast as the loopback takes it, which can be all of it before the first report.
        const CancelToken cancel;
        const QString part = local.filePath(u"part.bin"_s);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QFileInfo(part).size() > 0)
                cancel.cancel();
        });
        watch.start(0);
        const auto cancelled
            = awaitTask(bob->downloadFile(u"Users/bob/big-download.bin"_s, part, {}, cancel));
        QVERIFY2(cancelled.errorAs<TransferCancelled>(), qPrintable(cancelled.errorText()));
        QVERIFY(QFileInfo(part).size() < size);
    }

    void cancelledTokenSendsNothing()
    {
        ScriptedServer scripted;
        const CorvaneApi api(scripted.baseUrl(), u"Bearer t"_s);
        const CancelToken cancel;
        cancel.cancel();
        const QString path = bigFile(local, u"never.txt"_s, 3);
        const auto upload
            = awaitTask(api.uploadFile(u"Users/bob"_s, path, u"never.txt"_s, {}, cancel));
        QVERIFY(upload.errorAs<TransferCancelled>());
        const auto download = awaitTask(
            api.downloadFile(u"Users/bob/x"_s, local.filePath(u"never-read.txt"_s), {}, cancel));
        QVERIFY(download.errorAs<TransferCancelled>());
        QVERIFY(!QFile::exists(local.filePath(u"never-read.txt"_s)));
        QVERIFY(scripted.roundTrip());
        QVERIFY(scripted.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"
