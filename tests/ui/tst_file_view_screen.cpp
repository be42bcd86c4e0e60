// The document viewer in the real window against the reference server (and a scripted server for
// a failing load): kinds by name, each kind shown, copy, retry, read-only differences, share into
// the temporary folder, Escape, and the reload after the editor closes.

#include "api/corvane_api.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "app/routes.h"
#include "session/secure_store.h"
#include "await_task.h"
#include "ref_server.h"
#include "screen_harness.h"
#include "screens/file_view_screen.h"
#include "scripted_server.h"
#include "session_reset.h"
#include "widgets/app_bar.h"
#include "widgets/document_views.h"
#include "widgets/transfer_progress.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolButton>

#include <memory>

using testsupport::waitUntil;

namespace {

// The fragments of a rich text view that are underlined, in order.
QStringList underlinedTexts(QTextDocument *document)
{
    // A fragment is a run of characters sharing one format, so underlined words with plain text
    // between them come out as separate entries: "Ett ord och **fet** text." gives "ord" and
    // "**fet**". Link text counts too when its format is underlined, and a text without
    // underlining gives an empty list.
    QStringList texts;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().fontUnderline())
                texts.append(fragment.text());
        }
    }
    return texts;
}

} // namespace

// Receives what the viewer hands to the desktop instead of a real application.
class DesktopStub : public QObject
{
    Q_OBJECT
public:
    // URLs in the order they were handed over. init() empties the list, so a test can compare it
    // with exactly what it caused itself.
    QList<QUrl> opened;
    bool answer = true;

public slots:
    // QDesktopServices calls this by the name given to setUrlHandler(), so it has to stay a slot
    // taking one QUrl, and renaming it means changing the registrations in initTestCase() as well.
    void open(const QUrl &url) { opened.append(url); }
};

// One harness and its server serve the whole run, while the session, the window and the recorded
// URLs are renewed around each test. The files uploaded in initTestCase() are therefore shared,
// and a test that changed one would change what later tests read.
class TestFileViewScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void kindByName_data();
    void kindByName();
    void showsEachKind_data();
    void showsEachKind();
    void imageFetchesNoTextAndOffersNoCopyOrEdit();
    void undecodablePictureShowsAMessage();
    void copyPutsTheSourceOnTheClipboard();
    void failedLoadShowsItsTextAndRetries();
    void readOnlyUserSeesNoEdit();
    void sharePath_data();
    void sharePath();
    void shareWritesOnlyInsideTheTempFolder();
    void cancelledShareLeavesNoTempFile();
    void escapeClosesTheViewer();
    void htmlLoadsNothingAndOpensOnlyWebLinks();

private:
    // Signs in, shows a new window and pushes the viewer on top of a plain root widget. Returns
    // null when the top of the navigator is not a FileViewScreen. A test passes baseUrl to put a
    // scripted or closed server behind the viewer.
    FileViewScreen *open(const QString &user, const FileEntry &entry, const QString &baseUrl = {});
    // Builds the entry locally, without asking a server, so it can also describe a file that does
    // not exist there.
    FileEntry entry(const QString &name, const QString &folder = "Users/bob");
    bool loaded(FileViewScreen *screen)
    {
        // True means the loading has ended, not that it succeeded, which is why callers check
        // error() or content() afterwards. Pictures are waited for through their ImageView
        // instead.
        return waitUntil([&] { return !screen->loading(); });
    }
    // Counts the logged requests for one file since the server started, over all tests, so callers
    // compare it with a count taken beforehand.
    int fileRequests(const QString &rel);

    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    // Points into m_ui, which owns the server, so it is valid only while the harness lives.
    RefServer *m_server = nullptr;
    // Registered with QDesktopServices for the whole run, so the handlers must be removed before
    // this member is destroyed.
    DesktopStub m_desktop;
};

