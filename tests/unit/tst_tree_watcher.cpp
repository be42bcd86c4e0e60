// The recursive folder watch: the kind of each change, and folders that appear after the start.

#include "await_task.h"

#include "sync/tree_watcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
using testsupport::waitUntil;

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(content);
}

// Whether the spy saw `path` with `kind`.
bool saw(const QSignalSpy &spy, const QString &path, int kind)
{
    for (const auto &call : spy) {
        if (call.at(0).toString() == path && call.at(1).toInt() == kind)
            return true;
    }
    return false;
}

} // namespace

class TestTreeWatcher : public QObject
{
    Q_OBJECT

private slots:
    void reportsEachKind();
    void watchesFoldersThatAppearLater();
    void missingFolderCannotBeWatched();
};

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
    QVERIFY(waitUntil([&] { return saw(spy, file, TreeWatcher::Moved) && saw(spy, moved, 8); }));
    QVERIFY(QFile::remove(moved));
    QVERIFY(waitUntil([&] { return saw(spy, moved, TreeWatcher::Deleted); }));
}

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

void TestTreeWatcher::missingFolderCannotBeWatched()
{
    QTemporaryDir temp;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, TreeWatcher(temp.filePath(u"missing"_s)));
}

QTEST_GUILESS_MAIN(TestTreeWatcher)
#include "tst_tree_watcher.moc"
