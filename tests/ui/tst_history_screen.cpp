// The history screen in the real window against the reference server (and a scripted server for
// hostile fragments and failing loads): the page template, the version list, showing a version
// and the latest state, restoring it, read-only users, superseded loads, and the locked-down web
// view, which is loaded only when History opens.

#include "api/corvane_api.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "app/routes.h"
#include "await_task.h"
#include "ref_server.h"
#include "screen_harness.h"
#include "screens/file_view_screen.h"
#include "screens/history_screen.h"
#include "scripted_server.h"
#include "session_reset.h"
#include "widgets/app_bar.h"
#include "widgets/question_dialog.h"
#include "widgets/web_page.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using testsupport::waitUntil;

namespace {

// Drives HistoryScreen through its real widgets and checks what it shows, which requests it sends
// and which actions it offers. One harness serves the whole run: initTestCase writes the documents
// later tests read, and the session is reset before each test and the window closed after it. A
// test usually calls open(), which signs in and pushes the history route, then waits for loading
// to end or for a signal before looking at widgets. Tests that need chosen answers pass a
// ScriptedServer's address as base URL. The check that the web engine is absent relies on no
// earlier test having opened history.
bool webEngineMapped()
{
    // Linux lists the files mapped into the process here, so a library that a plugin pulls in late
    // shows up by its file name.
    QFile maps(QStringLiteral("/proc/self/maps"));
    // Without this file the answer is false: the checks for absence then pass, and the one for
    // presence fails.
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("libQt6WebEngine");
}

} // namespace

// Qt Test calls the private slots in the order they are declared, with init and cleanup around
// each test function and around each data row.
class TestHistoryScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pageWrapsTheFragmentExactly();
    void versionLinks_data();
    void versionLinks();
    // Has to stay ahead of the slots that open the screen; the two before it call only static
    // functions of HistoryScreen.
    void webEngineLoadsOnlyWithHistory();
    void listsShowsAVersionAndTheLatest();
    void restoreRoundTrip();
    void viewerOpensHistoryAndDoesNotReloadAfter();
    void readOnlyUserCannotRestore();
    void scriptsAndRequestsOfTheFragmentDoNothing();
    void largeVersionPageIsShown();
    void failedVersionLoadRetriesTheLatest();
    void supersededLoadsAreDropped();

private:
    // Gives null when the page on top is not a HistoryScreen. The screen returned may still be
    // loading, so callers wait before they read it.
    HistoryScreen *open(const QString &user, const QString &rel, const QString &baseUrl = {});
    QString pageText(HistoryScreen *screen, const QString &awaited = {});

    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    // Points at the server that m_ui hands out, so it is not deleted here and is of use only while
    // m_ui lives.
    RefServer *m_server = nullptr;
};

void TestHistoryScreen::initTestCase()
{
    // Stands before the harness is made, so it shows that merely starting this binary does not
    // bring the engine in.
    QVERIFY(!webEngineMapped());
    WebPages::setPluginFile(QStringLiteral(CORVANE_WEBVIEW_PLUGIN));
    RefServer::Options options;
    // The test that goes from the viewer to history and back reads this log to see which requests
    // were sent.
    options.logRequests = true;
    m_ui = std::make_unique<testsupport::ScreenHarness>(options);
    m_server = &m_ui->server();
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
    QVERIFY(m_ui->addBobAndRita());
    const auto bob = m_ui->api("bob");
    // One create and two saves leave two listed versions, the number
    // listsShowsAVersionAndTheLatest expects. Another save of doc.md in any earlier test would
    // break that count.
    AWAIT_DONE(bob->createFile("Users/bob", "doc.md"));
    AWAIT_DONE(bob->saveFile("Users/bob/doc.md", "version ett"));
    AWAIT_DONE(bob->saveFile("Users/bob/doc.md", "version två"));
    const auto admin = m_ui->api(m_server->adminName());
    // The administrator writes this file, so rita's history has versions although rita saves
    // nothing herself.
    AWAIT_DONE(admin->createFile("Users/rita", "r.md"));
    AWAIT_DONE(admin->saveFile("Users/rita/r.md", "gammal"));
    AWAIT_DONE(admin->saveFile("Users/rita/r.md", "ny"));
}

