// The browser's file and group operations through the real widgets, each checked on the reference
// server afterwards: create, rename, delete, move by a drop on a folder row, uploads from the
// picker and from desktop drops; failures from a scripted server.

#include "app/routes.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "session/secure_store.h"
#include "await_task.h"
#include "screen_harness.h"
#include "ref_server.h"
#include "screens/browser_screen.h"
#include "scripted_server.h"
#include "utils/translations.h"
#include "widgets/desktop_file_row.h"
#include "widgets/file_dialogs.h"
#include "widgets/question_dialog.h"
#include "widgets/group_dialogs.h"
#include "widgets/sidebar.h"
#include "widgets/transfer_progress.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <memory>

using testsupport::waitUntil;

namespace {

// name -> "d" for a folder, "f<size>" for a file
QMap<QString, QString> listingOf(const QList<FileEntry> &entries)
{
    // QMap sorts by key, so keys() is in code point order with capitals first ("Old" before
    // "keep.md"), whatever order the server used. A file without a size shows as "f-1", so it
    // cannot pass for an empty one.
    QMap<QString, QString> result;
    for (const FileEntry &entry : entries)
        result.insert(entry.name,
            entry.isDir ? QStringLiteral("d") : QStringLiteral("f%1").arg(entry.size.value_or(-1)));
    return result;
}

// Returns the full path, or an empty string when the file cannot be opened. The content is flushed
// when `out` is destroyed on return, so the file is complete before a caller uploads it.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile out(dir.filePath(name));
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(content);
    return out.fileName();
}

} // namespace

// The tests share one reference server but not their folders: openFolder() makes a new one each
// time. Most act through the widgets, wait for the browser to reload and then ask the server
// itself what is there.
class TestFileOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void createFolderOrFile_data();
    void createFolderOrFile();
    void rename_data();
    void rename();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void moveByDropOnAFolderRow();
    void dropsThatAreRefused_data();
    void dropsThatAreRefused();
    void refusedOperationShowsTheServerText();
    void uploadFromThePicker();
    void uploadGoesOnAfterARefusedFile();
    void uploadOfDesktopDrops();
    void uploadShowsProgressAndCancelStopsTheBatch();
    void createGroupFromTheSidebar_data();
    void createGroupFromTheSidebar();
    void membersDialogReloadsWhenClosed();

private:
    // A fresh folder of bob's with the given entries ("name/" for a folder), shown in a browser.
    BrowserScreen *openFolder(const QStringList &entries);
    // A browser of bob's at `folder` on the server at `url`, in a window whose messages are kept.
    BrowserScreen *showBrowser(const QString &url, const QString &token, const QString &folder);
    // False for a null screen, so a failed openFolder() ends in the caller's QVERIFY and not in a
    // crash. The screen is captured by reference and only read while this call waits.
    bool loaded(BrowserScreen *screen)
    {
        return screen && waitUntil([&] { return !screen->loading(); });
    }
    // Asks the server with the test's own client, so a stale or wrong list on the screen cannot
    // hide a failure.
    QMap<QString, QString> serverListing(const QString &path);
    // Puts the pointer on a row of m_folder, which the tests need before they can click that row's
    // rename and delete buttons.
    void hoverRow(BrowserScreen *screen, const QString &name);

    // Owns the server that m_server points to, so it must outlive each use of that pointer.
    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    RefServer *m_server = nullptr;
    QString m_bobToken;
    // The test's own client for bob. It prepares folders and reads results without going through
    // the screen under test.
    std::unique_ptr<CorvaneApi> m_bob;
    // The folder made by the latest openFolder(). hoverRow() and the checks build their paths from
    // it, so it is not set for screens opened directly with showBrowser().
    QString m_folder;
    // Only counts up, so that no two folders on the shared server get the same name.
    int m_sequence = 0;
};

void TestFileOperations::initTestCase()
{
    RefServer::Options options;
    // Several tests prove that nothing was sent by comparing requestsAfter() with an empty list,
    // which needs the requests to be logged.
    options.logRequests = true;
    m_ui = std::make_unique<testsupport::ScreenHarness>(options);
    m_server = &m_ui->server();
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
    QVERIFY(m_ui->addUser("bob", "read-write"));
    m_bobToken = m_ui->token("bob");
    m_bob = m_ui->api("bob");
}

