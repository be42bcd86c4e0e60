// The document editor in the real window: every toolbar button in both languages with and
// without a selection and before the field ever had a cursor, the `modified` rules, saving
// against the reference server (and failing saves from a scripted server), the leave question on
// every way back, the preview, and the viewer's reload when the editor closes.

#include "api/corvane_api.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "app/routes.h"
#include "session/secure_store.h"
#include "await_task.h"
#include "ref_server.h"
#include "screens/file_edit_screen.h"
#include "screens/file_view_screen.h"
#include "screen_harness.h"
#include "scripted_server.h"
#include "session_reset.h"
#include "widgets/app_bar.h"
#include "widgets/document_views.h"
#include "widgets/question_dialog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>

#include <memory>

using testsupport::waitUntil;

// Stands in for the system browser. Once registered for a scheme, QDesktopServices hands each
// address of that scheme to the slot, so a test can compare what was opened and no real browser
// starts.
class BrowserStub : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this slot through the string "open" given to setUrlHandler(), so
    // renaming it or changing its QUrl parameter still compiles but stops the addresses from
    // arriving.
    void open(const QUrl &url) { opened.append(url); }
};

class TestFileEditScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void toolbarButtons_data();
    void toolbarButtons();
    void formatEdgeCases_data();
    void formatEdgeCases();
    void plainTextHasNoToolbarOrPreview();
    void modifiedRules();
    void saveStoresTheTextAndLowersModified();
    void failedSaveKeepsTheChanges_data();
    void failedSaveKeepsTheChanges();
    void leavingAsksOnEveryWayBack_data();
    void leavingAsksOnEveryWayBack();
    void previewRendersWithoutUnderlines();
    void visualEditorUrl_data();
    void visualEditorUrl();
    void viewerEditSaveAndReload();

private:
    // Signs bob in, shows a window and pushes an editor holding `text`. The result is null when
    // the top of the navigator is not a FileEditScreen. `baseUrl` points the session at another
    // server, as the failed saves need.
    FileEditScreen *open(const QString &name, const QString &text, const QString &baseUrl = {});

    // Made once in initTestCase() and shared by all tests. It owns the reference server, so
    // m_server is only a borrowed pointer and must not be used after m_ui is gone.
    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    RefServer *m_server = nullptr;
    // Registered as URL handler by address, so it has to stay alive until cleanupTestCase() has
    // removed the handlers.
    BrowserStub m_browser;
};

void TestFileEditScreen::initTestCase()
{
    m_ui = std::make_unique<testsupport::ScreenHarness>();
    m_server = &m_ui->server();
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
    QVERIFY(m_ui->addUser("bob", "read-write"));
    // The document for viewerEditSaveAndReload(), which compares the exact text and then changes
    // it on the server. Another test that needs a known text should use a file of its own.
    const auto bob = m_ui->api("bob");
    AWAIT_DONE(bob->createFile("Users/bob", "doc.md"));
    AWAIT_DONE(bob->saveFile("Users/bob/doc.md", "Hej <u>värld</u>\n"));
    // Handlers are kept per scheme, so http and https each need their own registration.
    QDesktopServices::setUrlHandler("http", &m_browser, "open");
    QDesktopServices::setUrlHandler("https", &m_browser, "open");
}

void TestFileEditScreen::cleanupTestCase()
{
    // The handlers refer to a member of this object, so they are removed before it is destroyed.
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
}

void TestFileEditScreen::init()
{
    // Runs before each data row as well as each test, so no sign-in or stored session carries over
    // from the previous one.
    testsupport::resetSession();
    AppState::setStore(std::make_unique<MemoryStore>());
    // The list is shared by all tests, and the viewer test compares it as a whole, so entries left
    // from before would make it fail.
    m_browser.opened.clear();
}

void TestFileEditScreen::cleanup()
{
    // Closing here and not at the end of each test also covers failures, because a failed QVERIFY
    // or QCOMPARE returns from the test function at once.
    m_ui->closeWindow();
}