void TestHistoryScreen::init()
{
    testsupport::resetSession();
}

void TestHistoryScreen::cleanup()
{
    // A failed check returns from the test function at once, so the window is closed here rather
    // than at the end of each test.
    m_ui->closeWindow();
}

HistoryScreen *TestHistoryScreen::open(const QString &user, const QString &rel, const QString &baseUrl)
{
    m_ui->signIn(user, baseUrl);
    // A plain page goes beneath the history screen, so that closing history, as a restore does,
    // leaves a page to return to.
    m_ui->show(new QWidget);
    FileEntry entry;
    // Takes the part after the last slash: "Users/bob/doc.md" gives "doc.md", which the title in
    // the app bar then shows.
    entry.name = rel.section('/', -1);
    entry.rel = rel;
    Routes::push(Route::history(entry));
    return qobject_cast<HistoryScreen *>(CorvaneApp::navigator().top());
}

// The text of the page as the web view shows it, once it shows text (holding `awaited`, when
// given: the view loads a new page after the screen has its answer).
QString TestHistoryScreen::pageText(HistoryScreen *screen, const QString &awaited)
{
    // A load that does not end, or a screen without a view, gives a marker text that no test looks
    // for, so the caller's own check fails.
    if (!waitUntil([&] { return !screen->loading(); }) || !screen->webView())
        return QStringLiteral("<no view>");
    QString text;
    waitUntil([&] {
        bool answered = false;
        screen->webView()->pageText(this, [&](const QString &shown) {
            text = shown;
            answered = true;
        });
        waitUntil([&] { return answered; }, 2000);
        // Every text contains the empty string, so without `awaited` the first text that is not
        // blank ends the wait.
        return !text.trimmed().isEmpty() && text.contains(awaited);
    });
    return text;
}

void TestHistoryScreen::pageWrapsTheFragmentExactly()
{
    // The fragment brings its own html and body tags, and the expected page holds them nested and
    // unchanged: pageHtml neither strips nor escapes what the server sent.
    const QString fragment = "<html><body><p>x</p></body></html>";
    QCOMPARE(HistoryScreen::pageHtml(fragment),
        QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta name=\"viewport\" "
                       "content=\"width=device-width, initial-scale=1\">\n<style>\n  body { "
                       "font-family: -apple-system, sans-serif; padding: 16px; }\n  pre, code { "
                       "font-size: 13px; overflow-x: auto; }\n  a { pointer-events: none; "
                       "}\n</style>\n</head>\n<body>\n<html><body><p>x</p></body></html>\n</body>\n"
                       "</html>"));
}

void TestHistoryScreen::versionLinks_data()
{
    using Links = QList<HistoryScreen::VersionLink>;
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<Links>("links");
    // "17%2Bx" in the address decodes to "17+x", the same value as in data-version. The label is
    // the link's own text, without the size that follows it.
    QTest::newRow("server style")
        << "<ul><li><a href=\"/history/Users/bob/a.md?v=17%2Bx\" data-version=\"17+x\">"
           "2024-01-02 10:00</a> — 3 B</li></ul>"
        << Links { { "17+x", "2024-01-02 10:00" } };
    // The entity in the address has to be decoded before the query is split, or "v" would not be
    // found. In the label the bold tags go and the entity becomes a plain "&".
    QTest::newRow("entities, single quotes, tags in the text")
        << "<a class=x href='/h?a=1&amp;v=v2'><b>Två</b> &amp; tre</a>"
        << Links { { "v2", "Två & tre" } };
    // Of three links one stays: the first has no "v" at all and the last has an empty one.
    QTest::newRow("links without a version are left out")
        << "<a href=\"/other\">x</a><a href=\"?v=1\">ett</a><a href=\"?v=\">tom</a>"
        << Links { { "1", "ett" } };
    QTest::newRow("none") << "<p>Inga tidigare versioner.</p>" << Links {};
}