void TestFileOperations::init()
{
    // The expected texts are Swedish. It is set before each test because moveByDropOnAFolderRow()
    // switches to English and does not switch back.
    S::lang = QStringLiteral("sv");
    AppState::setStore(std::make_unique<MemoryStore>());
}

void TestFileOperations::cleanup()
{
    // Runs after failed tests too, so a window left open by an early return does not reach the
    // next one.
    m_ui->closeWindow();
}

BrowserScreen *TestFileOperations::openFolder(const QStringList &entries)
{
    // The counter is raised first, so the folders are case1, case2 and so on. Each data row gets
    // its own, and nothing has to be deleted afterwards.
    m_folder = QStringLiteral("Users/bob/case%1").arg(++m_sequence);
    // Waits for a task and reduces it to success or failure. The QVERIFY macros return without a
    // value and so cannot be used in a function that returns a pointer; the error is printed
    // instead.
    const auto done = [](QCoro::Task<> task) {
        const auto result = testsupport::awaitTask(std::move(task));
        if (!result.ok())
            qWarning().noquote() << "fixture:" << result.errorText();
        return result.ok();
    };
    // createDir() takes the parent and the new name separately; section('/', -1) gives the last
    // part, "case1" from "Users/bob/case1".
    if (!done(m_bob->createDir("Users/bob", m_folder.section('/', -1))))
        return nullptr;
    for (const QString &entry : entries) {
        // "Old/" loses its slash and becomes the folder "Old"; other names become files with no
        // content, listed as "f0".
        if (!done(entry.endsWith('/') ? m_bob->createDir(m_folder, entry.chopped(1))
                                      : m_bob->createFile(m_folder, entry)))
            return nullptr;
    }
    return showBrowser(m_server->baseUrlText(), m_bobToken, m_folder);
}

BrowserScreen *TestFileOperations::showBrowser(
    const QString &url, const QString &token, const QString &folder)
{
    // Logs in with exactly the given token and address, so a test can point the screen at a
    // scripted server with a made-up token. The session is in place before the screen is built.
    AppState::login(token, url, "bob", "read-write");
    auto *screen = new BrowserScreen(folder);
    m_ui->show(screen);
    // Returned without waiting for the first load; callers go through loaded() before they touch
    // the rows.
    return screen;
}

QMap<QString, QString> TestFileOperations::serverListing(const QString &path)
{
    auto result = testsupport::awaitTask(m_bob->browse(path));
    if (!result.ok())
        return { { QStringLiteral("error"), result.errorText() } };
    return listingOf(*result.value);
}

void TestFileOperations::hoverRow(BrowserScreen *screen, const QString &name)
{
    FileTableView *table = screen->table();
    // Rows are looked up by path, so the tests do not depend on the sort order of the table.
    const int row = table->fileModel()->rowOf(m_folder + '/' + name);
    // From elsewhere first: a pointer that does not move reports nothing.
    QTest::mouseMove(table->viewport(), QPoint(1, table->viewport()->height() - 2));
    QTest::mouseMove(table->viewport(), table->rowRect(row).center());
    // The outcome is not reported. If the row never becomes hovered within two seconds, the caller
    // notices through its next step on the row's buttons.
    waitUntil([&] { return table->hoveredRow() == row; }, 2000);
}

// clang-format off
void TestFileOperations::createFolderOrFile_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("close"); // "create", "enter", "cancel" or "escape"
    // An empty value means that nothing may be created and no request sent.
    QTest::addColumn<QString>("created");
    QTest::newRow("folder, trimmed") << true << "  Nya  " << "create" << "Nya";
    QTest::newRow("folder by Enter") << true << "Mapp 2" << "enter" << "Mapp 2";
    // The dialog is confirmed here, but nothing is left of the name after trimming, so it must end
    // like a cancel.
    QTest::newRow("folder of spaces") << true << "   " << "create" << "";
    QTest::newRow("file by Enter") << false << "doc.md" << "enter" << "doc.md";
    QTest::newRow("file, cancelled") << false << "x.md" << "cancel" << "";
    QTest::newRow("file, Escape") << false << "y.md" << "escape" << "";
    // "beside" clicks outside the dialog, which has to discard the typed name just as Escape does.
    QTest::newRow("folder, click beside") << true << "z" << "beside" << "";
}
// clang-format on

