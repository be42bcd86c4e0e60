/*
 * Ties a reference server, the AppState session and store, and one app window together for widget
 * tests. The constructor logs the administrator in, addUser uses that token to create accounts,
 * and signIn fetches a token and hands it to AppState. show closes the previous window, settles
 * which store AppState holds and collects the message bar's texts. AppState is shared by the whole
 * process, so sign in before showing a screen that needs the session.
 */
#include "screen_harness.h"

#include "api/corvane_api.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "app/message_bar.h"
#include "app/routes.h"
#include "session/secure_store.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

namespace testsupport {

ScreenHarness::ScreenHarness(RefServer::Options options)
    : m_server(std::make_unique<RefServer>(options))
{
    registerScreens();
    if (m_server->isRunning())
        m_adminToken = m_server->login(m_server->adminName(), m_server->adminPassword());
}

ScreenHarness::~ScreenHarness()
{
    // Done while the server and the other members still exist, because closing runs the event loop
    // and lets waiting coroutines resume.
    closeWindow();
}

bool ScreenHarness::isRunning() const
{
    return m_server->isRunning() && !m_adminToken.isEmpty();
}

bool ScreenHarness::addUser(const QString &name, const QString &role)
{
    m_roles.insert(name, role);
    return m_server->createUser(m_adminToken, name, name + QStringLiteral("-pw"), role);
}

QString ScreenHarness::token(const QString &name) const
{
    const bool admin = name == m_server->adminName();
    return m_server->login(
        name, admin ? m_server->adminPassword() : name + QStringLiteral("-pw"));
}

// The token comes from the harness's own server even when `baseUrl` points elsewhere, so that
// server must be running.
void ScreenHarness::signIn(const QString &name, const QString &baseUrl, const QString &role)
{
    const QString accountRole
        = name == m_server->adminName() ? QStringLiteral("admin") : m_roles.value(name);
    AppState::login(token(name), baseUrl.isEmpty() ? m_server->baseUrlText() : baseUrl, name,
        role.isEmpty() ? accountRole : role);
}

std::unique_ptr<CorvaneApi> ScreenHarness::api(const QString &name) const
{
    return std::make_unique<CorvaneApi>(
        m_server->baseUrlText(), QStringLiteral("Bearer ") + token(name));
}

MemoryStore *ScreenHarness::prepareStore()
{
    auto store = std::make_unique<MemoryStore>();
    // AppState takes ownership; this plain pointer is valid only until another store is set there.
    m_nextStore = store.get();
    AppState::setStore(std::move(store));
    return m_nextStore;
}

CorvaneApp *ScreenHarness::show(QWidget *home)
{
    closeWindow();
    messages.clear();
    // The prepared store counts only while AppState still holds it.
    const bool prepared = m_nextStore && &AppState::store() == m_nextStore;
    m_store = prepared ? m_nextStore : prepareStore();
    // Cleared in both cases, as prepareStore sets it too: a choice of store counts for one window.
    m_nextStore = nullptr;
    m_window = std::make_unique<CorvaneApp>(home);
    m_window->messageBar()->setDuration(1);
    connect(m_window->messageBar(), &MessageBar::messageShown, this,
        [this](const QString &text, bool error) {
            messages.append({ text, error });
        });
    m_window->show();
    return m_window.get();
}

QStringList ScreenHarness::messageTexts(bool error) const
{
    QStringList texts;
    for (const auto &[text, isError] : messages) {
        if (isError == error)
            texts.append(text);
    }
    return texts;
}

void ScreenHarness::closeWindow()
{
    // Dialogs may be stacked, so each round rejects the top one. If it stays on top through the
    // wait, the loop gives up instead of rejecting it forever.
    while (QDialog *dialog = topDialog()) {
        dialog->reject();
        if (!waitUntil([dialog] { return topDialog() != dialog; }))
            break;
    }
    QCoreApplication::processEvents(); // the awaiting coroutines resume and let their dialogs go
    m_window.reset();
    // processEvents does not carry out deleteLater requests, so the deferred deletes are sent
    // explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void clickBeside(QWidget *dialog)
{
    QWidget *window = CorvaneApp::instance();
    // The press goes near the top left corner, or near the bottom right one when the dialog covers
    // the point 4,4.
    QPoint beside(4, 4);
    if (QRect(dialog->mapTo(window, QPoint()), dialog->size()).contains(beside))
        beside = QPoint(window->width() - 4, window->height() - 4);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, beside);
}

} // namespace testsupport