void TestHistoryScreen::versionLinks()
{
    using Links = QList<HistoryScreen::VersionLink>;
    QFETCH(QString, fragment);
    QFETCH(Links, links);
    const Links found = HistoryScreen::versionLinks(fragment);
    // The sizes come first: a difference ends the test here, so the loop cannot index past the end
    // of `found`.
    QCOMPARE(found.size(), links.size());
    for (int i = 0; i < links.size(); ++i) {
        QCOMPARE(found[i].version, links[i].version);
        QCOMPARE(found[i].label, links[i].label);
    }
}

void TestHistoryScreen::webEngineLoadsOnlyWithHistory()
{
    QVERIFY(!webEngineMapped()); // the window, the session and the route table are up
    HistoryScreen *screen = open("bob", "Users/bob/doc.md");
    QVERIFY(waitUntil([&] { return !screen->loading(); }));
    QVERIFY(screen->webView());
    // The same probe was false before the screen was opened, so the library came in with it.
    QVERIFY(webEngineMapped());
}

void TestHistoryScreen::listsShowsAVersionAndTheLatest()
{
    HistoryScreen *screen = open("bob", "Users/bob/doc.md");
    QCOMPARE(screen->appBar()->title(), QStringLiteral("Historik — doc.md"));
    QVERIFY(pageText(screen, "Versioner av").contains("Versioner av"));
    // An empty optional stands for the latest state. The banner and both buttons belong to a shown
    // version, so all three are hidden here.
    QVERIFY(!screen->version());
    QVERIFY(!screen->findChild<QWidget *>("versionBanner")->isVisible());
    QVERIFY(!screen->findChild<QPushButton *>("restoreButton")->isVisible());
    QVERIFY(!screen->findChild<QToolButton *>("latestButton")->isVisible());
    QCOMPARE(screen->versions().size(), 2);
    QCOMPARE(screen->findChild<QListWidget *>("versionList")->count(), 2);
    QVERIFY(screen->findChild<QListWidget *>("versionList")->focusPolicy() & Qt::TabFocus);

    // Enter on a version in the list shows it.
    const QString chosen = screen->versions()[1].version;
    screen->findChild<QListWidget *>("versionList")->setCurrentRow(1);
    // Made after the first load has ended, so the first signal it sees belongs to the version
    // chosen below.
    QSignalSpy loaded(screen, &HistoryScreen::loadFinished);
    emit screen->findChild<QListWidget *>("versionList")->itemActivated(screen->findChild<QListWidget *>("versionList")->item(1));
    QVERIFY(loaded.wait());
    QCOMPARE(screen->version(), chosen);
    QVERIFY(screen->findChild<QWidget *>("versionBanner")->isVisible());
    QCOMPARE(screen->findChild<QLabel *>("bannerLabel")->text(), "Visar version: " + chosen);
    QVERIFY(screen->findChild<QPushButton *>("restoreButton")->isVisible());
    QVERIFY(screen->findChild<QToolButton *>("latestButton")->isVisible());
    QCOMPARE(screen->findChild<QToolButton *>("latestButton")->toolTip(), QStringLiteral("Visa senaste"));
    QVERIFY(screen->page().contains("class=\"corvane-version\""));
    QVERIFY(pageText(screen, "Version " + chosen).contains("Version " + chosen));
    QCOMPARE(screen->findChild<QListWidget *>("versionList")->count(), 2); // the list stays

    QTest::mouseClick(screen->findChild<QToolButton *>("latestButton"), Qt::LeftButton);
    // wait() needs a signal that arrives while it waits, so the one counted earlier does not
    // satisfy it.
    QVERIFY(loaded.wait());
    QVERIFY(!screen->version());
    QVERIFY(!screen->findChild<QWidget *>("versionBanner")->isVisible());
    QVERIFY(!screen->findChild<QPushButton *>("restoreButton")->isVisible());
    QVERIFY(!screen->findChild<QToolButton *>("latestButton")->isVisible());
    QVERIFY(screen->page().contains("Versioner av"));
}