void TestFileOperations::createFolderOrFile()
{
    QFETCH(bool, folder);
    QFETCH(QString, typed);
    QFETCH(QString, close);
    QFETCH(QString, created);
    BrowserScreen *screen = openFolder({});
    QVERIFY(loaded(screen));
    // Made after the first load, so it can only catch the reload that follows the operation.
    QSignalSpy reloads(screen, &BrowserScreen::loadFinished);

    QTest::mouseClick(folder ? screen->newFolderButton() : screen->newFileButton(), Qt::LeftButton);
    auto *dialog = testsupport::shownDialog<NameDialog>();
    QVERIFY(dialog);
    // Taken with the dialog already open, so whatever is logged after it was caused by typing or
    // by closing the dialog.
    const int mark = m_server->logMark();
    QCOMPARE(dialog->windowTitle(),
        folder ? QStringLiteral("Skapa ny mapp") : QStringLiteral("Skapa ny fil"));
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Skapa"));
    QCOMPARE(dialog->field()->accessibleName(),
        folder ? QStringLiteral("Mappnamn") : QStringLiteral("Filnamn (t.ex. dokument.html)"));
    if (!folder)
        QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("document.md"));
    QVERIFY(dialog->field()->text().isEmpty());
    // Checked separately because keyClicks() below addresses the field directly and would work
    // without focus, while a user could not start typing.
    QVERIFY(waitUntil([&] { return dialog->field()->hasFocus(); }, 2000));
    QTest::keyClicks(dialog->field(), typed);
    if (close == "create")
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    else if (close == "enter")
        QTest::keyClick(dialog->field(), Qt::Key_Return);
    else if (close == "cancel")
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    else if (close == "beside")
        testsupport::clickBeside(dialog);
    else
        QTest::keyClick(dialog->field(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog->isVisible());

    if (created.isEmpty()) {
        // Shows that the server was not asked at all, which is stronger than an unchanged folder:
        // a refused request would leave it unchanged too.
        QCOMPARE(m_server->requestsAfter(mark), QStringList());
        QVERIFY(!screen->loading());
        // The outer parentheses keep the comma in QMap<QString, QString> from splitting the
        // macro's arguments.
        QCOMPARE(serverListing(m_folder), (QMap<QString, QString> {}));
        return;
    }
    // The reload is the last step of a successful operation, so once it has come the server can be
    // asked.
    QVERIFY(reloads.wait());
    QCOMPARE(serverListing(m_folder),
        (QMap<QString, QString> {
            { created, folder ? QStringLiteral("d") : QStringLiteral("f0") } }));
    QCOMPARE(screen->filtered().size(), 1);
    QCOMPARE(CorvaneApp::navigator().depth(), 1); // a new file is not opened
    QVERIFY(m_ui->messages.isEmpty());
}

// clang-format off
void TestFileOperations::rename_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // A change of case alone is a real rename and must reach the server; comparing the names
    // without regard to case would lose it.
    QTest::newRow("case only counts") << "Notes.md" << "Notes.md";
    QTest::newRow("trimmed") << "  renamed.md " << "renamed.md";
    // Confirming the prefilled name unchanged has nothing to do, so an empty expectation stands
    // for no request.
    QTest::newRow("same name sends nothing") << "notes.md" << "";
    QTest::newRow("blank sends nothing") << "  " << "";
}
// clang-format on

void TestFileOperations::rename()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    BrowserScreen *screen = openFolder({ "notes.md" });
    QVERIFY(loaded(screen));
    QSignalSpy reloads(screen, &BrowserScreen::loadFinished);
    hoverRow(screen, "notes.md");
    // The button belongs to the hovered row, so this also confirms that hoverRow() reached it.
    QVERIFY(screen->table()->renameButton()->isVisible());
    QTest::mouseClick(screen->table()->renameButton(), Qt::LeftButton);
    auto *dialog = testsupport::shownDialog<NameDialog>();
    QVERIFY(dialog);
    const int mark = m_server->logMark();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Ändra namn på notes.md"));
    QCOMPARE(dialog->field()->text(), QStringLiteral("notes.md"));
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Ändra namn"));
    // The field starts with the current name, and typing without clearing it would mix the two
    // names.
    dialog->field()->clear();
    QTest::keyClicks(dialog->field(), typed);
    // Key_Enter is the key on the number pad; createFolderOrFile() uses Key_Return, so both are
    // covered.
    QTest::keyClick(dialog->field(), Qt::Key_Enter);
    QTRY_VERIFY(!dialog->isVisible());

    if (expected.isEmpty()) {
        QCOMPARE(m_server->requestsAfter(mark), QStringList());
        QVERIFY(!screen->loading());
        QCOMPARE(serverListing(m_folder).keys(), QStringList { "notes.md" });
        return;
    }
    QVERIFY(reloads.wait());
    QCOMPARE(serverListing(m_folder).keys(), QStringList { expected });
    QCOMPARE(screen->filtered().first().name, expected);
}