FileEditScreen *TestFileEditScreen::open(
    const QString &name, const QString &text, const QString &baseUrl)
{
    m_ui->signIn("bob", baseUrl);
    // The blank widget is the bottom of the navigator, which gives the editor something to go back
    // to: depth is 1 again once it has closed. A window that stays inactive only causes a warning
    // here, so a later failure of a shortcut may have its cause at this point.
    if (!QTest::qWaitForWindowActive(m_ui->show(new QWidget))) // shortcuts need the active window
        qWarning("the window did not become active");
    FileEntry entry;
    entry.name = name;
    // Only the entry is filled in; no file is created on the server. The editor starts from the
    // text it is handed.
    entry.rel = "Users/bob/" + name;
    Routes::push(Route::fileEdit(entry, text));
    return qobject_cast<FileEditScreen *>(CorvaneApp::navigator().top());
}

// Each button of the toolbar, in order, in a Markdown and an HTML document, on "abc def" with
// the cursor after "abc", with "def" selected, and before the field ever had a cursor.
void TestFileEditScreen::toolbarButtons_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");

    // What each button puts before and after the selection. The list index is used as the button
    // number, so the order must match formatButtons(), and a new button needs an entry in both
    // lists.
    const QList<QPair<QString, QString>> markdown { { "**", "**" }, { "*", "*" },
        { "<u>", "</u>" }, { "# ", "" }, { "## ", "" }, { "[", "](https://)" }, { "`", "`" },
        { "- ", "" } };
    const QList<QPair<QString, QString>> html { { "<strong>", "</strong>" }, { "<em>", "</em>" },
        { "<u>", "</u>" }, { "<h1>", "</h1>" }, { "<h2>", "</h2>" },
        { "<a href=\"https://\">", "</a>" }, { "<code>", "</code>" },
        { "<ul>\n  <li>", "</li>\n</ul>" } };
    // The upper-case ending is deliberate: a.HTM is expected to get the HTML markers just like a
    // lower-case name.
    for (const auto &[file, markers] : { qMakePair(QString("a.md"), markdown),
             qMakePair(QString("a.HTM"), html) }) {
        for (int i = 0; i < markers.size(); ++i) {
            const auto &[before, after] = markers[i];
            const QByteArray row = QStringLiteral("%1 button %2").arg(file).arg(i).toUtf8();
            // Without a selection the cursor ends between the markers. For bold in Markdown "abc
            // def" becomes "abc**** def" with the cursor at 3 + 2 = 5.
            QTest::newRow(row + " cursor") << file << i << "cursor"
                                           << "abc" + before + after + " def"
                                           << int(3 + before.size());
            // With a selection the cursor ends behind the closing marker. For bold in Markdown the
            // text is "abc **def**" and the cursor is at 4 + 2 + 3 + 2 = 11.
            QTest::newRow(row + " selection") << file << i << "selection"
                                              << "abc " + before + "def" + after
                                              << int(4 + before.size() + 3 + after.size());
            // An untouched field gets the markers at the end of the text, not at position 0 where
            // a new text cursor stands. For bold in Markdown that is "abc def****" with the cursor
            // at 7 + 2 = 9.
            QTest::newRow(row + " never focused") << file << i << "never"
                                                  << "abc def" + before + after
                                                  << int(7 + before.size());
        }
    }
}

void TestFileEditScreen::toolbarButtons()
{
    QFETCH(QString, file);
    QFETCH(int, button);
    QFETCH(QString, mode);
    QFETCH(QString, text);
    QFETCH(int, cursor);

    FileEditScreen *screen = open(file, "abc def");
    QTextEdit *editor = screen->findChild<QTextEdit *>("editor");
    // The "never" rows only mean something if opening the screen does not give the field focus by
    // itself.
    QVERIFY(!editor->hasFocus());
    // A QTextCursor made from the document is independent of the one the editor shows; it takes
    // effect only through setTextCursor(). In the "never" rows it is therefore left unapplied.
    QTextCursor place(editor->document());
    if (mode == "cursor") {
        place.setPosition(3);
        editor->setTextCursor(place);
    } else if (mode == "selection") {
        place.setPosition(4);
        place.setPosition(7, QTextCursor::KeepAnchor);
        editor->setTextCursor(place);
    }
    // Checked before the list is indexed; 8 is also the length of both marker lists in the data
    // function.
    QCOMPARE(screen->formatButtons().size(), 8);
    QTest::mouseClick(screen->formatButtons()[button], Qt::LeftButton);
    QCOMPARE(screen->text(), text);
    QCOMPARE(editor->textCursor().position(), cursor);
    // A selection left behind would be replaced by the next key the user types.
    QVERIFY(!editor->textCursor().hasSelection());
    QVERIFY(screen->modified());
}