void TestHistoryScreen::restoreRoundTrip()
{
    const auto bob = m_ui->api("bob");
    // A file of its own, because restoring writes to the file and doc.md has to keep its two
    // versions.
    AWAIT_DONE(bob->createFile("Users/bob", "restore.md"));
    AWAIT_DONE(bob->saveFile("Users/bob/restore.md", "gammal text"));
    AWAIT_DONE(bob->saveFile("Users/bob/restore.md", "ny text"));

    HistoryScreen *screen = open("bob", "Users/bob/restore.md");
    QVERIFY(waitUntil([&] { return !screen->loading(); }));
    // The version whose page shows the old text.
    std::optional<QString> old;
    for (const auto &link : screen->versions()) {
        // The server chooses the version ids, so the old version is found by its content: each
        // link's page is fetched and searched for the first text.
        AWAIT_OK(fragment, bob->historyHtml("Users/bob/restore.md", link.version));
        if (fragment.contains("<pre>gammal text</pre>"))
            old = link.version;
    }
    QVERIFY(old);
    QSignalSpy loaded(screen, &HistoryScreen::loadFinished);
    startDetached(screen->load(*old), "load");
    QVERIFY(loaded.wait());

    // Becomes null when the screen is deleted, which is how the test sees that a confirmed restore
    // closes the history screen.
    QPointer<HistoryScreen> alive(screen);
    QTest::mouseClick(screen->findChild<QPushButton *>("restoreButton"), Qt::LeftButton);
    auto *question = testsupport::shownDialog<QuestionDialog>();
    QVERIFY(question);
    QCOMPARE(question->windowTitle(), QStringLiteral("Återställ version?"));
    QCOMPARE(question->findChild<QLabel *>("dialogBody")->text(),
        "Den nuvarande versionen sparas som en ny version.\n\nÅterställ: " + *old);
    QCOMPARE(question->confirmButton()->text(), QStringLiteral("Återställ"));
    QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
    QTRY_VERIFY(!alive);
    QVERIFY(waitUntil([&] { return !m_ui->messages.isEmpty(); }));
    QCOMPARE(m_ui->messages.first(), qMakePair(QStringLiteral("Version återställd"), false));
    // Read with bob's own client, so the result rests on what the server holds and not on what the
    // screen reported.
    AWAIT_OK(content, bob->readFile("Users/bob/restore.md"));
    QCOMPARE(content, QStringLiteral("gammal text"));
}

void TestHistoryScreen::viewerOpensHistoryAndDoesNotReloadAfter()
{
    m_ui->signIn("bob");
    m_ui->show(new QWidget);
    FileEntry entry;
    entry.name = "doc.md";
    entry.rel = "Users/bob/doc.md";
    // open() puts a plain page under history; here the file viewer has to be that page, so the
    // route is pushed by hand.
    Routes::push(Route::fileView(entry));
    auto *viewer = qobject_cast<FileViewScreen *>(CorvaneApp::navigator().top());
    QVERIFY(waitUntil([&] { return !viewer->loading(); }));
    // Created after the viewer's first load, so its count starts at zero and an entry would mean a
    // reload.
    QSignalSpy reloads(viewer, &FileViewScreen::loadFinished);
    const int mark = m_server->logMark();

    QTest::mouseClick(viewer->findChild<QToolButton *>("historyButton"), Qt::LeftButton);
    auto *history = qobject_cast<HistoryScreen *>(CorvaneApp::navigator().top());
    QVERIFY(history);
    QCOMPARE(history->entry().rel, entry.rel);
    QVERIFY(waitUntil([&] { return !history->loading(); }));
    QTest::mouseClick(history->appBar()->backButton(), Qt::LeftButton);
    QTRY_COMPARE(CorvaneApp::navigator().top(), viewer);
    // Only the history was asked for: the viewer did not read its file again.
    for (const QString &line : m_server->requestsAfter(mark))
        QVERIFY2(line.contains(" /history/"), qPrintable(line));
    QCOMPARE(reloads.size(), 0);
    // Together with the empty spy this rules out both a reload that has ended and one still under
    // way.
    QVERIFY(!viewer->loading());
}