void TestFileViewScreen::initTestCase()
{
    RefServer::Options options;
    // fileRequests() reads the server's request log and would have nothing to count without this.
    options.logRequests = true;
    m_ui = std::make_unique<testsupport::ScreenHarness>(options);
    m_server = &m_ui->server();
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
    QVERIFY(m_ui->addBobAndRita());

    const auto bob = m_ui->api("bob");
    // The names choose the viewer and the texts make the choice visible. The archive holds plain
    // text on purpose, since its kind comes from the name and not from the bytes. In doc.md one
    // underlined word also carries Markdown markup, to show what happens to markup inside the tag.
    const QList<QPair<QString, QString>> documents {
        { "doc.md", "# Titel\n\nEtt <u>ord</u> och <u>**fet**</u> text.\n" },
        { "page.htm", "<h1>Rubrik</h1><p>Stycke <a href=\"https://example.org/\">länk</a></p>" },
        { "notes", "rad ett\nrad tva\n" },
        { "archive.tar.gz", "inte packad" },
    };
    for (const auto &[name, text] : documents) {
        AWAIT_DONE(bob->createFile("Users/bob", name));
        AWAIT_DONE(bob->saveFile("Users/bob/" + name, text));
    }
    // Rita is the read-only user of these tests, so the administrator makes the file she will look
    // at.
    const auto admin = m_ui->api(m_server->adminName());
    AWAIT_DONE(admin->createFile("Users/rita", "readme.md"));
    QTemporaryDir local;
    // The odd size of 40 by 20 is what later identifies this picture, both in the view and in the
    // shared copy.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(local.filePath("pic.PNG"), "PNG"));
    AWAIT_DONE(bob->uploadFile("Users/bob", local.filePath("pic.PNG"), "pic.PNG"));
    QFile broken(local.filePath("broken.jpg"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The name says picture and the content does not, so the viewer picks the image view and the
    // failure comes from decoding, not from loading.
    broken.write("not a picture");
    // Closing writes out the buffered bytes. The upload opens the file by its path and could
    // otherwise find it empty.
    broken.close();
    AWAIT_DONE(bob->uploadFile("Users/bob", local.filePath("broken.jpg"), "broken.jpg"));

    // The handlers apply to the whole process. From here on a link or shared file of these schemes
    // ends up in m_desktop.opened instead of starting an application on the machine running the
    // tests.
    QDesktopServices::setUrlHandler("file", &m_desktop, "open");
    QDesktopServices::setUrlHandler("https", &m_desktop, "open");
    QDesktopServices::setUrlHandler("http", &m_desktop, "open");
}

void TestFileViewScreen::cleanupTestCase()
{
    // The registry is global and outlives this object, so it must not be left with a handler that
    // points to m_desktop.
    for (const char *scheme : { "file", "https", "http" })
        QDesktopServices::unsetUrlHandler(scheme);
}

void TestFileViewScreen::init()
{
    testsupport::resetSession();
    // A fresh store in memory for each test, so what one test stores while signing in does not
    // reach the next.
    AppState::setStore(std::make_unique<MemoryStore>());
    m_desktop.opened.clear();
}

void TestFileViewScreen::cleanup()
{
    m_ui->closeWindow();
}

FileEntry TestFileViewScreen::entry(const QString &name, const QString &folder)
{
    FileEntry file;
    file.name = name;
    // rel is put together once, from the name given here. A test that changes name afterwards
    // still downloads the same server file, which is how the share tests combine a real file with
    // a hostile local name.
    file.rel = folder + "/" + name;
    return file;
}

FileViewScreen *TestFileViewScreen::open(
    const QString &user, const FileEntry &file, const QString &baseUrl)
{
    // Signing in comes before the window and the route, because the viewer's requests need the
    // session.
    m_ui->signIn(user, baseUrl);
    CorvaneApp *window = m_ui->show(new QWidget);
    // An inactive window only gives a warning, since most tests here do not depend on keyboard
    // focus.
    if (!QTest::qWaitForWindowActive(window)) // shortcuts need the active window
        qWarning("the window did not become active");
    Routes::push(Route::fileView(file));
    // The cast gives null if something else ended up on top, which showsEachKind() checks before
    // it uses the screen.
    return qobject_cast<FileViewScreen *>(CorvaneApp::navigator().top());
}

int TestFileViewScreen::fileRequests(const QString &rel)
{
    m_server->logMark(); // the server logs a request after answering it: wait for the lines
    int count = 0;
    for (const QString &line : m_server->requestLog()) {
        // The second field of a log line is the request target. The query is cut off before
        // decoding, so an encoded question mark inside a file name is not mistaken for the start
        // of a query. For example "/api/file/Users/bob/a%20b.txt?x=1" becomes
        // "/api/file/Users/bob/a b.txt".
        const QString target = QUrl::fromPercentEncoding(
            line.section(' ', 1, 1).section('?', 0, 0).toUtf8());
        if (target == "/api/file/" + rel)
            ++count;
    }
    return count;
}

void TestFileViewScreen::kindByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    using K = FileViewScreen::Kind;
    // The rows pin down the rule that the part after the last dot decides, whatever its case, and
    // that an unknown or absent ending means text.
    QTest::newRow("md") << "a.md" << int(K::Markdown);
    QTest::newRow("MD in capitals") << "A.MD" << int(K::Markdown);
    QTest::newRow("JPG in capitals") << "p.JPG" << int(K::Image);
    QTest::newRow("svg") << "p.svg" << int(K::Image);
    QTest::newRow("webp") << "p.webp" << int(K::Image);
    QTest::newRow("ico") << "p.ico" << int(K::Image);
    QTest::newRow("htm") << "p.htm" << int(K::Html);
    QTest::newRow("html") << "p.Html" << int(K::Html);
    QTest::newRow("no dot") << "README" << int(K::Text);
    QTest::newRow("tar.gz") << "a.tar.gz" << int(K::Text);
    // The last ending is "txt", so the earlier ".md" has no say.
    QTest::newRow("md before the last dot") << "a.md.txt" << int(K::Text);
}

void TestFileViewScreen::kindByName()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    // Compared as int because the data column holds the enum value converted to int. kindOf() is
    // static and needs no window or server.
    QCOMPARE(int(FileViewScreen::kindOf(entry(name))), kind);
}

