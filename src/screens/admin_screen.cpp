/*
 * Shows the accounts of the server and runs the changes made to them. Building the screen starts a
 * load; loadUsers fetches the accounts, stores either the list or an error text, and refreshBody
 * picks the page that fits. A row's menu leads through chooseMenuEntry to a coroutine that asks in
 * a dialog, sends the request through sendChange and, where the list may have changed, starts a
 * new load. The screen can be closed during any wait, so these coroutines test their guard before
 * they touch it again. Rows are not updated in place: showUsers rebuilds them from m_users.
 */
#include "screens/admin_screen.h"

#include "api/api_errors.h"
#include "api/corvane_api.h"
#include "app/corvane_app.h"
#include "app/icons.h"
#include "app/routes.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "session/async.h"
#include "utils/translations.h"
#include "widgets/app_bar.h"
#include "widgets/avatar.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/focus_order.h"
#include "widgets/icon_button.h"
#include "widgets/load_state_stack.h"
#include "widgets/manage_user_groups_dialog.h"
#include "widgets/question_dialog.h"
#include "widgets/user_dialogs.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <stdexcept>

namespace {

// Signed out meanwhile: there is no client to ask.
std::runtime_error noSession()
{
    return std::runtime_error(
        S::pick(QStringLiteral("Ingen session"), QStringLiteral("No session")).toStdString());
}


// The accounts of an answer, in its order. Both members of every record must be texts: a
// list that cannot be read whole is not shown in part.
QList<User> usersFrom(const QJsonArray &records)
{
    QList<User> users;
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        const QJsonValue username = record.value(QStringLiteral("username"));
        const QJsonValue role = record.value(QStringLiteral("role"));
        // toObject gives an empty object for a value of another type, so such a record fails here
        // too. The exception ends in loadUsers, which shows it as the load's error and leaves
        // m_users as it was.
        if (!value.isObject() || !username.isString() || !role.isString())
            throw FormatError(QStringLiteral("Ett konto utan användarnamn eller roll"));
        users.append(User { username.toString(), role.toString() });
    }
    return users;
}

QString loadFailurePrefix()
{
    return S::pick(QStringLiteral("Kunde inte ladda användarna: "),
        QStringLiteral("Could not load the users: "));
}

QString changeFailurePrefix()
{
    return S::pick(
        QStringLiteral("Åtgärden misslyckades: "), QStringLiteral("The action failed: "));
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("adminDivider"));
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(Theme::css(Theme::colors().divider)));
    return line;
}

QLabel *iconLabel(const QString &name, const QColor &color, int size)
{
    auto *label = new QLabel;
    label->setPixmap(Icons::pixmap(name, color, size));
    label->setFixedSize(size, size);
    return label;
}

// A list row: leading widget, title (with optional extras after it), subtitle, trailing widget.
QWidget *listRow(QWidget *leading, QLayout *title, const QString &subtitle, QWidget *trailing)
{
    // Made without a parent: the caller's layout adopts the row. The row's own layouts adopt the
    // labels and both outer widgets, so deleting the row deletes all of them.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(16);
    layout->addWidget(leading, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addLayout(title);
    auto *sub = new QLabel(subtitle);
    sub->setObjectName(QStringLiteral("roleLabel"));
    sub->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::colors().onSurfaceVariant)));
    texts->addWidget(sub);
    layout->addLayout(texts, 1);
    // Null for an account row, whose menu button needs the finished row as its parent and is added
    // by userRow afterwards.
    if (trailing)
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

QHBoxLayout *titleLine(const QString &text)
{
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("userName"));
    QFont f = label->font();
    f.setPixelSize(15);
    label->setFont(f);
    line->addWidget(label);
    return line;
}

// A menu entry drawn with its icon and text in red (the removal of an account).
QWidgetAction *dangerEntry(const QString &icon, const QString &text, QMenu *menu)
{
    auto *action = new QWidgetAction(menu);
    action->setText(text);
    auto *item = new QWidget;
    item->setAttribute(Qt::WA_TransparentForMouseEvents); // the menu takes the click
    auto *layout = new QHBoxLayout(item);
    layout->setContentsMargins(12, 6, 16, 6);
    layout->setSpacing(12);
    const QColor red = Theme::colors().error;
    layout->addWidget(iconLabel(icon, red, 20));
    auto *label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(red)));
    layout->addWidget(label, 1);
    // The action takes ownership of the widget, and the menu owns the action, so the entry goes
    // away with its menu.
    action->setDefaultWidget(item);
    return action;
}

} // namespace