void TestHistoryScreen::readOnlyUserCannotRestore()
{
    HistoryScreen *screen = open("rita", "Users/rita/r.md");
    QVERIFY(waitUntil([&] { return !screen->loading(); }));
    QVERIFY(!screen->versions().isEmpty());
    QSignalSpy loaded(screen, &HistoryScreen::loadFinished);
    emit screen->findChild<QListWidget *>("versionList")->itemClicked(screen->findChild<QListWidget *>("versionList")->item(0));
    QVERIFY(loaded.wait());
    // A read-only user may look at versions and go back to the latest; only the restore button
    // stays hidden.
    QVERIFY(screen->findChild<QWidget *>("versionBanner")->isVisible());
    QVERIFY(screen->findChild<QToolButton *>("latestButton")->isVisible());
    QVERIFY(!screen->findChild<QPushButton *>("restoreButton")->isVisible());
}

// A version page is shown whatever its size: the engine takes a page inline only up to 2 MB.
void TestHistoryScreen::largeVersionPageIsShown()
{
    ScriptedServer scripted;
    QByteArray fragment = "<p>början</p>";
    // Each line has 1008 bytes, so some 5200 of them pass the 5 MB bound of the loop. The distinct
    // first and last paragraphs show that neither end is cut off.
    const QByteArray line = "<p>" + QByteArray(1000, 'x') + "</p>\n";
    while (fragment.size() < 5 * 1024 * 1024)
        fragment += line;
    fragment += "<p>slutet</p>";
    scripted.setDefaultResponse(
        ScriptedServer::Response::text(200, fragment, "text/html; charset=utf-8"));
    HistoryScreen *screen = open("bob", "Users/bob/doc.md", scripted.baseUrl());
    QSignalSpy shown(screen, &HistoryScreen::pageShown);
    QVERIFY(shown.wait(30000));
    QCOMPARE(shown.first().first().toBool(), true);
    const QString text = pageText(screen, "slutet");
    QVERIFY(text.startsWith("början"));
    QVERIFY(text.trimmed().endsWith("slutet"));
}

void TestHistoryScreen::scriptsAndRequestsOfTheFragmentDoNothing()
{
    ScriptedServer scripted;
    // Each part would leave a trace if it worked: the script would change the text to "efter", and
    // the image, the style sheet and the refresh would each send a request to the scripted server.
    const QByteArray fragment = "<p id=\"x\">före</p>"
                                "<script>document.getElementById('x').textContent='efter'</script>"
                                "<img src=\"" + scripted.baseUrl().toUtf8() + "/spy.png\">"
                                "<link rel=\"stylesheet\" href=\"" + scripted.baseUrl().toUtf8() + "/spy.css\">"
                                "<meta http-equiv=\"refresh\" content=\"0; url=" + scripted.baseUrl().toUtf8() + "/away\">";
    scripted.setDefaultResponse(ScriptedServer::Response::text(200, fragment, "text/html; charset=utf-8"));
    HistoryScreen *screen = open("bob", "Users/bob/doc.md", scripted.baseUrl());
    QSignalSpy shown(screen, &HistoryScreen::pageShown);
    QVERIFY(shown.wait(20000));
    const QString text = pageText(screen);
    QVERIFY2(text.contains("före"), qPrintable(text));
    QVERIFY2(!text.contains("efter"), qPrintable(text));
    // One more round trip through the client; then the server has seen only the two loads.
    QSignalSpy loaded(screen, &HistoryScreen::loadFinished);
    startDetached(screen->load(), "load");
    QVERIFY(loaded.wait());
    QVERIFY(shown.wait(20000)); // the second page is in the view, its refresh due at once
    QVERIFY(scripted.roundTrip());
    QCOMPARE(scripted.requests().size(), 2);
    // The count alone could hide a spy request that took the place of a load, so the paths are
    // checked too.
    for (const auto &request : scripted.requests())
        QVERIFY2(request.path().startsWith("/history/"), request.target.constData());
    QVERIFY(pageText(screen).contains("före"));
}

