// The start-up and login screens in the real window, against the reference server: form checks,
// busy state, error texts, the session stored after a login, the keyring-less login and the
// start-up screen's restore.

#include "app/routes.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "app/message_bar.h"
#include "session/secure_store.h"
#include "await_task.h"
#include "scripted_server.h"
#include "ref_server.h"
#include "screen_harness.h"
#include "screens/browser_screen.h"
#include "screens/login_screen.h"
#include "session_reset.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <memory>

using testsupport::waitUntil;

namespace {

// Expected in three rows of formChecks_data and under the URL field in
// failedChecksShowUnderTheFields. Written out here instead of read from the app, so a changed text
// in the screen fails the tests.
const QString kUrlPrefix = QStringLiteral("URL måste börja med http:// eller https://");
const QString kWrongCredentials = QStringLiteral("Fel användarnamn eller lösenord");

// Null when the top screen is of another type, so the same call serves as a wait condition (a
// BrowserScreen has arrived) and as an identity check (the same LoginScreen is still there).
template<typename Screen>
Screen *topAs()
{
    return qobject_cast<Screen *>(CorvaneApp::navigator().top());
}

// A missing label, a hidden one and one without text all give an empty string, so comparing with
// QString() means "the user sees no error here". isVisible() also needs every parent shown, so the
// window must be up first.
QString visibleText(QLabel *label)
{
    return label && label->isVisible() ? label->text() : QString();
}

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around every data row. The harness, the
// reference server and the user bob are therefore shared by all tests, while the store and the
// window are new for each row. A test first sets up m_store, then shows a window, then acts.
class TestLoginScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formChecks_data();
    void formChecks();
    void urlIsNormalised_data();
    void urlIsNormalised();
    void failedChecksShowUnderTheFields();
    void opensReadyForTheUrlWithNamedControlsInTabOrder();
    void passwordToggleShowsAndHides();
    void busyWhileSigningIn();
    void failedSignInShowsItsText_data();
    void failedSignInShowsItsText();
    void signInOpensTheBrowserAtHome_data();
    void signInOpensTheBrowserAtHome();
    void signInWithoutKeyringSaysSoAndGoesOn();

    void splashOpensLoginWithoutSession();
    void splashRestoresSessionIntoTheBrowser_data();
    void splashRestoresSessionIntoTheBrowser();
    void splashStoreFailureOpensLogin();

private:
    void showWindow(QWidget *home);
    LoginScreen *showLogin();
    void fillIn(
        LoginScreen *login, const QString &url, const QString &user, const QString &password);

    // Owns the reference server and the window; m_server and m_store point to things obtained from
    // it and are not deleted here.
    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    RefServer *m_server = nullptr;
    MemoryStore *m_store = nullptr; // the next window's, filled before it starts
    // Fetched once for all tests. The restore test puts it in the store as the token of an earlier
    // login.
    QString m_bobToken;
};

void TestLoginScreen::initTestCase()
{
    // The harness comes first, because m_server is the address of an object it hands out. The
    // server's own error text goes into the failure message when it did not start.
    m_ui = std::make_unique<testsupport::ScreenHarness>();
    m_server = &m_ui->server();
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
    // No password is passed here, yet the tests log in as bob with "bob-pw", so they depend on
    // addUser giving him that one.
    QVERIFY(m_ui->addUser(QStringLiteral("bob"), QStringLiteral("read-write")));
    m_bobToken = m_ui->token(QStringLiteral("bob"));
    QVERIFY(!m_bobToken.isEmpty());
}

void TestLoginScreen::init()
{
    // The session in AppState is static and outlives a window, so it is reset before each row as
    // well as after it. Tests that expect an empty token after a failed login depend on this.
    testsupport::resetSession();
    // The store exists before the window that will use it. That lets a test insert values or set
    // `failing` in time for what a screen reads at start-up.
    m_store = m_ui->prepareStore();
}

void TestLoginScreen::cleanup()
{
    // The window goes first, so that the session is not reset under a screen still on display.
    m_ui->closeWindow();
    testsupport::resetSession();
}