AdminScreen::AdminScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("adminScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildAppBar());
    layout->addWidget(divider());
    layout->addWidget(buildBody(), 1);

    // A direct child of the screen and in no layout, so it floats over the list.
    // placeNewUserButton sets its position at each resize, and the list's bottom margin lets the
    // last row scroll clear of it.
    m_newUser = new QPushButton(
        Icons::icon(QStringLiteral("person_add"), {}, 22), QStringLiteral("Ny användare"), this);
    m_newUser->setObjectName(QStringLiteral("newUserButton"));
    m_newUser->setAccessibleName(m_newUser->text());
    m_newUser->setProperty("primary", true);
    m_newUser->setCursor(Qt::PointingHandCursor);
    m_newUser->setIconSize(QSize(22, 22));
    m_newUser->setStyleSheet(
        QStringLiteral("QPushButton { padding: 14px 20px; border-radius: 16px; }"));
    connect(m_newUser, &QPushButton::clicked, this,
        [this] { startDetached(createUserDialog(), QStringLiteral("creating a user")); });
    m_newUser->raise();
    // The rows take their colours when they are drawn: a new theme draws them again.
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, [this] {
        // While a load runs or an error is shown, the rows are out of sight, and refreshBody
        // rebuilds them in the current colours before it shows them again.
        if (!m_loading && !m_error)
            showUsers();
    });

    // Comes last because loadUsers calls refreshBody before its first wait, which needs the pages
    // and the list layout from buildBody.
    startLoad(); // shows the progress at once
}

AdminScreen::~AdminScreen() = default;

// ---- Layout ----------------------------------------------------------------------------------

QWidget *AdminScreen::buildAppBar()
{
    auto *bar = new AppBar(QStringLiteral("Adminpanel"), AppBar::Title::Elided, this);
    bar->setObjectName(QStringLiteral("adminAppBar"));
    connect(bar, &AppBar::backRequested, this, [this] { Routes::close(this); });
    m_refresh = AppBar::iconButton(QStringLiteral("refresh"), S::text(QStringLiteral("refresh")),
        QStringLiteral("refreshButton"), bar);
    // Stays usable during a load. A second press starts another load, and the answer of the
    // earlier one is then dropped by its guard.
    connect(m_refresh, &QToolButton::clicked, this, [this] { startLoad(); });
    bar->addAction(m_refresh);
    return bar;
}

QWidget *AdminScreen::buildBody()
{
    m_body = new LoadStateStack(this);
    m_body->setObjectName(QStringLiteral("adminBody"));
    connect(m_body->tryAgainButton(), &QPushButton::clicked, this, [this] { startLoad(); });

    auto *scroll = new QScrollArea(m_body->contentPage());
    scroll->setObjectName(QStringLiteral("usersScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the width of the viewport, so it only ever needs to scroll vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the rows' buttons
    m_list = new QWidget(scroll);
    m_list->setObjectName(QStringLiteral("usersList"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 8, 0, 96); // room below the last row for the button
    m_listLayout->setSpacing(0);
    scroll->setWidget(m_list);
    m_body->contentPage()->layout()->addWidget(scroll);
    return m_body;
}

void AdminScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Null until the constructor has made the button.
    if (m_newUser)
        placeNewUserButton();
}

void AdminScreen::placeNewUserButton()
{
    m_newUser->adjustSize();
    // Keeps 24 pixels to the right and bottom edges: in a screen of 800 x 600 a button of 180 x 48
    // goes to (596, 528). The size must be adjusted first, as both coordinates depend on it.
    m_newUser->move(width() - m_newUser->width() - 24, height() - m_newUser->height() - 24);
    m_newUser->raise();
}

void AdminScreen::refreshBody()
{
    // Loading is tested first, so a running load shows progress whatever the last one left behind.
    // The error counts only after that, and the rows are rebuilt before their page is turned to,
    // so old rows do not flash up.
    if (m_loading) {
        m_body->setCurrentWidget(m_body->progressPage());
    } else if (m_error) {
        m_body->errorLabel()->setText(*m_error);
        m_body->setCurrentWidget(m_body->errorPage());
    } else {
        showUsers();
        m_body->setCurrentWidget(m_body->contentPage());
    }
}

void AdminScreen::showUsers()
{
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide(); // gone at once, deleted later (it may be sending the click)
            old->deleteLater();
        }
        // takeAt hands the layout item over to the caller, so it is deleted here, apart from its
        // widget. The stretch at the end is an item without a widget and needs only this.
        delete item;
    }
    const auto add = [this](QWidget *widget) {
        m_listLayout->addWidget(widget);
        widget->show(); // now, in place of the rows it replaces
    };
    // Drawn from the session and not from m_users, so the own password can be changed even when
    // the list came back empty.
    add(ownAccountRow());
    add(divider());

    auto *heading = new QLabel(QStringLiteral("Användare"));
    heading->setObjectName(QStringLiteral("usersHeading"));
    QFont f = heading->font();
    f.setPixelSize(12);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    heading->setFont(f);
    heading->setStyleSheet(QStringLiteral("color: %1; padding: 16px 16px 8px 16px;")
                               .arg(Theme::css(Theme::colors().primary)));
    add(heading);

    if (m_users.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("Inga användare hittades"));
        none->setObjectName(QStringLiteral("noUsers"));
        none->setContentsMargins(16, 12, 16, 12);
        add(none);
    }
    for (const User &user : std::as_const(m_users))
        add(userRow(user));
    // Takes up the spare height, so that a few rows stay together at the top instead of spreading
    // over the page.
    m_listLayout->addStretch(1);
    // The rows before the floating "new user" button, as they read.
    followInTabOrder(m_list->parentWidget(), m_list);
}