// clang-format off
void TestFileOperations::deleteAsksFirst_data()
{
    QTest::addColumn<QString>("answer"); // "delete", "cancel" or "escape"
    QTest::newRow("yes") << "delete";
    QTest::newRow("no") << "cancel";
    QTest::newRow("dismissed") << "escape";
    QTest::newRow("click beside") << "beside";
}
// clang-format on

void TestFileOperations::deleteAsksFirst()
{
    QFETCH(QString, answer);
    // Two entries, so that a deletion can be seen to take the hovered one and leave the other.
    BrowserScreen *screen = openFolder({ "Old/", "keep.md" });
    QVERIFY(loaded(screen));
    QSignalSpy reloads(screen, &BrowserScreen::loadFinished);
    hoverRow(screen, "Old");
    QTest::mouseClick(screen->table()->deleteButton(), Qt::LeftButton);
    auto *dialog = testsupport::shownDialog<ConfirmDialog>();
    QVERIFY(dialog);
    // From here to the closing of the dialog, only the "delete" answer may cause a request.
    const int mark = m_server->logMark();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Vill du ta bort Old permanent?"));
    QCOMPARE(dialog->findChild<QLabel *>("dialogBody")->text(),
        QStringLiteral("Detta kan inte ångras."));
    QCOMPARE(dialog->deleteButton()->text(), QStringLiteral("Ta bort"));
    if (answer == "delete")
        QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
    else if (answer == "cancel")
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    else if (answer == "beside")
        testsupport::clickBeside(dialog);
    else
        QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->isVisible());

    if (answer != "delete") {
        QCOMPARE(m_server->requestsAfter(mark), QStringList());
        // Capitals sort first in the map, which is why "Old" comes before "keep.md".
        QCOMPARE(serverListing(m_folder).keys(), (QStringList { "Old", "keep.md" }));
        return;
    }
    QVERIFY(reloads.wait());
    QCOMPARE(serverListing(m_folder).keys(), QStringList { "keep.md" });
    QCOMPARE(screen->filtered().size(), 1);
}

void TestFileOperations::moveByDropOnAFolderRow()
{
    S::lang = QStringLiteral("en"); // the move message is Swedish whatever the language
    BrowserScreen *screen = openFolder({ "Target/", "f.txt" });
    QVERIFY(loaded(screen));
    QSignalSpy reloads(screen, &BrowserScreen::loadFinished);
    FileTableView *table = screen->table();
    auto *model = table->fileModel();
    const int source = model->rowOf(m_folder + "/f.txt");
    const QPoint target = table->rowRect(model->rowOf(m_folder + "/Target")).center();
    // The model hands over ownership of the new mime data. The events below keep only a plain
    // pointer to it, so it has to live until the drop has been handled.
    std::unique_ptr<QMimeData> mime(model->mimeData({ model->index(source) }));

    // A real drag runs its own event loop in the platform, so the events are sent by hand in the
    // order Qt would deliver them: enter, move, drop. They go to the viewport, where an item view
    // receives its drag events.
    QDragEnterEvent enter(target, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &enter);
    QDragMoveEvent move(target, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &move);
    QVERIFY(move.isAccepted());
    QCOMPARE(table->dropTargetRel(), m_folder + "/Target"); // the row is highlighted
    QVERIFY(!screen->isDragOver()); // a row of the table is no desktop file
    QDropEvent drop(target, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &drop);
    QVERIFY(drop.isAccepted());
    // The highlight must go with the drop and not wait for the reload.
    QVERIFY(table->dropTargetRel().isEmpty());

    QVERIFY(reloads.wait());
    QCOMPARE(serverListing(m_folder).keys(), QStringList { "Target" });
    // Checking both folders tells a move from a copy and from a plain deletion.
    QCOMPARE(serverListing(m_folder + "/Target").keys(), QStringList { "f.txt" });
    QTRY_COMPARE(m_ui->messageTexts(false), QStringList { "Flyttade \"f.txt\" till \"Target\"" });
}