void TestFileEditScreen::formatEdgeCases_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");

    // Button 3 inserts "# " where the cursor is and does not look for the start of the line, so
    // the cursor moves from 4 to 6.
    QTest::newRow("heading in the middle of a line")
        << "a.md" << "one two\nthree" << 4 << 4 << 3 << "one # two\nthree" << 6;
    // Positions 1 to 4 cover "b", the line break and "c". QTextCursor reports a selected break as
    // U+2029, so this row shows that "\n" comes back. The cursor ends at 1 + 2 + 3 + 2 = 8.
    QTest::newRow("selection over a line break")
        << "a.md" << "ab\ncd" << 1 << 4 << 0 << "a**b\nc**d" << 8;
    // Qt counts UTF-16 units and the emoji takes two, so "x" lies between 2 and 3. After wrapping,
    // the cursor is at 2 + 1 + 1 + 1 = 5.
    QTest::newRow("offsets after a non-BMP character")
        << "a.md" << "\U0001F600x" << 2 << 3 << 1 << "\U0001F600*x*" << 5;
    // The opening part is "<ul>", a line break, two spaces and "<li>": 4 + 1 + 2 + 4 = 11, which
    // puts the cursor inside the empty item.
    QTest::newRow("html list on its own lines")
        << "a.html" << "" << 0 << 0 << 7 << "<ul>\n  <li></li>\n</ul>" << 11;
}

void TestFileEditScreen::formatEdgeCases()
{
    QFETCH(QString, file);
    QFETCH(QString, initial);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, button);
    QFETCH(QString, text);
    QFETCH(int, cursor);

    FileEditScreen *screen = open(file, initial);
    QTextCursor place(screen->findChild<QTextEdit *>("editor")->document());
    place.setPosition(start);
    // KeepAnchor makes a selection from start to end; when both are equal, it is just a cursor
    // position.
    place.setPosition(end, QTextCursor::KeepAnchor);
    screen->findChild<QTextEdit *>("editor")->setTextCursor(place);
    QTest::mouseClick(screen->formatButtons()[button], Qt::LeftButton);
    QCOMPARE(screen->text(), text);
    QCOMPARE(screen->findChild<QTextEdit *>("editor")->textCursor().position(), cursor);
}

void TestFileEditScreen::plainTextHasNoToolbarOrPreview()
{
    FileEditScreen *screen = open("notes.txt", "x");
    // A null result means the widget does not exist at all for plain text, which is stricter than
    // being hidden.
    QVERIFY(!screen->findChild<QScrollArea *>("formatToolbar"));
    QVERIFY(!screen->findChild<QToolButton *>("previewButton"));
    QVERIFY(screen->findChild<QToolButton *>("browserButton")->isVisible());
    FileEditScreen *html = open("p.html", "x");
    QVERIFY(html->findChild<QScrollArea *>("formatToolbar")->isVisible());
    // HTML gets the toolbar but no preview button; only the Markdown screens in these tests have
    // both.
    QVERIFY(!html->findChild<QToolButton *>("previewButton"));
}

void TestFileEditScreen::modifiedRules()
{
    FileEditScreen *screen = open("a.md", "abc");
    QVERIFY(!screen->modified());
    QVERIFY(!screen->findChild<QLabel *>("modifiedBadge")->isVisible());
    QVERIFY(!screen->saveButton()->isEnabled());

    // Moving the cursor changes nothing.
    QTextCursor end(screen->findChild<QTextEdit *>("editor")->document());
    // A new field has its cursor at 0, so going to the end really moves it. It also places the x
    // typed below behind "abc", where Backspace removes it again.
    end.movePosition(QTextCursor::End);
    screen->findChild<QTextEdit *>("editor")->setTextCursor(end);
    QVERIFY(!screen->modified());

    // Typing and deleting again keeps the flag.
    QTest::keyClick(screen->findChild<QTextEdit *>("editor"), Qt::Key_X);
    // The flag records that an edit took place and does not compare texts, so it must still be up
    // after the deletion has restored "abc".
    QVERIFY(screen->modified());
    QTest::keyClick(screen->findChild<QTextEdit *>("editor"), Qt::Key_Backspace);
    QCOMPARE(screen->text(), QStringLiteral("abc"));
    QVERIFY(screen->modified());
    QVERIFY(screen->findChild<QLabel *>("modifiedBadge")->isVisible());
    QVERIFY(screen->saveButton()->isEnabled());

    // A toolbar button raises it even when it leaves the text as it was... which no button does,
    // so check it on a fresh screen.
    FileEditScreen *fresh = open("a.md", "abc");
    QTest::mouseClick(fresh->formatButtons()[0], Qt::LeftButton);
    QVERIFY(fresh->modified());
}