void TestFileViewScreen::showsEachKind_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("viewName");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QStringList>("underlined");
    // The plain text has one line break between blocks, so the blank line of the source is gone.
    // The heading mark and the u tags are gone too, but the asterisks inside the tag stay as they
    // were written.
    QTest::newRow("markdown") << "doc.md" << "markdownView" << "Titel\nEtt ord och **fet** text."
                              << QStringList { "ord", "**fet**" };
    QTest::newRow("html") << "page.htm" << "htmlView" << "Rubrik\nStycke länk" << QStringList { "länk" };
    QTest::newRow("text") << "notes" << "textView" << "rad ett\nrad tva\n" << QStringList {};
    QTest::newRow("archive as text")
        << "archive.tar.gz" << "textView" << "inte packad" << QStringList {};
}

void TestFileViewScreen::showsEachKind()
{
    QFETCH(QString, name);
    QFETCH(QString, viewName);
    QFETCH(QString, shownText);
    QFETCH(QStringList, underlined);

    FileViewScreen *screen = open("bob", entry(name));
    QVERIFY(screen);
    // The title is known before the load has finished, because it comes from the entry.
    QCOMPARE(screen->appBar()->title(), name);
    QVERIFY(loaded(screen));
    QVERIFY(!screen->error());
    auto *view = qobject_cast<QTextBrowser *>(screen->contentView());
    QVERIFY(view);
    QVERIFY(view->isVisible());
    QCOMPARE(view->objectName(), viewName);
    // Both sides are trimmed, so line breaks at the very end do not matter while those between the
    // lines do.
    QCOMPARE(view->toPlainText().trimmed(), shownText.trimmed());
    QCOMPARE(underlinedTexts(view->document()), underlined);
    QVERIFY(view->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(screen->findChild<QToolButton *>("copyButton")->isVisible());
    QVERIFY(screen->findChild<QToolButton *>("editButton")->isVisible());
    QVERIFY(screen->findChild<QToolButton *>("editButton")->isEnabled());
    QVERIFY(screen->findChild<QToolButton *>("floatingEditButton")->isVisible());
    QVERIFY(screen->findChild<QToolButton *>("shareButton")->isEnabled());
}

void TestFileViewScreen::imageFetchesNoTextAndOffersNoCopyOrEdit()
{
    // Taken before the viewer opens, as the log still holds the requests of earlier tests.
    const int before = fileRequests("Users/bob/pic.PNG");
    FileViewScreen *screen = open("bob", entry("pic.PNG"));
    // Not loading right after opening: the screen fetches no text for a picture, and the image
    // view does its own fetching.
    QVERIFY(!screen->loading());
    auto *view = qobject_cast<ImageView *>(screen->contentView());
    QVERIFY(view);
    // Stops on either outcome, so a failed picture ends the wait at once and the next comparison
    // prints its message instead of a bare timeout.
    QVERIFY(waitUntil([&] { return !view->image().isNull() || !view->message().isEmpty(); }));
    QCOMPARE(view->message(), QString());
    QCOMPARE(view->image().size(), QSize(40, 20));
    QCOMPARE(fileRequests("Users/bob/pic.PNG"), before + 1); // the picture only
    QVERIFY(!screen->content());
    QVERIFY(!screen->findChild<QToolButton *>("copyButton")->isVisible());
    QVERIFY(!screen->findChild<QToolButton *>("editButton")->isVisible());
    QVERIFY(!screen->findChild<QToolButton *>("floatingEditButton")->isVisible());
    QVERIFY(screen->findChild<QToolButton *>("historyButton")->isVisible());

    // Opens fitted; zoom stays between fit and four times cover.
    QVERIFY(qFuzzyCompare(view->zoom(), view->fitZoom()));
    // The view already opened at the fit zoom, so halving it must be clamped back to the same
    // value. The factor 1000 below tests the upper limit in the same way.
    view->zoomBy(0.5, view->rect().center());
    QVERIFY(qFuzzyCompare(view->zoom(), view->fitZoom()));
    view->zoomBy(1000, view->rect().center());
    QVERIFY(qFuzzyCompare(view->zoom(), view->maxZoom()));

    // Share still downloads the bytes and hands them over.
    QSignalSpy shared(screen, &FileViewScreen::shareFinished);
    // The spy above exists before the click, so the signal cannot be missed. This download asks
    // for the file again, which is why the request count was compared earlier.
    QTest::mouseClick(screen->findChild<QToolButton *>("shareButton"), Qt::LeftButton);
    QVERIFY(shared.wait());
    QCOMPARE(m_desktop.opened.size(), 1);
    // Reading the handed-over file back as an image shows that its bytes arrived whole, not just
    // that a path was passed on.
    QCOMPARE(QImage(m_desktop.opened[0].toLocalFile()).size(), QSize(40, 20));
}

void TestFileViewScreen::undecodablePictureShowsAMessage()
{
    FileViewScreen *screen = open("bob", entry("broken.jpg"));
    auto *view = qobject_cast<ImageView *>(screen->contentView());
    // The message is the sign to wait for here, because loading() does not follow a picture.
    QVERIFY(waitUntil([&] { return !view->message().isEmpty(); }));
    QVERIFY(view->message().startsWith("Bilden kan inte visas"));

    FileViewScreen *missing = open("bob", entry("gone.png"));
    auto *missingView = qobject_cast<ImageView *>(missing->contentView());
    QVERIFY(waitUntil([&] { return !missingView->message().isEmpty(); }));
    // This file was never uploaded. The status code in the text sets a failed fetch apart from the
    // undecodable picture above.
    QCOMPARE(missingView->message(), QStringLiteral("Bilden kunde inte laddas (404)"));
}

void TestFileViewScreen::copyPutsTheSourceOnTheClipboard()
{
    FileViewScreen *screen = open("bob", entry("doc.md"));
    QVERIFY(loaded(screen));
    QTest::mouseClick(screen->findChild<QToolButton *>("copyButton"), Qt::LeftButton);
    // The clipboard gets the source with its tags, asterisks and blank line, not the rendered text
    // that the view shows.
    QCOMPARE(QGuiApplication::clipboard()->text(),
        QStringLiteral("# Titel\n\nEtt <u>ord</u> och <u>**fet**</u> text.\n"));
    QVERIFY(waitUntil([&] { return !m_ui->messages.isEmpty(); }));
    // The second value marks a message as an error. It is false here and true for the refused
    // share further down.
    QCOMPARE(m_ui->messages.first(), qMakePair(QStringLiteral("Kopierat till urklipp"), false));
}

void TestFileViewScreen::failedLoadShowsItsTextAndRetries()
{
    ScriptedServer scripted;
    // The answers are used in the order they are queued: the 500 for the first load, the 200 for
    // the retry and the 404 for the later reload.
    scripted.enqueue(ScriptedServer::Response::json(500, R"({"error":"Disken är trasig"})"));
    scripted.enqueue(ScriptedServer::Response::text(200, "andra gången", "text/plain; charset=utf-8"));
    scripted.enqueue(ScriptedServer::Response::json(404, R"({"error":"x"})"));
    FileViewScreen *screen = open("bob", entry("a.txt"), scripted.baseUrl());
    QVERIFY(loaded(screen));
    // For the 500 the server's own error text is shown unchanged, whereas the 404 below gets a
    // fixed text and its "x" does not appear.
    QCOMPARE(screen->error(), QStringLiteral("Disken är trasig"));
    QVERIFY(screen->errorLabel()->isVisible());
    QCOMPARE(screen->errorLabel()->text(), QStringLiteral("Disken är trasig"));
    // With nothing loaded the floating button and Copy are hidden, but Edit in the app bar stays
    // enabled.
    QVERIFY(!screen->findChild<QToolButton *>("floatingEditButton")->isVisible());
    QVERIFY(screen->findChild<QToolButton *>("editButton")->isEnabled());
    QVERIFY(!screen->findChild<QToolButton *>("copyButton")->isVisible());

    QTest::mouseClick(screen->tryAgainButton(), Qt::LeftButton);
    QVERIFY(loaded(screen));
    QVERIFY(!screen->error());
    QCOMPARE(screen->content(), QStringLiteral("andra gången"));
    QVERIFY(screen->findChild<QToolButton *>("copyButton")->isVisible());

    // A later failure keeps the text loaded before (and Copy with it).
    startDetached(screen->load(), "reload");
    QVERIFY(loaded(screen));
    QCOMPARE(screen->error(), QStringLiteral("Filen hittades inte"));
    QCOMPARE(screen->content(), QStringLiteral("andra gången"));
    QVERIFY(screen->findChild<QToolButton *>("copyButton")->isVisible());

    // No server at all: a clear message, never a spinner left running.
    FileViewScreen *offline = open("bob", entry("a.txt"),
        QStringLiteral("http://127.0.0.1:%1").arg(ScriptedServer::closedPort()));
    QVERIFY(loaded(offline));
    // Only the beginning is compared, since the rest describes the network error and can differ
    // between systems.
    QVERIFY(offline->error()->startsWith("Kunde inte ladda filen: "));
}

void TestFileViewScreen::readOnlyUserSeesNoEdit()
{
    FileViewScreen *screen = open("rita", entry("readme.md", "Users/rita"));
    QVERIFY(loaded(screen));
    QVERIFY(!screen->findChild<QToolButton *>("editButton")->isVisible());
    QVERIFY(!screen->findChild<QToolButton *>("floatingEditButton")->isVisible());
    // Missing write access removes both edit buttons but leaves what only reads the file, history
    // and share.
    QVERIFY(screen->findChild<QToolButton *>("historyButton")->isVisible());
    QVERIFY(screen->findChild<QToolButton *>("shareButton")->isVisible());
}

void TestFileViewScreen::sharePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path"); // empty: refused
    QTest::newRow("plain") << "a.txt" << "/tmp/x/a.txt";
    // Only the last part of the name is kept, so "../../etc/evil" becomes "evil" and stays inside
    // the given folder.
    QTest::newRow("climbs out") << "../../etc/evil" << "/tmp/x/evil";
    QTest::newRow("absolute") << "/etc/passwd" << "/tmp/x/passwd";
    QTest::newRow("dot dot") << ".." << "";
    QTest::newRow("dot") << "." << "";
    QTest::newRow("empty") << "" << "";
    // Nothing follows the last slash, so there is no file name left and the path is refused rather
    // than shortened to "a".
    QTest::newRow("trailing slash") << "a/" << "";
    // Two dots are refused only when they are the whole name.
    QTest::newRow("dots inside a name") << "a..b" << "/tmp/x/a..b";
}