QWidget *AdminScreen::ownAccountRow()
{
    auto *change = new QPushButton(QStringLiteral("Byt lösenord"));
    change->setObjectName(QStringLiteral("ownPasswordButton"));
    change->setAccessibleName(change->text());
    change->setFlat(true);
    change->setCursor(Qt::PointingHandCursor);
    // The screen is the context, not the button: a reload may delete this row while the dialog is
    // still open, and the coroutine works on the screen alone.
    connect(change, &QPushButton::clicked, this, [this] {
        startDetached(changePasswordDialog(), QStringLiteral("changing the own password"));
    });
    QWidget *row
        = listRow(iconLabel(QStringLiteral("person"), Theme::colors().onSurfaceVariant, 28),
            titleLine(AppState::username), roleLabel(AppState::role), change);
    row->setObjectName(QStringLiteral("ownAccountRow"));
    return row;
}

QWidget *AdminScreen::userRow(const User &user)
{
    // An exact comparison, case included, and the same one that menuEntries and deleteUser make.
    // The three must agree on which account is the own one.
    const bool own = user.username == AppState::username;
    QHBoxLayout *title = titleLine(user.username);
    if (own) {
        auto *chip = new QLabel(QStringLiteral("Du"));
        chip->setObjectName(QStringLiteral("ownChip"));
        QFont f = chip->font();
        f.setPixelSize(11);
        chip->setFont(f);
        chip->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 6px;"
                                           " padding: 0px 6px;")
                                .arg(Theme::css(Theme::colors().outline)));
        title->addWidget(chip);
    }
    // Added after the chip, so that name and chip stay side by side at the left.
    title->addStretch(1);
    QWidget *row
        = listRow(new Avatar(user.username, 40, own ? Avatar::Whose::Own : Avatar::Whose::Other), title, roleLabel(user.role), nullptr);
    row->setObjectName(QStringLiteral("user:") + user.username);
    // Goes into the row's outer layout, which puts it after the texts at the right edge.
    row->layout()->addWidget(userMenuButton(user, row));
    return row;
}

QStringList AdminScreen::menuEntries(const User &user)
{
    // The own account is offered its password only. Its role, groups and removal are left out, and
    // deleteUser refuses the own name as well.
    if (user.username == AppState::username)
        return { QStringLiteral("password") };
    return { QStringLiteral("password"), QStringLiteral("role"), QStringLiteral("groups"),
        QStringLiteral("delete") };
}