// clang-format off
void TestFileOperations::dropsThatAreRefused_data()
{
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    // A folder cannot take itself, and a file can take nothing; the other two rows cover both
    // kinds of dragged entry on a file.
    QTest::newRow("folder on itself") << "Target" << "Target";
    QTest::newRow("file on a file") << "f.txt" << "g.txt";
    QTest::newRow("folder on a file") << "Target" << "f.txt";
}
// clang-format on

void TestFileOperations::dropsThatAreRefused()
{
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    BrowserScreen *screen = openFolder({ "Target/", "f.txt", "g.txt" });
    QVERIFY(loaded(screen));
    const int mark = m_server->logMark();
    FileTableView *table = screen->table();
    auto *model = table->fileModel();
    std::unique_ptr<QMimeData> mime(
        model->mimeData({ model->index(model->rowOf(m_folder + '/' + dragged)) }));
    const QPoint pos = table->rowRect(model->rowOf(m_folder + '/' + target)).center();

    QDragEnterEvent enter(pos, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &enter);
    QDragMoveEvent move(pos, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &move);
    QVERIFY(!move.isAccepted());
    QVERIFY(table->dropTargetRel().isEmpty()); // no highlight
    // A platform would not deliver a drop after a refused move. Sending it anyway shows that the
    // drop handler makes the check itself and does not rely on the move before it.
    QDropEvent drop(pos, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &drop);
    QVERIFY(!drop.isAccepted());
    // Sent events are handled before sendEvent() returns, and the check that the screen is not
    // loading follows directly, so a started operation would show.
    QCOMPARE(m_server->requestsAfter(mark), QStringList());
    QVERIFY(!screen->loading());
    QCOMPARE(serverListing(m_folder).keys(), (QStringList { "Target", "f.txt", "g.txt" }));
    QVERIFY(m_ui->messages.isEmpty());
}

void TestFileOperations::refusedOperationShowsTheServerText()
{
    // A folder that vanished behind the screen's back: the server's text in a red bar, and no
    // reload.
    BrowserScreen *screen = openFolder({ "Gone/", "Target/" });
    QVERIFY(loaded(screen));
    AWAIT_DONE(m_bob->deleteItem(m_folder + "/Gone"));
    QSignalSpy reloads(screen, &BrowserScreen::loadFinished);
    // Copies taken from the list the screen still shows. The deletion went through the test's own
    // client, so the row "Gone" is still in the model.
    const FileEntry gone = *screen->table()->fileModel()->entryAt(
        screen->table()->fileModel()->rowOf(m_folder + "/Gone"));
    const FileEntry target = *screen->table()->fileModel()->entryAt(
        screen->table()->fileModel()->rowOf(m_folder + "/Target"));
    // Called directly, since the drop events have a test of their own; the task must end normally
    // even though the server refuses the move.
    AWAIT_DONE(screen->dropOnFolder(gone, target));
    QTRY_COMPARE(m_ui->messageTexts(true).size(), 1);
    QVERIFY(!m_ui->messageTexts(true).first().isEmpty());
    QVERIFY(m_ui->messageTexts(false).isEmpty());
    QCOMPARE(reloads.size(), 0);
}

