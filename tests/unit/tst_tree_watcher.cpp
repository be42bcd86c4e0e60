// The recursive folder watch: the kind of each change, folders that appear, move or leave after
// the start, a root that is a link, and the limit of watches and the event queue's overflow.

#include "await_task.h"

#include "sync/tree_watcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using testsupport::waitUntil;

namespace {

// Append keeps what is there, so the first call on a path creates the file and a second one makes
// it grow. A failed QVERIFY returns from this helper only, so the caller runs on unless it checks
// for the failure itself.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(content);
}

// Whether the spy saw `path` with `kind`.
bool saw(const QSignalSpy &spy, const QString &path, int kind)
{
    // Searches everything the spy has recorded since it was made, so the order in which changes
    // arrive does not matter.
    for (const auto &call : spy) {
        if (call.at(0).toString() == path && call.at(1).toInt() == kind)
            return true;
    }
    return false;
}

// How many events the kernel queues for one watch before it overflows; 0 when unknown.
int maxQueuedEvents()
{
    // A file that cannot be opened or does not hold a number gives 0, which makes the flood row
    // skip itself.
    QFile file(u"/proc/sys/fs/inotify/max_queued_events"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

// More events than the kernel queues: an empty file made and closed gives two each.
void floodWith(const QString &folder, int events)
{
    // The bound is inclusive so that the total passes the limit even after integer division: for 5
    // events, i runs from 0 to 2, and three files give six.
    for (int i = 0; i <= events / 2; ++i) {
        const int fd = ::open(QFile::encodeName(u"%1/f%2"_s.arg(folder).arg(i)).constData(),
            O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
}

} // namespace

class TestTreeWatcher : public QObject
{
    Q_OBJECT

private slots:
    void reportsEachKind();
    void watchesFoldersThatAppearLater();
    void missingFolderCannotBeWatched();
    void followsTheTree_data();
    void followsTheTree();
};

// Takes one file through creation, growth, renaming and removal, waiting for each report before
// the next step so that the changes cannot run together. The subfolder exists before the watcher
// starts, so this covers folders found at the start.
void TestTreeWatcher::reportsEachKind()
{
    QTemporaryDir temp;
    QDir().mkpath(temp.filePath(u"sub"_s));
    TreeWatcher watcher(temp.path());
    QSignalSpy spy(&watcher, &TreeWatcher::changed);
    const QString file = temp.filePath(u"sub/a.txt"_s);

    writeFile(file, "1");
    QVERIFY(waitUntil([&] { return saw(spy, file, TreeWatcher::Created); }));
    writeFile(file, "2");
    QVERIFY(waitUntil([&] { return saw(spy, file, TreeWatcher::Modified); }));
    const QString moved = temp.filePath(u"sub/b.txt"_s);
    QVERIFY(QFile::rename(file, moved));
    // A rename has to be reported at both ends, once for the old path and once for the new one.
    QVERIFY(waitUntil([&] { return saw(spy, file, TreeWatcher::Moved) && saw(spy, moved, 8); }));
    QVERIFY(QFile::remove(moved));
    QVERIFY(waitUntil([&] { return saw(spy, moved, TreeWatcher::Deleted); }));
}

// Goes down one level at a time. Each new folder is reported before anything is made inside it, so
// the report of the next level shows that the folder itself came under watch.
void TestTreeWatcher::watchesFoldersThatAppearLater()
{
    QTemporaryDir temp;
    TreeWatcher watcher(temp.path());
    QSignalSpy spy(&watcher, &TreeWatcher::changed);
    const QString folder = temp.filePath(u"new"_s);
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(waitUntil([&] { return saw(spy, folder, TreeWatcher::Created); }));
    const QString deep = folder + u"/deeper/c.txt"_s;
    QVERIFY(QDir().mkpath(folder + u"/deeper"_s));
    QVERIFY(waitUntil([&] { return saw(spy, folder + u"/deeper"_s, TreeWatcher::Created); }));
    writeFile(deep, "x");
    QVERIFY(waitUntil([&] { return saw(spy, deep, TreeWatcher::Created); }));
}

// The constructor itself has to throw, so there is never a watcher object without a root to watch.
void TestTreeWatcher::missingFolderCannotBeWatched()
{
    QTemporaryDir temp;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, TreeWatcher(temp.filePath(u"missing"_s)));
}

void TestTreeWatcher::followsTheTree_data()
{
    // Steps, on paths relative to the root ("../out" is beside it): "mkdir p", "write p",
    // "move p q", "link p target", "flood" (overflows the event queue), "await-missed" (until
    // changesMissed was heard). After the steps a file written last has been reported, so every
    // earlier change that was going to be reported has been.
    QTest::addColumn<bool>("linkedRoot");
    // 0 sets no limit of zero: the rows that use it still expect reports from several folders.
    QTest::addColumn<int>("maxWatches");
    QTest::addColumn<QStringList>("before"); // before the watch starts
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QStringList>("unseen");
    QTest::addColumn<int>("errors");
    QTest::addColumn<bool>("missed");

    // Root, a and a/b would need three watches and only two are allowed, so a/b goes unwatched.
    // The later folder c is still reported through the root's watch, but c/y inside it is not. Two
    // folders are refused, yet one error is expected.
    QTest::newRow("limit reached at start")
        << false << 2 << QStringList { u"mkdir a/b"_s }
        << QStringList { u"write a/b/x"_s, u"mkdir c"_s, u"write c/y"_s }
        << QStringList { u"c"_s } << QStringList { u"a/b/x"_s, u"c/y"_s } << 1 << true;
    // The folder is made while the queue may be full, so its own event can be lost. The write
    // waits until the loss is announced, and seeing late/x then shows that the watcher found the
    // folder without that event.
    QTest::newRow("overflow, folder made meanwhile")
        << false << 0 << QStringList {}
        << QStringList { u"flood"_s, u"mkdir late"_s, u"await-missed"_s, u"write late/x"_s }
        << QStringList { u"late/x"_s } << QStringList {} << 1 << true;
    // An inotify watch stays with the folder, not with its path. Unless the watches on a and a/b
    // are dropped after the move, writes outside the root would still be reported under the old
    // names.
    QTest::newRow("folder moved out")
        << false << 0 << QStringList { u"mkdir a/b"_s, u"mkdir ../out"_s }
        << QStringList { u"move a ../out/a"_s, u"write ../out/a/x"_s, u"write ../out/a/b/y"_s }
        << QStringList { u"a"_s } << QStringList { u"a/x"_s, u"a/b/y"_s } << 0 << false;
    // Here the watches must live on under new names: a write to c/b/y counts only as c/b/y, so the
    // nested folder has to be renamed along with its parent.
    QTest::newRow("folder moved within")
        << false << 0 << QStringList { u"mkdir a/b"_s }
        << QStringList { u"move a c"_s, u"write c/x"_s, u"write c/b/y"_s }
        << QStringList { u"c/x"_s, u"c/b/y"_s } << QStringList { u"a/x"_s, u"a/b/y"_s } << 0
        << false;
    // Reports must carry the path through the link, root/x, not that of the real folder behind it.
    // The link l inside the tree stays unfollowed, so the write to out/z must not show up as l/z.
    QTest::newRow("linked root, links below unfollowed")
        << true << 0 << QStringList { u"mkdir a"_s, u"mkdir ../out"_s, u"link l ../out"_s }
        << QStringList { u"write x"_s, u"write a/y"_s, u"write ../out/z"_s }
        << QStringList { u"x"_s, u"a/y"_s } << QStringList { u"l/z"_s } << 0 << false;
}

void TestTreeWatcher::followsTheTree()
{
    QFETCH(bool, linkedRoot);
    QFETCH(int, maxWatches);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, seen);
    QFETCH(QStringList, unseen);
    QFETCH(int, errors);
    QFETCH(bool, missed);

    if (after.contains(u"flood"_s) && (maxQueuedEvents() <= 0 || maxQueuedEvents() > 1000000))
        QSKIP("the kernel's event queue is too large to overflow here");

    QTemporaryDir temp;
    const QString root = temp.filePath(u"root"_s);
    if (linkedRoot) {
        QVERIFY(QDir().mkdir(temp.filePath(u"real"_s)));
        QVERIFY(QFile::link(temp.filePath(u"real"_s), root));
    } else {
        QVERIFY(QDir().mkdir(root));
    }
    // cleanPath resolves ".." in the text alone, so "../out" becomes a folder beside root, still
    // inside the temporary folder and removed with it.
    const auto at = [&root](const QString &rel) { return QDir::cleanPath(root + u'/' + rel); };

    // Declared before the step function because it captures them by reference, and still null
    // while the "before" steps run, so "await-missed" may stand only among the "after" steps. The
    // spies are destroyed before the watcher, and the watcher before the temporary folder.
    std::unique_ptr<TreeWatcher> watcher;
    std::unique_ptr<QSignalSpy> changes;
    std::unique_ptr<QSignalSpy> missedSpy;
    const auto step = [&](const QString &text) {
        const QStringList words = text.split(u' ');
        const QString verb = words.at(0);
        if (verb == u"mkdir"_s) {
            QVERIFY(QDir().mkpath(at(words.at(1))));
        } else if (verb == u"write"_s) {
            writeFile(at(words.at(1)), "x");
        } else if (verb == u"move"_s) {
            QVERIFY(QFile::rename(at(words.at(1)), at(words.at(2))));
        } else if (verb == u"link"_s) {
            // The step names the link first and its target second, while QFile::link takes the
            // target first.
            QVERIFY(QFile::link(at(words.at(2)), at(words.at(1))));
        } else if (verb == u"flood"_s) {
            floodWith(root, maxQueuedEvents());
        } else if (verb == u"await-missed"_s) {
            QVERIFY(waitUntil([&] { return !missedSpy->isEmpty(); }));
        } else {
            QFAIL(qPrintable(u"unknown step "_s + text));
        }
    };

    for (const QString &text : std::as_const(before)) {
        step(text);
        // A failed check inside step() only leaves step(), so the loop has to ask for the failure
        // and stop the test here.
        if (QTest::currentTestFailed())
            return;
    }
    try {
        watcher = std::make_unique<TreeWatcher>(root, TreeWatcher::Options { maxWatches });
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    // The spies need a finished watcher to connect to, so a signal sent from within the
    // constructor would go unheard. The error expected in the limit row has to come after
    // construction.
    changes = std::make_unique<QSignalSpy>(watcher.get(), &TreeWatcher::changed);
    missedSpy = std::make_unique<QSignalSpy>(watcher.get(), &TreeWatcher::changesMissed);
    QSignalSpy errorSpy(watcher.get(), &TreeWatcher::error);
    for (const QString &text : std::as_const(after)) {
        step(text);
        if (QTest::currentTestFailed())
            return;
    }
    // Written straight into the root, so it is reported even in the row where subfolders go
    // without a watch.
    const QString last = at(u"last.txt"_s);
    writeFile(last, "x");
    QVERIFY(waitUntil([&] { return saw(*changes, last, TreeWatcher::Created); }));

    // Unlike saw(), this ignores the kind, so a path in "unseen" must not have been reported in
    // any way.
    const auto reported = [&](const QString &path) {
        for (const auto &call : std::as_const(*changes)) {
            if (call.at(0).toString() == path)
                return true;
        }
        return false;
    };
    for (const QString &rel : std::as_const(seen))
        QVERIFY2(reported(at(rel)), qPrintable(rel));
    for (const QString &rel : std::as_const(unseen))
        QVERIFY2(!reported(at(rel)), qPrintable(rel));
    // Errors are counted exactly, while for missed changes it only matters whether the signal came
    // at all.
    QCOMPARE(errorSpy.size(), errors);
    QCOMPARE(!missedSpy->isEmpty(), missed);
}

QTEST_GUILESS_MAIN(TestTreeWatcher)
#include "tst_tree_watcher.moc"