// Starts the window with `home` as its first screen and waits until it is on display. The macro
// QVERIFY contains a plain return, so it fits only in a function returning void; showLogin, which
// returns a pointer, leaves the check to this one.
void TestLoginScreen::showWindow(QWidget *home)
{
    CorvaneApp *window = m_ui->show(home);
    // Messages stay as long as for a user: the tests read what the bar shows.
    window->messageBar()->setDuration(MessageBar::kDefaultDurationMs);
    // Visibility checks, mouse clicks and focus in the tests need a window that is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

// The screen is created without a parent and handed to the window; the tests keep only a plain
// pointer. That pointer is for use while the login screen is on top, so tests that reach the
// browser look up the top screen again.
LoginScreen *TestLoginScreen::showLogin()
{
    auto *login = new LoginScreen;
    showWindow(login);
    return login;
}

// Only sets the texts: no key is pressed, no focus moves and no check runs until the test clicks
// the button or presses Enter. The URL field is found by its object name, so renaming it in the
// screen breaks these tests.
void TestLoginScreen::fillIn(
    LoginScreen *login, const QString &url, const QString &user, const QString &password)
{
    login->findChild<QLineEdit *>("serverUrl")->setText(url);
    login->usernameField()->setText(user);
    login->passwordField()->setText(password);
}

// Three inputs and the error expected under each field, where an empty string means that the field
// passes.
void TestLoginScreen::formChecks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("urlError");
    QTest::addColumn<QString>("userError");
    QTest::addColumn<QString>("passwordError");

    const QString ok = QStringLiteral("http://localhost:8080");
    QTest::newRow("all empty") << ""
                               << ""
                               << ""
                               << "Ange server-URL"
                               << "Ange användarnamn"
                               << "Ange lösenord";
    // Blanks count as nothing entered: "   " gets the text for a missing URL, not the one about
    // the prefix, and " \t " is a missing user name.
    QTest::newRow("blank url and user") << "   "
                                        << " \t "
                                        << "pw"
                                        << "Ange server-URL"
                                        << "Ange användarnamn"
                                        << "";
    QTest::newRow("leading blank fails the prefix") << " http://x"
                                                    << "bob"
                                                    << "pw" << kUrlPrefix << ""
                                                    << "";
    QTest::newRow("other scheme") << "ftp://x"
                                  << "bob"
                                  << "pw" << kUrlPrefix << ""
                                  << "";
    // The prefix is compared with case, so "HTTP" is refused even though URL schemes ignore case.
    QTest::newRow("upper-case scheme as typed") << "HTTP://x"
                                                << "bob"
                                                << "pw" << kUrlPrefix << ""
                                                << "";
    // The check is looser than its error text: "httpfoo" has no "://" and still passes. Such input
    // fails later, when the request is made; see the "not a URL" row of
    // failedSignInShowsItsText_data.
    QTest::newRow("anything beginning with http") << "httpfoo"
                                                  << "bob"
                                                  << "pw"
                                                  << ""
                                                  << ""
                                                  << "";
    // Only the beginning of the URL matters to the check. The slash and the blank at the end are
    // left for normalisedUrl to remove.
    QTest::newRow("trailing blank and slash") << "https://x/ "
                                              << "bob"
                                              << "pw"
                                              << ""
                                              << ""
                                              << "";
    // Unlike the other two fields, the password is taken exactly as typed, so three blanks are a
    // password and not a missing one.
    QTest::newRow("password of blanks") << ok << "bob"
                                        << "   "
                                        << ""
                                        << ""
                                        << "";
    QTest::newRow("all fine") << ok << " bob "
                              << "pw"
                              << ""
                              << ""
                              << "";
}

void TestLoginScreen::formChecks()
{
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, urlError);
    QFETCH(QString, userError);
    QFETCH(QString, passwordError);
    // checkForm is static and needs no window, so these rows test the rules alone. What the screen
    // does with the result is tested in failedChecksShowUnderTheFields.
    const LoginFormErrors errors = LoginScreen::checkForm(url, user, password);
    QCOMPARE(errors.serverUrl, urlError);
    QCOMPARE(errors.username, userError);
    QCOMPARE(errors.password, passwordError);
    // ok() must agree with the three texts: true when all are empty, false as soon as one is set.
    QCOMPARE(errors.ok(), urlError.isEmpty() && userError.isEmpty() && passwordError.isEmpty());
}

