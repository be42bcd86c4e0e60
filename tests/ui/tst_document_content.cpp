// What a document holds reaches the user and goes back to the server unchanged: the viewer shows
// the pictures a document names on its own server (and asks no other host for anything), and the
// editor writes back every byte the user did not touch, line breaks of any kind included.

#include "api/corvane_api.h"
#include "app/corvane_app.h"
#include "app/dialog_host.h"
#include "app/routes.h"
#include "await_task.h"
#include "screen_harness.h"
#include "scripted_server.h"
#include "screens/file_edit_screen.h"
#include "screens/file_view_screen.h"
#include "session/app_state.h"
#include "widgets/app_bar.h"
#include "widgets/document_views.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using testsupport::waitUntil;

class TestDocumentContent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void picturesComeFromTheDocumentsServerOnly();
    void editorWritesBackTheBytesNotTouched();
    void longDocumentShowsAtOnceAndLeavesAtOnce_data();
    void longDocumentShowsAtOnceAndLeavesAtOnce();

private:
    FileEntry entry(const QString &name) const;

    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    std::unique_ptr<CorvaneApi> m_api; // bob's, for seeding and reading back
};

void TestDocumentContent::initTestCase()
{
    RefServer::Options options;
    options.logRequests = true;
    m_ui = std::make_unique<testsupport::ScreenHarness>(options);
    if (!m_ui->isRunning())
        QSKIP("the reference server did not start");
    QVERIFY(m_ui->addUser(u"bob"_s, u"read-write"_s));
    m_ui->signIn(u"bob"_s);
    m_api = std::make_unique<CorvaneApi>(AppState::serverUrl, AppState::api->authorization);
}

void TestDocumentContent::cleanup()
{
    m_ui->closeWindow();
}

FileEntry TestDocumentContent::entry(const QString &name) const
{
    FileEntry file;
    file.name = name;
    file.rel = u"Users/bob/"_s + name;
    return file;
}

void TestDocumentContent::picturesComeFromTheDocumentsServerOnly()
{
    QTemporaryDir local;
    QImage dot(40, 20, QImage::Format_RGB32);
    dot.fill(Qt::red);
    QVERIFY(dot.save(local.filePath(u"dot.png"_s)));
    AWAIT_DONE(m_api->createDir(u"Users/bob"_s, u"pics"_s));
    AWAIT_DONE(m_api->uploadFile(u"Users/bob/pics"_s, local.filePath(u"dot.png"_s), u"dot.png"_s));
    ScriptedServer elsewhere; // another origin: nothing may be asked of it
    AWAIT_DONE(m_api->saveFile(u"Users/bob/pictures.md"_s,
        u"![punkt](pics/dot.png)\n\n![bort](%1/spy.png)\n\n![upp](../../../x.png)\n"_s.arg(
            elsewhere.baseUrl())));

    const int mark = m_ui->server().logMark();
    auto *screen = new FileViewScreen(entry(u"pictures.md"_s));
    m_ui->show(screen);
    QVERIFY(waitUntil([&] { return !screen->loading(); }));
    auto *view = screen->findChild<RichTextView *>(u"markdownView"_s);
    QVERIFY(view);
    QSignalSpy shown(view, &RichTextView::pictureShown);
    QVERIFY(waitUntil([&] {
        const QVariant picture = view->document()->resource(
            QTextDocument::ImageResource, QUrl(u"pics/dot.png"_s));
        return picture.value<QImage>().size() == QSize(40, 20);
    }));

    QVERIFY(elsewhere.roundTrip());
    QCOMPARE(elsewhere.requests().size(), 0);
    const QStringList requests = m_ui->server().requestsAfter(mark);
    QStringList pictures;
    for (const QString &line : requests) {
        if (line.contains(u".png"_s))
            pictures.append(line);
    }
    QCOMPARE(pictures.size(), 1); // the climbing name is not asked for
    QVERIFY2(pictures.first().contains(u"/api/file/Users/bob/pics/dot.png"_s),
        qPrintable(pictures.first()));
}