// The row's menu button. The menu opens without a nested event loop; each entry reports its
// value, which chooseMenuEntry turns into the action.
QWidget *AdminScreen::userMenuButton(const User &user, QWidget *row)
{
    const QString menuText
        = S::pick(QStringLiteral("Åtgärder för "), QStringLiteral("Actions for ")) + user.username;
    QToolButton *button = makeIconButton(QStringLiteral("userMenuButton"), menuText, 22, row);
    button->setIcon(Icons::icon(QStringLiteral("more_vert"), {}, 22));

    // A child of the button, and so of the row: rebuilding the list removes the menu with them.
    // showUsers deletes rows through deleteLater, which lets a menu entry finish its signal first.
    auto *menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("userMenu"));
    const QColor iconColor = Theme::colors().onSurfaceVariant;
    for (const QString &value : menuEntries(user)) {
        QAction *action = nullptr;
        if (value == QLatin1String("password")) {
            action = menu->addAction(Icons::icon(QStringLiteral("password"), iconColor, 20),
                QStringLiteral("Byt lösenord"));
        } else if (value == QLatin1String("role")) {
            action = menu->addAction(
                Icons::icon(QStringLiteral("admin_panel_settings"), iconColor, 20),
                QStringLiteral("Ändra behörighet"));
        } else if (value == QLatin1String("groups")) {
            action = menu->addAction(Icons::icon(QStringLiteral("group"), iconColor, 20),
                QStringLiteral("Hantera grupper"));
        } else {
            // Reached by "delete", the one value left. A new value in menuEntries needs a branch
            // of its own both here and in chooseMenuEntry, or it would be drawn as the removal.
            menu->addSeparator();
            action = dangerEntry(QStringLiteral("delete"), QStringLiteral("Ta bort konto"), menu);
            menu->addAction(action);
        }
        action->setData(value);
        // The account and the value are captured as copies, since m_users may be replaced while
        // the menu is open.
        connect(action, &QAction::triggered, this,
            [this, user, value] { chooseMenuEntry(user, value); });
    }
    // Opens at the button's lower left corner: for a button 40 pixels high, the point (0, 40) in
    // its own coordinates, mapped to the screen. popup returns at once, unlike exec.
    connect(button, &QToolButton::clicked, menu,
        [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    return button;
}

// Each action runs detached, so this returns while the dialog is still open. The coroutines take
// their account or name by value for that reason: a reference would outlive what it refers to. A
// value that matches nothing does nothing.
void AdminScreen::chooseMenuEntry(const User &user, const QString &value)
{
    if (value == QLatin1String("password"))
        startDetached(adminChangePasswordDialog(user), QStringLiteral("setting a password"));
    else if (value == QLatin1String("role"))
        startDetached(changeUserRoleDialog(user), QStringLiteral("changing a role"));
    else if (value == QLatin1String("groups"))
        startDetached(manageUserGroupsDialog(user), QStringLiteral("managing a user's groups"));
    else if (value == QLatin1String("delete"))
        startDetached(deleteUser(user.username), QStringLiteral("deleting a user"));
}

// ---- Loading ---------------------------------------------------------------------------------

void AdminScreen::startLoad()
{
    startDetached(loadUsers(), QStringLiteral("loading the users"));
}

QCoro::Task<> AdminScreen::loadUsers()
{
    // Ties this load to m_loadGeneration, so that starting a later load makes this one stale. Of
    // two overlapping loads only the later one may fill the list, whichever answer arrives first.
    const Guard guard(this, m_loadGeneration);
    // Read once, before any wait, so a change of session meanwhile does not switch the client
    // halfway.
    const auto api = AppState::api;
    m_loading = true;
    m_error.reset();
    refreshBody();

    // The outcome is kept in locals until the guard has been tested, because after the wait the
    // members may be gone or belong to a later load.
    std::optional<QList<User>> users;
    std::optional<QString> failure;
    try {
        // Thrown inside the try, so that a missing session takes the same path to the error page
        // as a failed request.
        if (!api)
            throw noSession();
        users = usersFrom(co_await api->getUsers());
    } catch (const std::exception &e) {
        failure = actionFailureText(e, loadFailurePrefix());
    }
    if (guard.stale())
        co_return; // closed, or a later load owns the list
    if (users)
        m_users = std::move(*users);
    m_error = failure; // a failed load keeps the users it had
    // Must be cleared before refreshBody, which would otherwise show the progress page again.
    m_loading = false;
    refreshBody();
    emit usersShown();
}

// ---- Changes ---------------------------------------------------------------------------------

// Awaits one change. Any failure shows its text in a red bar while the screen is shown and
// answers false: a refusal by the server as it stands, any other failure with what it was.
QCoro::Task<bool> AdminScreen::sendChange(QCoro::Task<> change)
{
    // `change` is held by value, so the running request lives in this coroutine's frame until it
    // has ended. The guard decides only whether a failure is shown.
    const Guard guard(this);
    try {
        co_await std::move(change);
    } catch (const std::exception &e) {
        if (!guard.stale())
            CorvaneApp::showMessage(actionFailureText(e, changeFailurePrefix()), true);
        co_return false;
    }
    // Also answered when the screen was closed during the request, so callers test their own guard
    // before they go on.
    co_return true;
}

QCoro::Task<> AdminScreen::createUserDialog()
{
    const Guard guard(this);
    const auto api = AppState::api;
    // Empty when the dialog was cancelled; nothing is sent then. The client was taken before the
    // dialog opened, so the request goes to the session in which the question was asked.
    const auto draft = co_await CreateUserDialog::ask();
    if (guard.stale() || !draft || !api)
        co_return;
    // The name is trimmed (a name of spaces goes as the empty name: the server decides); the
    // password goes exactly as typed.
    const bool created = co_await sendChange(
        api->createUser(draft->username.trimmed(), draft->password, draft->role));
    if (!created || guard.stale())
        co_return;
    // Runs detached: the message below appears without waiting for the new list.
    startLoad();
    CorvaneApp::showMessage(QStringLiteral("Användare skapad"));
}

QCoro::Task<> AdminScreen::deleteUser(QString username)
{
    const Guard guard(this);
    const auto api = AppState::api;
    // Tested before the question is asked. The menu does not offer this for the own account, but
    // deleteUser is public and can be called with any name.
    if (username == AppState::username) {
        CorvaneApp::showMessage(QStringLiteral("Du kan inte ta bort ditt eget konto"));
        co_return;
    }
    const bool confirmed = co_await ConfirmDialog::ask(
        QStringLiteral("Ta bort \"") + username + QStringLiteral("\"?"),
        QStringLiteral("Denna åtgärd kan inte ångras."));
    if (guard.stale() || !confirmed || !api)
        co_return;
    const bool changed = co_await sendChange(api->deleteUser(username));
    // Success has no message of its own; the account missing from the reloaded list tells it.
    // After a failure the list is left alone, as sendChange has already shown the reason.
    if (changed && !guard.stale())
        startLoad();
}

QCoro::Task<> AdminScreen::changeUserRoleDialog(User user)
{
    const Guard guard(this);
    const auto api = AppState::api;
    // The present role is handed to the dialog along with the name. An empty answer means that it
    // was cancelled.
    const auto role = co_await ChangeRoleDialog::ask(user.username, user.role);
    if (guard.stale() || !role || !api)
        co_return;
    // Sent also when the role was left as it was.
    if (!co_await sendChange(api->updateUserRole(user.username, *role)) || guard.stale())
        co_return;
    startLoad();
    CorvaneApp::showMessage(
        QStringLiteral("Rollen för ") + user.username + QStringLiteral(" har uppdaterats"));
}

QCoro::Task<> AdminScreen::adminChangePasswordDialog(User user)
{
    const Guard guard(this);
    const auto api = AppState::api;
    const auto password
        = co_await NewPasswordDialog::ask(QStringLiteral("Byt lösenord för ") + user.username);
    if (guard.stale() || !password || !api)
        co_return;
    if (!co_await sendChange(api->adminChangePassword(user.username, password->trimmed()))
        || guard.stale())
        co_return;
    // No reload here: a password is not part of what the list shows.
    CorvaneApp::showMessage(
        QStringLiteral("Lösenordet för ") + user.username + QStringLiteral(" har ändrats"));
}

QCoro::Task<> AdminScreen::changePasswordDialog()
{
    const Guard guard(this);
    const auto api = AppState::api;
    const auto password = co_await NewPasswordDialog::ask(QStringLiteral("Byt lösenord"));
    if (guard.stale() || !password || !api)
        co_return;
    // Concerns the signed-in account, so the request carries no user name, unlike
    // adminChangePassword.
    const bool changed = co_await sendChange(api->changePassword(*password));
    if (changed && !guard.stale())
        CorvaneApp::showMessage(QStringLiteral("Lösenord ändrat"));
}

QCoro::Task<> AdminScreen::manageUserGroupsDialog(User user)
{
    // Needs no guard, since nothing of the screen is used after the wait, and no reload, since the
    // rows do not show groups.
    co_await ManageUserGroupsDialog::showFor(user.username, AppState::api);
}