void TestFileEditScreen::saveStoresTheTextAndLowersModified()
{
    // QTextEdit breaks both details when left alone: toPlainText() turns no-break spaces into
    // ordinary ones and gives "\n" for "\r\n". The final line break makes the typed word start a
    // third line.
    FileEditScreen *screen = open("saved.md", "first\u00A0line\r\nsecond\r\n");
    QTextCursor end(screen->findChild<QTextEdit *>("editor")->document());
    end.movePosition(QTextCursor::End);
    screen->findChild<QTextEdit *>("editor")->setTextCursor(end);
    QTest::keyClicks(screen->findChild<QTextEdit *>("editor"), "more");
    QVERIFY(screen->modified());
    QSignalSpy saved(screen, &FileEditScreen::saveFinished);
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    // The click returns while the request is still under way. The button is hidden for that time,
    // so it cannot start a second save.
    QVERIFY(screen->saving());
    QVERIFY(!screen->saveButton()->isVisible());
    QVERIFY(saved.wait());
    QVERIFY(!screen->saving());
    QVERIFY(!screen->modified());
    QVERIFY(!screen->findChild<QLabel *>("modifiedBadge")->isVisible());
    QVERIFY(screen->saveButton()->isVisible());
    // The button is back but disabled, since there is nothing left to save.
    QVERIFY(!screen->saveButton()->isEnabled());
    // The message may appear after saveFinished, so it is polled for. The second half of the pair
    // is the error flag, false for a success.
    QVERIFY(waitUntil([&] { return !m_ui->messages.isEmpty(); }));
    QCOMPARE(m_ui->messages.first(), qMakePair(QStringLiteral("Sparad"), false));

    // Exactly what was typed: no-break space and Windows line endings kept.
    const auto bob = m_ui->api("bob");
    // Read back with a client of the test's own, so the comparison is with what the server stored
    // and not with what the screen remembers.
    AWAIT_OK(stored, bob->readFile("Users/bob/saved.md"));
    QCOMPARE(stored, QStringLiteral("first\u00A0line\r\nsecond\r\nmore"));

    // Moving the cursor after the save does not claim unsaved changes.
    screen->findChild<QTextEdit *>("editor")->moveCursor(QTextCursor::Start);
    QVERIFY(!screen->modified());
}

void TestFileEditScreen::failedSaveKeepsTheChanges_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("message");
    // A refusal shows the server's own error text with no prefix.
    QTest::newRow("refused") << true << "Disken är full";
    // Only the start of this message is compared, because the rest describes the network error and
    // is not fixed by the test.
    QTest::newRow("no server") << false << "Kunde inte spara: ";
}

void TestFileEditScreen::failedSaveKeepsTheChanges()
{
    QFETCH(bool, reachable);
    QFETCH(QString, message);
    ScriptedServer scripted;
    scripted.enqueue(ScriptedServer::Response::json(500, R"({"error":"Disken är full"})"));
    // The second address has no server behind it, so the request fails before any answer; the
    // queued 500 then goes unused.
    const QString url = reachable ? scripted.baseUrl()
                                  : QStringLiteral("http://127.0.0.1:%1").arg(ScriptedServer::closedPort());
    FileEditScreen *screen = open("a.md", "abc", url);
    // The cursor is still at the start, so the text becomes "xabc".
    QTest::keyClick(screen->findChild<QTextEdit *>("editor"), Qt::Key_X);
    QSignalSpy saved(screen, &FileEditScreen::saveFinished);
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    QVERIFY(saved.wait());
    QVERIFY(!screen->saving());
    QVERIFY(screen->modified());
    QCOMPARE(screen->text(), QStringLiteral("xabc"));
    QVERIFY(waitUntil([&] { return !m_ui->messages.isEmpty(); }));
    QVERIFY2(m_ui->messages.first().first.startsWith(message), qPrintable(m_ui->messages.first().first));
    // The flag marks the message as an error.
    QVERIFY(m_ui->messages.first().second);
    // The user must be able to try again without making another change first.
    QVERIFY(screen->saveButton()->isEnabled());
}