// The typed text and the address that is to be used for the requests.
void TestLoginScreen::urlIsNormalised_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::newRow("as it is") << "http://h:1"
                              << "http://h:1";
    QTest::newRow("blanks around") << "  http://h:1 \t"
                                   << "http://h:1";
    QTest::newRow("three slashes") << "http://h:1///"
                                   << "http://h:1";
    QTest::newRow("slash then blank") << "http://h:1/ "
                                      << "http://h:1";
    // Only slashes at the end are removed. A path inside the URL stays, so a server can live below
    // a prefix such as /docs.
    QTest::newRow("path prefix kept") << "https://h/docs/"
                                      << "https://h/docs";
}

void TestLoginScreen::urlIsNormalised()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QCOMPARE(LoginScreen::normalisedUrl(typed), sent);
}

// Makes two of the three checks fail at once, to show that each error lands under its own field
// and that a field without an error shows none.
void TestLoginScreen::failedChecksShowUnderTheFields()
{
    LoginScreen *login = showLogin();
    fillIn(login, QStringLiteral(" http://x"), QString(), QStringLiteral("pw"));
    QTest::mouseClick(login->findChild<QPushButton *>("loginButton"), Qt::LeftButton);

    // The checks run inside the click itself, so the result can be read at once, without waiting.
    // A screen that had sent a request would be busy here.
    QVERIFY(!login->isBusy());
    QCOMPARE(visibleText(login->fieldErrorLabel(login->findChild<QLineEdit *>("serverUrl"))), kUrlPrefix);
    QCOMPARE(visibleText(login->fieldErrorLabel(login->usernameField())),
        QStringLiteral("Ange användarnamn"));
    QCOMPARE(visibleText(login->fieldErrorLabel(login->passwordField())), QString());
    QCOMPARE(login->errorText(), QString()); // the error box is for the server's answers
    QVERIFY(m_store->log.isEmpty()); // nothing was signed in or stored
    QCOMPARE(topAs<LoginScreen>(), login);

    // Typing does not check again; the next attempt does.
    login->usernameField()->setText(QStringLiteral("bob"));
    QCOMPARE(visibleText(login->fieldErrorLabel(login->usernameField())),
        QStringLiteral("Ange användarnamn"));
    // The form is now valid, so a request really starts. It goes to a port where nobody listens,
    // because only the clearing of the field errors matters here, not the outcome.
    login->findChild<QLineEdit *>("serverUrl")->setText(QStringLiteral("http://127.0.0.1:%1").arg(ScriptedServer::closedPort()));
    QTest::mouseClick(login->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
    // Read right after the click: the old errors go when the new attempt starts, not when it ends.
    QCOMPARE(visibleText(login->fieldErrorLabel(login->usernameField())), QString());
    QCOMPARE(visibleText(login->fieldErrorLabel(login->findChild<QLineEdit *>("serverUrl"))), QString());
    // Lets the request end before cleanup closes the window.
    QVERIFY(waitUntil([&] { return !login->isBusy(); }));
}

void TestLoginScreen::opensReadyForTheUrlWithNamedControlsInTabOrder()
{
    LoginScreen *login = showLogin();
    // Only an active window has a focus widget; without this wait QApplication::focusWidget()
    // could still be null.
    QVERIFY(QTest::qWaitForWindowActive(m_ui->window()));
    QCOMPARE(login->findChild<QLineEdit *>("serverUrl")->text(), QStringLiteral("http://localhost:8080"));
    QCOMPARE(login->findChild<QLineEdit *>("serverUrl")->placeholderText(), QStringLiteral("http://localhost:8080"));
    QCOMPARE(QApplication::focusWidget(), login->findChild<QLineEdit *>("serverUrl"));
    // The suggested address is selected as a whole, so the first key typed replaces it.
    QCOMPARE(login->findChild<QLineEdit *>("serverUrl")->selectedText(), QStringLiteral("http://localhost:8080"));
    QCOMPARE(login->passwordField()->echoMode(), QLineEdit::Password);

    // The order of this list is the tab order, and each control is paired by index with its name
    // in `names`. A new control on the screen needs an entry at the same place in both lists.
    const QList<QWidget *> expected = { login->findChild<QLineEdit *>("serverUrl"), login->usernameField(),
        login->passwordField(), login->findChild<QToolButton *>("passwordToggle"), login->findChild<QPushButton *>("loginButton") };
    const QStringList names = { QStringLiteral("Server-URL"), QStringLiteral("Användarnamn"),
        QStringLiteral("Lösenord"), QStringLiteral("Visa lösenord"), QStringLiteral("Logga in") };
    for (int i = 0; i < expected.size(); ++i) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(expected[i]);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), names[i]);
    }
    // Starts at 1 because the URL field already has the focus. Each Tab goes to the widget that
    // has the focus at that moment, so one wrong step shows at its own index.
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected[i]);
    }
}