void TestFileOperations::uploadFromThePicker()
{
    // Removes the local files when the test ends, so it is declared before anything that reads
    // them.
    QTemporaryDir local;
    writeFile(local, "a.txt", "hello");
    writeFile(local, "b.md", "# B\n");
    BrowserScreen *screen = openFolder({});
    QVERIFY(loaded(screen));
    QSignalSpy reloads(screen, &BrowserScreen::loadFinished);
    QTest::mouseClick(screen->uploadButton(), Qt::LeftButton);
    auto *picker = testsupport::shownDialog<QFileDialog>();
    QVERIFY(picker);
    QCOMPARE(picker->fileMode(), QFileDialog::ExistingFiles);
    picker->setDirectory(local.path());
    // Several names, each in quotes and separated by spaces, are what Qt's own file dialog accepts
    // in its name field.
    picker->selectFile(QStringLiteral("\"a.txt\" \"b.md\""));
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs and collects the selection.
    static_cast<QDialog *>(picker)->accept(); // as the "Open" button does

    QVERIFY(reloads.wait());
    // The sizes prove that the content arrived: "hello" is 5 bytes and "# B" with its line break
    // 4.
    QCOMPARE(
        serverListing(m_folder), (QMap<QString, QString> { { "a.txt", "f5" }, { "b.md", "f4" } }));
    QTRY_COMPARE(m_ui->messageTexts(false), QStringList { "2 fil(er) uppladdad(e)" });
}

void TestFileOperations::uploadGoesOnAfterARefusedFile()
{
    QTemporaryDir local;
    const QStringList files { writeFile(local, "a.txt", "1"), writeFile(local, "b.txt", "2"),
        writeFile(local, "c.txt", "3") };
    ScriptedServer scripted;
    // The scripted server answers in the order of its queue. One load of the browser takes two
    // requests, so each load needs this pair.
    scripted.enqueue(ScriptedServer::Response::json(200, "[]"));
    scripted.enqueue(ScriptedServer::Response::json(200, R"({"entries": []})"));
    auto *screen = showBrowser(scripted.baseUrl(), "t", "Users/bob");
    QVERIFY(loaded(screen));

    // One answer for each of the three uploads, the second a refusal, followed by the pair for the
    // reload. The order matters: with one answer missing, the later requests would get the wrong
    // ones.
    scripted.enqueue(ScriptedServer::Response::json(200, "{}"));
    scripted.enqueue(ScriptedServer::Response::json(500, R"({"error":"Disken är full"})"));
    scripted.enqueue(ScriptedServer::Response::json(200, "{}"));
    scripted.enqueue(ScriptedServer::Response::json(200, "[]"));
    scripted.enqueue(ScriptedServer::Response::json(200, R"({"entries": []})"));
    QTest::mouseClick(screen->uploadButton(), Qt::LeftButton);
    auto *picker = testsupport::shownDialog<QFileDialog>();
    QVERIFY(picker);
    picker->setDirectory(local.path());
    picker->selectFile(QStringLiteral("\"a.txt\" \"b.txt\" \"c.txt\""));
    static_cast<QDialog *>(picker)->accept(); // as the "Open" button does

    // Two requests for the first load, three uploads and two for the reload make 7.
    QVERIFY(scripted.waitForRequests(7));
    QStringList uploads;
    for (const auto &request : scripted.requests()) {
        if (request.path().startsWith("/upload/"))
            uploads.append(QString::fromUtf8(request.path()));
    }
    // Three uploads mean that the refusal of b.txt did not stop c.txt.
    QCOMPARE(uploads.size(), 3);
    QCOMPARE(uploads.first(), QStringLiteral("/upload/Users/bob"));
    // The error names the file it belongs to, and the closing message counts only the two that
    // succeeded.
    QTRY_COMPARE(m_ui->messageTexts(true), QStringList { "b.txt: Disken är full" });
    QTRY_COMPARE(m_ui->messageTexts(false), QStringList { "2 fil(er) uppladdad(e)" });
}

void TestFileOperations::uploadOfDesktopDrops()
{
    QTemporaryDir local;
    const QString file = writeFile(local, "dropped.txt", "abc");
    QVERIFY(QDir(local.path()).mkdir("folder"));
    BrowserScreen *screen = openFolder({});
    QVERIFY(loaded(screen));
    QSignalSpy reloads(screen, &BrowserScreen::loadFinished);

    // A file, a folder and a path that does not exist, dropped on the table area.
    QMimeData mime;
    // The folder comes first on purpose: skipping it must not end the batch before the real file.
    mime.setUrls({ QUrl::fromLocalFile(local.filePath("folder")), QUrl::fromLocalFile(file),
        QUrl::fromLocalFile(local.filePath("missing.txt")) });
    QWidget *target = screen->table()->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    // Unlike a dragged table row, local files switch the screen to its drop state, which the drop
    // has to end again.
    QVERIFY(screen->isDragOver());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(!screen->isDragOver());

    QVERIFY(reloads.wait());
    // Only the real file arrives, with its 3 bytes; the folder and the missing path are passed
    // over without an error message.
    QCOMPARE(serverListing(m_folder), (QMap<QString, QString> { { "dropped.txt", "f3" } }));
    QTRY_COMPARE(m_ui->messageTexts(false), QStringList { "1 fil(er) uppladdad(e)" });
    QVERIFY(m_ui->messageTexts(true).isEmpty());

    // Only folders: nothing uploaded, nothing shown.
    m_ui->messages.clear();
    AWAIT_DONE(screen->uploadDroppedFiles({ local.filePath("folder") }));
    // With nothing to upload there is no reload either, so the screen is idle as soon as the task
    // has ended.
    QVERIFY(!screen->loading());
    QVERIFY(m_ui->messages.isEmpty());
}