void TestFileEditScreen::leavingAsksOnEveryWayBack_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("app bar") << "appbar";
    QTest::newRow("escape") << "escape";
    QTest::newRow("mouse back button") << "mouse";
}

void TestFileEditScreen::leavingAsksOnEveryWayBack()
{
    QFETCH(QString, way);
    // Takes one of the three ways back. The mouse press goes to the editor's viewport, the widget
    // under the pointer in real use, so it shows that the back button also works over the text
    // field.
    const auto goBack = [&](FileEditScreen *screen) {
        if (way == "appbar")
            QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
        else if (way == "escape")
            QTest::keyClick(screen, Qt::Key_Escape);
        else
            QTest::mousePress(screen->findChild<QTextEdit *>("editor")->viewport(), Qt::BackButton);
    };

    // Clean: closes at once.
    FileEditScreen *clean = open("a.md", "abc");
    // The pointer turns null when the screen is deleted, which is how the test sees the closing;
    // `clean` itself must not be used after that.
    QPointer<FileEditScreen> cleanAlive(clean);
    goBack(clean);
    // Deletion waits for the event loop, so a plain check right after going back could come too
    // early.
    QTRY_VERIFY(!cleanAlive);
    QCOMPARE(CorvaneApp::navigator().depth(), 1);

    // Changed: asks; "Avbryt" stays with the text, "Lämna" closes.
    FileEditScreen *screen = open("a.md", "abc");
    QPointer<FileEditScreen> alive(screen);
    QTest::keyClick(screen->findChild<QTextEdit *>("editor"), Qt::Key_X);
    goBack(screen);
    QuestionDialog *question = testsupport::shownDialog<QuestionDialog>();
    QVERIFY(question);
    QCOMPARE(question->windowTitle(), QStringLiteral("Osparade ändringar"));
    QCOMPARE(question->findChild<QLabel *>("dialogBody")->text(),
        QStringLiteral("Vill du lämna utan att spara?"));
    QCOMPARE(question->confirmButton()->text(), QStringLiteral("Lämna"));
    QPointer<QuestionDialog> asked(question);
    QTest::mouseClick(question->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(!asked); // gone once the answer has been taken
    // Gives the code that waited for the answer one more turn of the event loop. Without it, the
    // check that the screen is alive could pass before a mistaken close had happened.
    QCoreApplication::processEvents();
    QVERIFY(alive);
    QCOMPARE(CorvaneApp::navigator().top(), screen);
    QCOMPARE(screen->text(), QStringLiteral("xabc"));

    // The offscreen platform leaves no window active after a popup closes; a desktop reactivates
    // the main window itself.
    m_ui->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_ui->window()));
    // The same screen must ask again: staying once does not settle the question for the next
    // attempt.
    goBack(screen);
    question = testsupport::shownDialog<QuestionDialog>();
    QVERIFY(question);
    QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
    QTRY_VERIFY(!alive);
}

void TestFileEditScreen::previewRendersWithoutUnderlines()
{
    FileEditScreen *screen = open("a.md", "# Rubrik\n\nord <u>under</u>");
    QVERIFY(screen->findChild<QToolButton *>("previewButton"));
    QCOMPARE(screen->findChild<QToolButton *>("previewButton")->toolTip(), QStringLiteral("Förhandsgranskning"));
    QTest::mouseClick(screen->findChild<QToolButton *>("previewButton"), Qt::LeftButton);
    // The preview takes the place of the editor and toolbar in the same screen, and the button's
    // tooltip changes to name the way back.
    QVERIFY(screen->preview());
    QVERIFY(!screen->findChild<QScrollArea *>("formatToolbar")->isVisible());
    QVERIFY(!screen->findChild<QTextEdit *>("editor")->isVisible());
    QVERIFY(screen->findChild<RichTextView *>("previewView")->isVisible());
    // The heading mark is consumed and the blank line becomes a single block break, while the u
    // tags stay visible as plain text.
    QCOMPARE(screen->findChild<RichTextView *>("previewView")->toPlainText().trimmed(), QStringLiteral("Rubrik\nord <u>under</u>"));
    QCOMPARE(screen->findChild<QToolButton *>("previewButton")->toolTip(), QStringLiteral("Redigera"));
    QTest::mouseClick(screen->findChild<QToolButton *>("previewButton"), Qt::LeftButton);
    QVERIFY(screen->findChild<QTextEdit *>("editor")->isVisible());
    // Switching back and forth must not count as an edit.
    QVERIFY(!screen->modified());
}