// The tool tip and the icon tell what the next click will do, not the present state: "visibility"
// while the password is hidden, "visibility_off" while it is readable.
void TestLoginScreen::passwordToggleShowsAndHides()
{
    LoginScreen *login = showLogin();
    QToolButton *toggle = login->findChild<QToolButton *>("passwordToggle");
    QVERIFY(!toggle->icon().isNull());
    QCOMPARE(toggle->toolTip(), QStringLiteral("Visa lösenord"));
    QCOMPARE(toggle->icon().name(), QStringLiteral("visibility"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login->passwordField()->echoMode(), QLineEdit::Normal);
    QCOMPARE(toggle->toolTip(), QStringLiteral("Dölj lösenord"));
    QCOMPARE(toggle->icon().name(), QStringLiteral("visibility_off"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(login->passwordField()->echoMode(), QLineEdit::Password);
}

void TestLoginScreen::busyWhileSigningIn()
{
    // A server that takes the connection and never answers keeps the screen busy until the
    // connection drops.
    QTcpServer silent;
    // Port 0 lets the system pick a free port, which is read back with serverPort() for the URL.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    LoginScreen *login = showLogin();
    fillIn(login, QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()),
        QStringLiteral("bob"), QStringLiteral("bob-pw"));
    login->findChild<QLineEdit *>("serverUrl")->setFocus();
    QTest::keyClick(
        login->findChild<QLineEdit *>("serverUrl"), Qt::Key_Return); // Enter signs in only from the password
    QVERIFY(!login->isBusy());

    // Busy state starts within the key press, so everything down to the spinner check is read
    // before any network event can change it.
    QTest::keyClick(login->passwordField(), Qt::Key_Return);
    QVERIFY(login->isBusy());
    QVERIFY(!login->findChild<QPushButton *>("loginButton")->isEnabled());
    QCOMPARE(login->findChild<QPushButton *>("loginButton")->text(), QString());
    QVERIFY(login->findChild<QWidget *>("loginSpinner")->isVisible());
    // The connection is taken up by the event loop, which has to run while waiting. The socket
    // returned below is a child of `silent` and is deleted with it.
    QVERIFY(waitUntil([&] { return silent.hasPendingConnections(); }));
    QTcpSocket *connection = silent.nextPendingConnection();
    // The whole request has arrived and nothing answers it: the screen still waits.
    QByteArray received;
    // The request can arrive in several pieces, so they are collected until it is whole: the blank
    // line after the headers, then a JSON body whose last value is a string and so ends in "}.
    QVERIFY(waitUntil([&] {
        received += connection->readAll();
        return received.contains("\r\n\r\n") && received.endsWith("\"}");
    }));
    QVERIFY(login->isBusy());

    // Stop listening first: the HTTP client may try once more on a new connection.
    silent.close();
    // Drops the connection at once without an answer. The screen must treat that as a failed
    // connection and become usable again.
    connection->abort();
    QVERIFY(waitUntil([&] { return !login->isBusy(); }));
    QVERIFY(login->findChild<QPushButton *>("loginButton")->isEnabled());
    QCOMPARE(login->findChild<QPushButton *>("loginButton")->text(), QStringLiteral("Logga in"));
    QVERIFY(!login->findChild<QWidget *>("loginSpinner")->isVisible());
    QCOMPARE(login->errorText(), LoginScreen::kConnectionError);
    QCOMPARE(topAs<LoginScreen>(), login);
}

void TestLoginScreen::failedSignInShowsItsText_data()
{
    QTest::addColumn<QString>("url"); // "{server}" stands for the reference server
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("text");
    QTest::newRow("wrong password") << "{server}"
                                    << "wrong" << kWrongCredentials;
    // The port is picked while the table is built, before the first row runs, and has to stay
    // unused until this row connects to it.
    QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:%1").arg(ScriptedServer::closedPort())
                                        << "bob-pw" << LoginScreen::kConnectionError;
    // Passes checkForm, so the failure appears in the error box and not under the URL field.
    QTest::newRow("not a URL") << "httpfoo"
                               << "bob-pw" << LoginScreen::kConnectionError;
}

void TestLoginScreen::failedSignInShowsItsText()
{
    QFETCH(QString, url);
    QFETCH(QString, password);
    QFETCH(QString, text);
    // Changes only the row that contains the marker; the other URLs stay as they are.
    url.replace(QStringLiteral("{server}"), m_server->baseUrlText());
    LoginScreen *login = showLogin();
    fillIn(login, url, QStringLiteral("bob"), password);
    QTest::mouseClick(login->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return !login->isBusy(); }, 20000));

    QCOMPARE(login->errorText(), text);
    auto *box = login->findChild<QWidget *>(QStringLiteral("errorBox"));
    QVERIFY(box && box->isVisible());
    QCOMPARE(topAs<LoginScreen>(), login);
    // A failed login must leave nothing behind, neither in memory nor in the store. Both were
    // empty at the start, thanks to init.
    QVERIFY(AppState::token.isEmpty());
    QVERIFY(m_store->values.isEmpty());

    // The next attempt clears the text while it runs.
    login->findChild<QLineEdit *>("serverUrl")->setText(m_server->baseUrlText());
    login->passwordField()->setText(QStringLiteral("wrong-again"));
    QTest::mouseClick(login->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
    // Checked before the event loop runs again, so the server's answer cannot have arrived yet.
    // `box` is the widget found earlier: it is hidden, not replaced.
    QCOMPARE(login->errorText(), QString());
    QVERIFY(!box->isVisible());
    QVERIFY(waitUntil([&] { return !login->isBusy(); }, 20000));
    QCOMPARE(login->errorText(), kWrongCredentials);
}

// typedUser is what goes into the field and user what must come out of it. An empty home is the
// root, where an administrator starts; others start in their own folder.
void TestLoginScreen::signInOpensTheBrowserAtHome_data()
{
    QTest::addColumn<QString>("typedUser");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("home");
    QTest::newRow("administrator at the root") << "admin"
                                               << "test-admin-secret"
                                               << "admin"
                                               << "admin"
                                               << "";
    QTest::newRow("user in the home folder, name trimmed") << "  bob "
                                                           << "bob-pw"
                                                           << "bob"
                                                           << "read-write"
                                                           << "Users/bob";
}

void TestLoginScreen::signInOpensTheBrowserAtHome()
{
    QFETCH(QString, typedUser);
    QFETCH(QString, password);
    QFETCH(QString, user);
    QFETCH(QString, role);
    QFETCH(QString, home);
    // Stored before the window starts, to prove that a fresh login ignores the last view and opens
    // the browser.
    m_store->values.insert(QStringLiteral("last_view"), QStringLiteral("kanban"));
    LoginScreen *login = showLogin();
    // The two slashes and the blank are typed on purpose. The session and the store must both hold
    // the plain base address, which the checks on serverUrl and "server_url" confirm.
    fillIn(login, m_server->baseUrlText() + QStringLiteral("// "), typedUser, password);
    QTest::keyClick(login->passwordField(), Qt::Key_Return);
    QVERIFY(waitUntil([] { return topAs<BrowserScreen>() != nullptr; }, 20000));

    QCOMPARE(topAs<BrowserScreen>()->currentPath(), home); // whatever the last view was
    QCOMPARE(CorvaneApp::navigator().depth(), 1); // back never returns to the login
    QCOMPARE(AppState::username, user);
    QCOMPARE(AppState::role, role);
    QCOMPARE(AppState::serverUrl, m_server->baseUrlText());
    QCOMPARE(m_store->values.value(QStringLiteral("server_url")), m_server->baseUrlText());
    QCOMPARE(m_store->values.value(QStringLiteral("username")), user);
    QCOMPARE(m_store->values.value(QStringLiteral("token")), AppState::token);
    // Without this check the comparison above would also pass if both tokens were empty.
    QVERIFY(!AppState::token.isEmpty());
    QCOMPARE(m_store->values.value(QStringLiteral("role")), role);
    QCOMPARE(m_store->values.value(QStringLiteral("lang")), QStringLiteral("sv"));
    QVERIFY(!m_ui->window()->messageBar()->isVisible());
}

// A store that fails costs the user only the saved login: the session in AppState works, the
// browser opens and a message explains what is missing.
void TestLoginScreen::signInWithoutKeyringSaysSoAndGoesOn()
{
    m_store->failing = true;
    LoginScreen *login = showLogin();
    fillIn(login, m_server->baseUrlText(), QStringLiteral("bob"), QStringLiteral("bob-pw"));
    QTest::keyClick(login->passwordField(), Qt::Key_Return);
    QVERIFY(waitUntil([] { return topAs<BrowserScreen>() != nullptr; }, 20000));

    QCOMPARE(topAs<BrowserScreen>()->currentPath(), QStringLiteral("Users/bob"));
    QCOMPARE(AppState::username, QStringLiteral("bob")); // signed in for this run
    QVERIFY(!AppState::token.isEmpty());
    MessageBar *bar = m_ui->window()->messageBar();
    // The login screen is gone by now, so the message has to be in the window's bar, which
    // outlives the change of screen.
    QVERIFY(bar->isError());
    // Only the beginning is fixed, and the whole text is printed if it differs. The check after it
    // makes sure the failed store is not reported as a failed connection.
    QVERIFY2(bar->text().startsWith(QStringLiteral("Inloggningen kan inte sparas")),
        qPrintable(bar->text()));
    QVERIFY(!bar->text().contains(LoginScreen::kConnectionError));
}

void TestLoginScreen::splashOpensLoginWithoutSession()
{
    // Started before the start-up screen is even created, so the measured time covers its whole
    // life. It cannot come out shorter than the screen's own minimum, only longer.
    QElapsedTimer shown;
    shown.start();
    showWindow(new Splash);
    QVERIFY(waitUntil([] { return topAs<LoginScreen>() != nullptr; }, 10000));
    QVERIFY2(shown.elapsed() >= Splash::kMinimumMs, qPrintable(QString::number(shown.elapsed())));
    QCOMPARE(CorvaneApp::navigator().depth(), 1);
    // Without a stored session there is nobody to make requests for, so no client has been set up.
    QVERIFY(AppState::api == nullptr);
}

void TestLoginScreen::splashRestoresSessionIntoTheBrowser_data()
{
    QTest::addColumn<QString>("lastView"); // empty: none stored
    QTest::newRow("files") << "files";
    QTest::newRow("none stored") << "";
}

void TestLoginScreen::splashRestoresSessionIntoTheBrowser()
{
    QFETCH(QString, lastView);
    // The same keys that a login stores, except "lang", which a restore has to manage without.
    m_store->values = {
        { QStringLiteral("server_url"), m_server->baseUrlText() },
        { QStringLiteral("username"), QStringLiteral("bob") },
        { QStringLiteral("token"), m_bobToken },
        { QStringLiteral("role"), QStringLiteral("read-write") },
    };
    // In the "none stored" row the key is left out altogether, which differs from storing an empty
    // value.
    if (!lastView.isEmpty())
        m_store->values.insert(QStringLiteral("last_view"), lastView);

    QElapsedTimer shown;
    shown.start();
    showWindow(new Splash);
    QVERIFY(waitUntil([] { return topAs<BrowserScreen>() != nullptr; }, 10000));
    QVERIFY2(shown.elapsed() >= Splash::kMinimumMs, qPrintable(QString::number(shown.elapsed())));
    QCOMPARE(topAs<BrowserScreen>()->currentPath(), QStringLiteral("Users/bob"));
    QCOMPARE(CorvaneApp::navigator().depth(), 1);
    // The stored token is used as it is; restoring does not fetch a new one.
    QCOMPARE(AppState::token, m_bobToken);
}

void TestLoginScreen::splashStoreFailureOpensLogin()
{
    // With an address in the store, the login screen appears because reading fails, not because
    // the store is empty.
    m_store->values.insert(QStringLiteral("server_url"), m_server->baseUrlText());
    m_store->failing = true;
    QElapsedTimer shown;
    shown.start();
    showWindow(new Splash);
    QVERIFY(waitUntil([] { return topAs<LoginScreen>() != nullptr; }, 10000));
    QVERIFY(shown.elapsed() >= Splash::kMinimumMs);
    // The log keeps the attempt even though the store is failing, so the test can see that
    // clearing was tried.
    QVERIFY(m_store->log.contains(QStringLiteral("deleteAll"))); // tried to clear what was stored
    QVERIFY(!m_ui->window()->messageBar()->isVisible()); // no error for the user
}

// The class is declared in a source file, so the code that moc generates for Q_OBJECT has to be
// included after it, or the test does not link.
QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