void TestHistoryScreen::failedVersionLoadRetriesTheLatest()
{
    ScriptedServer scripted;
    // Three answers, used in this order: the list, the failing version and the list again after
    // the retry.
    scripted.enqueue(ScriptedServer::Response::text(200, "<a href=\"?v=7\">sju</a>", "text/html; charset=utf-8"));
    scripted.enqueue(ScriptedServer::Response::json(500, R"({"error":"Versionen är trasig"})"));
    scripted.enqueue(ScriptedServer::Response::text(200, "<a href=\"?v=7\">sju</a>", "text/html; charset=utf-8"));
    HistoryScreen *screen = open("bob", "Users/bob/doc.md", scripted.baseUrl());
    QVERIFY(waitUntil([&] { return !screen->loading(); }));
    QSignalSpy loaded(screen, &HistoryScreen::loadFinished);
    emit screen->findChild<QListWidget *>("versionList")->itemClicked(screen->findChild<QListWidget *>("versionList")->item(0));
    QVERIFY(loaded.wait());
    QCOMPARE(screen->error(), QStringLiteral("Versionen är trasig"));
    // The failed version stays the chosen one, which is why the way back to the latest remains on
    // offer, while the banner, which would say that it is shown, does not appear.
    QCOMPARE(screen->version(), QStringLiteral("7"));
    QVERIFY(screen->errorLabel()->isVisible());
    QVERIFY(screen->findChild<QToolButton *>("latestButton")->isVisible()); // the actions of the version stay
    QVERIFY(!screen->findChild<QWidget *>("versionBanner")->isVisible());
    QTest::mouseClick(screen->tryAgainButton(), Qt::LeftButton);
    QVERIFY(loaded.wait());
    QVERIFY(!screen->error());
    QVERIFY(!screen->version());
    // The retry asked for the latest state: its address has no "v", so version 7 was not requested
    // again.
    QCOMPARE(scripted.lastRequest().query().contains("v="), false);
}

void TestHistoryScreen::supersededLoadsAreDropped()
{
    ScriptedServer scripted;
    const auto page = [](const QByteArray &body) {
        return ScriptedServer::Response::text(200, body, "text/html; charset=utf-8");
    };
    scripted.enqueue(page("<a href=\"?v=1\">ett</a> senaste"));
    scripted.enqueue(ScriptedServer::Response::heldBack(page("<p>version ett</p>")));
    scripted.enqueue(page("<a href=\"?v=1\">ett</a> senaste igen"));
    HistoryScreen *screen = open("bob", "Users/bob/doc.md", scripted.baseUrl());
    QVERIFY(waitUntil([&] { return !screen->loading(); }));
    QSignalSpy loaded(screen, &HistoryScreen::loadFinished);
    startDetached(screen->load("1"), "older");
    // The first list and the held version make two requests. Waiting for both makes sure the older
    // load is really out before the newer one starts.
    QVERIFY(scripted.waitForRequests(2));
    startDetached(screen->load(), "newer");
    QVERIFY(loaded.wait());
    QVERIFY(screen->page().contains("senaste igen"));

    // The late answer of the older load arrives and changes nothing.
    scripted.releaseHeld();
    QVERIFY(scripted.roundTrip());
    QVERIFY(waitUntil([&] { return scripted.heldCount() == 0; }));
    // Delivers events still queued, so that a late answer with an effect would show before the
    // checks below.
    QCoreApplication::processEvents();
    // Only the newer load has reported its end; the dropped one gives no loadFinished.
    QCOMPARE(loaded.size(), 1);
    QVERIFY(!screen->version());
    QVERIFY(screen->page().contains("senaste igen"));
}

int main(int argc, char *argv[])
{
    // As the app does before its window: the web view shares contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // main is written out because the attribute above has to be set before the application object
    // exists, which QTEST_MAIN would create itself.
    QApplication app(argc, argv);
    TestHistoryScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_screen.moc"
