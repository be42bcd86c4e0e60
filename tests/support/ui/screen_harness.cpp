#include "screen_harness.h"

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

void ScreenHarness::signIn(const QString &name, const QString &baseUrl)
{
    const bool admin = name == m_server->adminName();
    const QString token
        = m_server->login(name, admin ? m_server->adminPassword() : name + QStringLiteral("-pw"));
    AppState::login(token, baseUrl.isEmpty() ? m_server->baseUrlText() : baseUrl, name,
        admin ? QStringLiteral("admin") : m_roles.value(name));
}

CorvaneApp *ScreenHarness::show(QWidget *home)
{
    closeWindow();
    messages.clear();
    AppState::setStore(std::make_unique<MemoryStore>());
    m_window = std::make_unique<CorvaneApp>(home);
    m_window->messageBar()->setDuration(1);
    connect(m_window->messageBar(), &MessageBar::messageShown, this,
        [this](const QString &text, bool error) {
            messages.append({ text, error });
        });
    m_window->show();
    return m_window.get();
}

void ScreenHarness::closeWindow()
{
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void clickBeside(QWidget *dialog)
{
    QWidget *window = CorvaneApp::instance();
    QPoint beside(4, 4);
    if (QRect(dialog->mapTo(window, QPoint()), dialog->size()).contains(beside))
        beside = QPoint(window->width() - 4, window->height() - 4);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, beside);
}

} // namespace testsupport