void TestFileOperations::uploadShowsProgressAndCancelStopsTheBatch()
{
    QTemporaryDir local;
    // Sizes of 1, 2 and 3 bytes give each file and each partial sum a number that is easy to
    // recognise in the progress texts.
    const QStringList files { writeFile(local, "a.txt", "1"), writeFile(local, "bb.txt", "22"),
        writeFile(local, "ccc.txt", "333") };
    ScriptedServer scripted;
    scripted.enqueue(ScriptedServer::Response::json(200, "[]"));
    scripted.enqueue(ScriptedServer::Response::json(200, R"({"entries": []})"));
    auto *screen = showBrowser(scripted.baseUrl(), "t", "Users/bob");
    QVERIFY(loaded(screen));
    QVERIFY(!screen->findChild<TransferProgress *>());

    // The first file is accepted; the second one's answer is late, so it stays in flight.
    scripted.enqueue(ScriptedServer::Response::json(200, "{}"));
    // Holding the answer back freezes the batch at a known point, so the progress strip can be
    // read without racing the upload.
    scripted.enqueue(ScriptedServer::Response::heldBack(ScriptedServer::Response::json(200, "{}")));
    // The pair for the reload after the cancel, which is still due because a.txt has already been
    // stored.
    scripted.enqueue(ScriptedServer::Response::json(200, "[]"));
    scripted.enqueue(ScriptedServer::Response::json(200, R"({"entries": []})"));
    QSignalSpy reloads(screen, &BrowserScreen::loadFinished);
    // Started without waiting, since the test has to act while the upload is running; the handle
    // reports later how it ended.
    const auto upload = testsupport::startTask(screen->uploadDroppedFiles(files));
    // Two requests of the first load and two uploads: the fourth is bb.txt, now waiting for its
    // answer.
    QVERIFY(scripted.waitForRequests(4));

    // The strip is deleted when the batch ends, so it is held by a pointer that turns null.
    const QPointer<TransferProgress> progress = screen->findChild<TransferProgress *>();
    QVERIFY(progress);
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->findChild<QLabel *>("transferFileName")->text(), QStringLiteral("bb.txt"));
    // All bytes of the file are sent although its answer is missing, so the count is full while
    // the file is not yet done.
    QTRY_COMPARE(progress->findChild<QLabel *>("transferFileBytes")->text(), QStringLiteral("2 B av 2 B"));
    QCOMPARE(progress->findChild<QLabel *>("transferBatch")->text(), QStringLiteral("Totalt 3 B av 6 B · fil 2 av 3"));
    // 1 byte of a.txt and 2 of bb.txt make 3 of 6, so the bar stands at half of its maximum,
    // whatever that maximum is.
    QCOMPARE(progress->findChild<QProgressBar *>("transferBatchBar")->value(), progress->findChild<QProgressBar *>("transferBatchBar")->maximum() / 2);
    QCOMPARE(progress->cancelButton()->text(), QStringLiteral("Avbryt"));

    QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return upload->finished; }));
    // A cancel ends the task normally; it must not come out as an error to the caller.
    QVERIFY2(upload->result.ok(), qPrintable(upload->result.errorText()));
    // bb.txt is not counted even though its bytes were sent, because the server never confirmed
    // it.
    QTRY_COMPARE(
        m_ui->messageTexts(false), QStringList { "Uppladdningen avbröts. 1 fil(er) hann laddas upp." });
    QVERIFY(m_ui->messageTexts(true).isEmpty()); // a cancel is no failure
    // Exactly one reload, so that a.txt shows up in the list.
    QTRY_COMPARE(reloads.size(), 1);
    QTRY_VERIFY(!progress); // the strip is gone

    // The third file was never sent.
    QVERIFY(scripted.roundTrip());
    QStringList sent;
    for (const auto &request : scripted.requests()) {
        if (!request.path().startsWith("/upload/"))
            continue;
        // All uploads go to the same path, so the file name is read from the multipart body: the
        // marker is found, its length added, and the text up to the next quote taken. This relies
        // on each upload body containing the marker.
        const QByteArray marker = "filename=\"";
        const qsizetype start = request.body.indexOf(marker) + marker.size();
        sent.append(
            QString::fromUtf8(request.body.mid(start, request.body.indexOf('"', start) - start)));
    }
    QCOMPARE(sent, (QStringList { "a.txt", "bb.txt" }));
}