// A file with mixed line breaks, opened, clicked into and left, asks nothing; one character typed
// and saved changes that character alone.
void TestDocumentContent::editorWritesBackTheBytesNotTouched()
{
    const QString file = u"eins\r\nzwei\ndrei\r\nvier\rfünf\u2029sechs"_s;
    AWAIT_DONE(m_api->saveFile(u"Users/bob/mixed.txt"_s, file));
    m_ui->show(new QWidget);
    m_ui->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_ui->window()));

    Routes::push(Route::fileEdit(entry(u"mixed.txt"_s), file));
    QPointer<FileEditScreen> screen = qobject_cast<FileEditScreen *>(CorvaneApp::navigator().top());
    QVERIFY(screen);
    auto *editor = screen->findChild<QTextEdit *>(u"editor"_s);
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(30, 30));
    QTest::keyClick(editor, Qt::Key_End);
    QVERIFY(!screen->modified());
    QCOMPARE(screen->text(), file);
    QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return CorvaneApp::navigator().top() != screen; })); // no question
    QCOMPARE(topDialog(), nullptr);

    Routes::push(Route::fileEdit(entry(u"mixed.txt"_s), file));
    screen = qobject_cast<FileEditScreen *>(CorvaneApp::navigator().top());
    editor = screen->findChild<QTextEdit *>(u"editor"_s);
    QTextCursor second(editor->document()->findBlockByNumber(1));
    editor->setTextCursor(second);
    QTest::keyClick(editor, Qt::Key_X);
    QVERIFY(screen->modified());
    QSignalSpy saved(screen.data(), &FileEditScreen::saveFinished);
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    QVERIFY(saved.wait());
    AWAIT_OK(stored, m_api->readFile(u"Users/bob/mixed.txt"_s));
    QCOMPARE(stored, u"eins\r\nxzwei\ndrei\r\nvier\rfünf\u2029sechs"_s);
}

// The first link's target in the view's page, or none.
QString firstLinkTarget(const QTextDocument *document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                return it.fragment().charFormat().anchorHref();
        }
    }
    return {};
}

void TestDocumentContent::longDocumentShowsAtOnceAndLeavesAtOnce_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("start"); // of the first screen
    QTest::addColumn<QString>("end"); // of the whole page
    QTest::addColumn<QString>("link"); // the first link's target on the whole page

    // 2 MB: many parts to fill in, yet quick enough to fetch.
    QString text;
    for (int line = 0; text.size() < 2 * 1024 * 1024; ++line)
        text += u"rad %1 av en lång text\n"_s.arg(line);
    QTest::newRow("text") << u"long.txt"_s << u"textView"_s << text
                          << u"rad 0 av en lång text\nrad 1 "_s << u"\n"_s << QString();

    // The link of the first screen is defined at the very end: the page shows it as a link once
    // the whole document is read.
    QString markdown;
    int section = 0;
    for (; markdown.size() < 1024 * 1024; ++section)
        markdown += u"# Avsnitt %1\n\nText med en [länk][slut] och **fet** text.\n\n"_s.arg(section);
    markdown += u"[slut]: https://example.org/slut\n"_s;
    // A page whose style block runs past the first screen's usual cut.
    QString html = u"<html><head><style>p { margin: 4px; }"_s + QString(40 * 1024, u' ')
        + u"</style></head><body>"_s;
    int paragraph = 0;
    for (; html.size() < 2 * 1024 * 1024; ++paragraph)
        html += u"<p>Stycke %1 med en <a href=\"https://example.org/a\">länk</a>.</p>\n"_s.arg(paragraph);
    html += u"</body></html>"_s;
    QTest::newRow("html") << u"long.html"_s << u"htmlView"_s << html << u"Stycke 0 med en länk."_s
                          << u"Stycke %1 med en länk."_s.arg(paragraph - 1)
                          << u"https://example.org/a"_s;
    QTest::newRow("markdown") << u"long.md"_s << u"markdownView"_s << markdown << u"Avsnitt 0\n"_s
                              << u"Avsnitt %1\nText med en länk och fet text."_s.arg(section - 1)
                              << u"https://example.org/slut"_s;
}

// A long document shows its first screen at once and fills in from the event loop; Escape
// closes the viewer while the rest is still coming, and the whole page is there once it has come.
void TestDocumentContent::longDocumentShowsAtOnceAndLeavesAtOnce()
{
    QFETCH(QString, name);
    QFETCH(QString, view);
    QFETCH(QString, content);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, link);
    AWAIT_DONE(m_api->saveFile(u"Users/bob/"_s + name, content));
    m_ui->show(new QWidget);
    m_ui->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_ui->window()));

    for (const bool leave : { false, true }) {
        Routes::push(Route::fileView(entry(name)));
        QPointer<FileViewScreen> screen
            = qobject_cast<FileViewScreen *>(CorvaneApp::navigator().top());
        QVERIFY(waitUntil([&] { return !screen->loading(); }));
        auto *shown = screen->findChild<RichTextView *>(view);
        QVERIFY(shown);
        QVERIFY(shown->isFilling());
        QVERIFY2(shown->toPlainText().startsWith(start), qPrintable(shown->toPlainText().left(80)));
        if (leave) { // while the rest is still coming
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QVERIFY(waitUntil([&] { return CorvaneApp::navigator().top() != screen; }));
        } else {
            QVERIFY(waitUntil([&] { return !shown->isFilling(); }, 60000));
            if (view == u"textView"_s)
                QCOMPARE(shown->toPlainText(), content);
            QVERIFY2(shown->toPlainText().endsWith(end), qPrintable(shown->toPlainText().right(80)));
            QCOMPARE(firstLinkTarget(shown->document()), link);
            CorvaneApp::navigator().pop();
        }
    }
}

QTEST_MAIN(TestDocumentContent)
#include "tst_document_content.moc"