void TestFileViewScreen::sharePath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    // A refusal is an empty optional, which value_or() turns into the empty string used in the
    // table.
    QCOMPARE(FileViewScreen::sharePath("/tmp/x", name).value_or(QString()), path);
}

void TestFileViewScreen::shareWritesOnlyInsideTheTempFolder()
{
    QTemporaryDir temp;
    // On Unix the temporary folder is taken from TMPDIR. It points one level below the test's own
    // folder, so a name that climbs out with ".." would land in temp, where the test can look for
    // it.
    qputenv("TMPDIR", QFile::encodeName(temp.path() + "/inner"));
    QVERIFY(QDir().mkpath(temp.path() + "/inner"));

    FileEntry hostile = entry("notes");
    // Only the local name is hostile. rel still says Users/bob/notes, so the download itself
    // succeeds and the test reaches the writing step.
    hostile.name = "../escaped.txt";
    FileViewScreen *screen = open("bob", hostile);
    QVERIFY(loaded(screen));
    QSignalSpy shared(screen, &FileViewScreen::shareFinished);
    QTest::mouseClick(screen->findChild<QToolButton *>("shareButton"), Qt::LeftButton);
    // A share uses the same loading flag as a load, and it is set as soon as the click returns.
    QVERIFY(screen->loading());
    QVERIFY(shared.wait());
    QVERIFY(!screen->loading());
    QVERIFY(!QFile::exists(temp.path() + "/escaped.txt"));
    QCOMPARE(m_desktop.opened, QList<QUrl> { QUrl::fromLocalFile(temp.path() + "/inner/escaped.txt") });
    QFile written(temp.path() + "/inner/escaped.txt");
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("rad ett\nrad tva\n"));
    // Hidden files are listed as well, so a leftover download whose name starts with a dot would
    // be noticed.
    QCOMPARE(QDir(temp.path() + "/inner").entryList(QDir::Files | QDir::Hidden),
        QStringList { "escaped.txt" }); // nothing left from the download

    // A name that leaves nothing to write under is refused with the share message.
    FileEntry dots = entry("notes");
    dots.name = "..";
    screen = open("bob", dots);
    QVERIFY(loaded(screen));
    QSignalSpy refused(screen, &FileViewScreen::shareFinished);
    QTest::mouseClick(screen->findChild<QToolButton *>("shareButton"), Qt::LeftButton);
    // The refusal may already have been signalled during the click. QTRY_COMPARE accepts that,
    // while wait() would go on waiting for another signal.
    QTRY_COMPARE(refused.size(), 1); // refused before anything is sent
    QVERIFY(waitUntil([&] { return !m_ui->messages.isEmpty(); }));
    QVERIFY(m_ui->messages.last().first.startsWith("Kunde inte dela filen: "));
    QVERIFY(m_ui->messages.last().second);
    // The one URL is from the successful share above, so the refused one handed nothing over.
    QCOMPARE(m_desktop.opened.size(), 1);
    qunsetenv("TMPDIR");
}