// clang-format off
void TestFileOperations::createGroupFromTheSidebar_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    // The stored name is trimmed to "Team X" and the blank description becomes empty, while the
    // message repeats the name with its spaces.
    QTest::newRow("name kept as typed in the message") << "  Team X " << "  ";
    QTest::newRow("blank name sends nothing") << "   " << "x";
}
// clang-format on

void TestFileOperations::createGroupFromTheSidebar()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    BrowserScreen *screen = openFolder({});
    QVERIFY(loaded(screen));
    // Groups stay on the shared server between rows, so the test compares the count before and
    // after and expects no fixed number.
    AWAIT_OK(before, m_bob->getGroups());
    QSignalSpy reloads(screen, &BrowserScreen::loadFinished);
    // The sidebar's signal is emitted directly, so this covers what the screen does with the
    // request and not the button that causes it.
    emit screen->sidebar()->createGroupRequested();
    auto *dialog = testsupport::shownDialog<CreateGroupDialog>();
    QVERIFY(dialog);
    const int mark = m_server->logMark();
    QTest::keyClicks(dialog->nameField(), name);
    QTest::keyClicks(dialog->descriptionField(), description);
    QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog->isVisible());

    if (name.trimmed().isEmpty()) {
        QCOMPARE(m_server->requestsAfter(mark), QStringList());
        AWAIT_OK(after, m_bob->getGroups());
        QCOMPARE(after.size(), before.size());
        QVERIFY(m_ui->messages.isEmpty());
        return;
    }
    QVERIFY(reloads.wait());
    AWAIT_OK(after, m_bob->getGroups());
    QCOMPARE(after.size(), before.size() + 1);
    // The screen's own list has to include the new group after the reload, not just the server's.
    QCOMPARE(screen->groups().size(), after.size());
    bool found = false;
    for (const QJsonValue &group : after) {
        if (group.toObject().value("name").toString() == name.trimmed()) {
            found = true;
            QCOMPARE(group.toObject().value("description").toString(), QString());
            // groupNames() is called on the class and not on this screen; it maps a group's id to
            // its name and must know the new group by its trimmed name.
            QCOMPARE(BrowserScreen::groupNames().value(group.toObject().value("id").toString()),
                name.trimmed());
        }
    }
    // Without this the loop could end with no match and the checks inside it would never have run.
    QVERIFY(found);
    QTRY_COMPARE(m_ui->messageTexts(false), QStringList { "Gruppen \"" + name + "\" har skapats" });
}

void TestFileOperations::membersDialogReloadsWhenClosed()
{
    BrowserScreen *screen = openFolder({});
    QVERIFY(loaded(screen));
    QSignalSpy reloads(screen, &BrowserScreen::loadFinished);
    // The test creates no group with this id. It needs none, since only the title and the reload
    // are checked.
    screen->manageMembers("g-unknown", "Någon");
    auto *dialog = testsupport::shownDialog<ManageMembersDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->groupName(), QStringLiteral("Någon"));
    // Opening the dialog alone must not reload; the reload belongs to its closing.
    QCOMPARE(reloads.size(), 0);
    QTest::keyClick(dialog, Qt::Key_Escape);
    // It comes even though nothing was changed and the dialog was left with Escape.
    QVERIFY(reloads.wait());
}

// Makes the application object the widgets need and runs the private slots in the order they are
// declared.
QTEST_MAIN(TestFileOperations)
#include "tst_file_operations.moc"