void TestFileEditScreen::visualEditorUrl_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("rel");
    QTest::addColumn<QString>("url");
    QTest::newRow("plain") << "http://h:8" << "Users/bob/a.md" << "http://h:8/edit/Users/bob/a.md";
    // Space, "#" and "%" become %20, %23 and %25 while the slashes stay as separators. A bare "#"
    // would cut the path off and start a fragment.
    QTest::newRow("space, hash and percent")
        << "https://h" << "Users/bob/a b#1%.md" << "https://h/edit/Users/bob/a%20b%231%25.md";
    // For schemes other than http and https the rows expect an empty QUrl, which prints as an
    // empty string.
    QTest::newRow("not a web address") << "file:///etc" << "a.md" << "";
    QTest::newRow("script") << "javascript:alert(1)//" << "a.md" << "";
}

void TestFileEditScreen::visualEditorUrl()
{
    QFETCH(QString, server);
    QFETCH(QString, rel);
    QFETCH(QString, url);
    // The default toString() format would show %20 as a space again, so the fully encoded form is
    // compared.
    QCOMPARE(FileEditScreen::visualEditorUrl(server, rel).toString(QUrl::FullyEncoded), url);
}

void TestFileEditScreen::viewerEditSaveAndReload()
{
    m_ui->signIn("bob");
    if (!QTest::qWaitForWindowActive(m_ui->show(new QWidget))) // shortcuts need the active window
        qWarning("the window did not become active");
    FileEntry entry;
    entry.name = "doc.md";
    entry.rel = "Users/bob/doc.md";
    Routes::push(Route::fileView(entry));
    auto *viewer = qobject_cast<FileViewScreen *>(CorvaneApp::navigator().top());
    // The editor is opened with the text the viewer has loaded, so the click on the edit button
    // has to wait for it.
    QVERIFY(waitUntil([&] { return !viewer->loading(); }));

    QTest::mouseClick(viewer->findChild<QToolButton *>("floatingEditButton"), Qt::LeftButton);
    auto *editor = qobject_cast<FileEditScreen *>(CorvaneApp::navigator().top());
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("Hej <u>värld</u>\n"));
    QTest::mouseClick(editor->formatButtons()[0], Qt::LeftButton); // never focused: at the end
    QSignalSpy saved(editor, &FileEditScreen::saveFinished);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    QVERIFY(saved.wait());

    QTest::mouseClick(editor->findChild<QToolButton *>("browserButton"), Qt::LeftButton);
    // The address is the server's base, "/edit/" and the path of the file. The whole list is
    // compared, so a second opening would fail too.
    QCOMPARE(m_browser.opened,
        QList<QUrl> { QUrl(m_server->baseUrlText() + "/edit/Users/bob/doc.md") });

    // Made after the first load has finished, so that only the reload can satisfy the wait.
    QSignalSpy reloaded(viewer, &FileViewScreen::loadFinished);
    // The save has lowered `modified`, so going back closes the editor without the leave question.
    QTest::mouseClick(editor->appBar()->backButton(), Qt::LeftButton);
    QVERIFY(reloaded.wait());
    QCOMPARE(CorvaneApp::navigator().top(), viewer);
    // The viewer underneath is the same object as before, now with the saved text: the bold
    // markers stand after the final line break.
    QCOMPARE(viewer->content(), QStringLiteral("Hej <u>värld</u>\n****"));
}

// Makes the application object and runs the private slots. The moc file is included below because
// the Q_OBJECT classes are defined in this source file.
QTEST_MAIN(TestFileEditScreen)
#include "tst_file_edit_screen.moc"