void TestFileViewScreen::cancelledShareLeavesNoTempFile()
{
    QTemporaryDir temp;
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // A failing QVERIFY returns from the function at once, and the guard restores the environment
    // on that way out too.
    const auto restore = qScopeGuard([] { qunsetenv("TMPDIR"); });
    const auto filesInTemp
        = [&] { return QDir(temp.path()).entryList(QDir::Files | QDir::Hidden); };
    ScriptedServer scripted;
    scripted.enqueue(ScriptedServer::Response::text(200, "text", "text/plain; charset=utf-8"));
    // The file's bytes are late: the share's download stays in flight.
    scripted.enqueue(ScriptedServer::Response::heldBack(ScriptedServer::Response::text(200, "x")));
    FileEntry file = entry("notes.txt");
    // Gives the progress display its total: 2048 bytes are shown as "2.0 KB" while no byte has
    // arrived.
    file.size = 2048;
    FileViewScreen *screen = open("bob", file, scripted.baseUrl());
    QVERIFY(loaded(screen));
    QVERIFY(!screen->shareProgress());

    QSignalSpy shared(screen, &FileViewScreen::shareFinished);
    QTest::mouseClick(screen->findChild<QToolButton *>("shareButton"), Qt::LeftButton);
    // The first request was the viewer's text and the second is the share. Waiting for it makes
    // sure that the download is under way before progress and temporary file are inspected.
    QVERIFY(scripted.waitForRequests(2));
    // The progress widget is destroyed after the cancel, and the guarded pointer turns null then
    // instead of dangling.
    const QPointer<TransferProgress> progress = screen->shareProgress();
    QVERIFY(progress);
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->findChild<QLabel *>("transferFileName")->text(), QStringLiteral("notes.txt"));
    QCOMPARE(progress->findChild<QLabel *>("transferFileBytes")->text(), QStringLiteral("0 B av 2.0 KB"));
    QVERIFY(!progress->findChild<QLabel *>("transferBatch")->isVisible());
    QCOMPARE(filesInTemp().size(), 1); // the download under a name of its own

    QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
    // A cancelled share also ends with shareFinished, so the state after it can be checked without
    // guessing a delay.
    QVERIFY(shared.wait());
    QVERIFY(!screen->loading());
    QVERIFY(screen->findChild<QToolButton *>("shareButton")->isEnabled());
    QCOMPARE(filesInTemp(), QStringList());
    QVERIFY(m_desktop.opened.isEmpty());
    QTRY_VERIFY(!progress);
    QVERIFY(scripted.roundTrip());
    QVERIFY(m_ui->messages.isEmpty()); // a cancel is no failure

    // Closing the viewer while its share downloads stops the download as well.
    scripted.enqueue(ScriptedServer::Response::heldBack(ScriptedServer::Response::text(200, "x")));
    QTest::mouseClick(screen->findChild<QToolButton *>("shareButton"), Qt::LeftButton);
    QVERIFY(scripted.waitForRequests(3));
    QCOMPARE(filesInTemp().size(), 1);
    const QPointer<FileViewScreen> closing = screen;
    CorvaneApp::navigator().pop();
    QVERIFY(waitUntil([&] {
        // Deferred deletions wait for control to return to the event loop, which may not happen
        // inside this wait. Sending them here lets the popped screen really be destroyed, and the
        // condition then requires both the screen and its temporary file to be gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !closing && filesInTemp().isEmpty();
    }));
    QVERIFY(m_desktop.opened.isEmpty());
}

void TestFileViewScreen::escapeClosesTheViewer()
{
    FileViewScreen *screen = open("bob", entry("doc.md"));
    QVERIFY(loaded(screen));
    QPointer<FileViewScreen> alive(screen);
    // An ordinary key must leave the viewer open. Both keys go to the content view, so Escape has
    // to work while the text has the focus.
    QTest::keyClick(screen->contentView(), Qt::Key_A);
    QCOMPARE(CorvaneApp::navigator().top(), screen);
    QTest::keyClick(screen->contentView(), Qt::Key_Escape);
    // A depth of 1 leaves just the root widget that open() placed under the viewer.
    QCOMPARE(CorvaneApp::navigator().depth(), 1);
    QTRY_VERIFY(!alive);
}

void TestFileViewScreen::htmlLoadsNothingAndOpensOnlyWebLinks()
{
    auto *view = new RichTextView(RichTextView::Links::OpenWebLinks);
    std::unique_ptr<QWidget> owner(view);
    QTemporaryDir dir;
    // Only the size matters: an image of 7 by 7 coming back from the document would prove that the
    // local file had been read.
    QImage local(7, 7, QImage::Format_RGB32);
    QVERIFY(local.save(dir.filePath("local.png")));
    view->setHtml(QStringLiteral("<img src=\"file://%1\"><img src=\"local.png\">"
                                 "<img src=\"http://127.0.0.1:1/x.png\">")
                      .arg(dir.filePath("local.png")));
    // With the base URL set, "local.png" names the real file. Without it the relative case could
    // fail to load simply because the name leads nowhere, and would prove nothing.
    view->document()->setBaseUrl(QUrl::fromLocalFile(dir.path() + "/"));
    for (const QString &name :
        { "file://" + dir.filePath("local.png"), QString("local.png"), QString("http://127.0.0.1:1/x.png") }) {
        // Asking for the resource makes the document try to load it just as it would for display,
        // so all three ways of naming a picture are tested without showing the view.
        const QVariant resource = view->document()->resource(QTextDocument::ImageResource, QUrl(name));
        QVERIFY2(resource.value<QImage>().size() != QSize(7, 7), qPrintable(name));
    }
    // The signal is emitted directly in place of a mouse click. The file scheme has a handler
    // installed, so a file link that was passed on would appear in m_desktop.opened.
    emit view->anchorClicked(QUrl("javascript:alert(1)"));
    emit view->anchorClicked(QUrl("file:///etc/passwd"));
    emit view->anchorClicked(QUrl("relative.html"));
    QVERIFY(m_desktop.opened.isEmpty());
    emit view->anchorClicked(QUrl("https://example.org/"));
    QCOMPARE(m_desktop.opened, QList<QUrl> { QUrl("https://example.org/") });
}

// Supplies main() with the application object. The include after it is needed because the Q_OBJECT
// classes are declared in a source file, not a header.
QTEST_MAIN(TestFileViewScreen)
#include "tst_file_view_screen.moc"
