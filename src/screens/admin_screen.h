#pragma once

#include "session/async.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class LoadStateStack;
class QToolButton;
class QVBoxLayout;

// One account as the administration screen shows it.
struct User
{
    QString username;
    QString role;
};

// The administration screen: the signed-in account with its own password change, and every
// account of the server with its role, a menu of changes (password, role, groups, removal) and
// a button for a new account. Pushed on top of the screen that opened it; the server decides
// what each request may do. Every change that can alter the list reloads it.
class AdminScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AdminScreen(QWidget *parent = nullptr);
    ~AdminScreen() override;

    const QList<User> &users() const { return m_users; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }

    // The menu entries of a user's row, by the value each reports, top to bottom.
    static QStringList menuEntries(const User &user);

    QCoro::Task<> loadUsers();
    QCoro::Task<> createUserDialog();
    QCoro::Task<> deleteUser(QString username);
    QCoro::Task<> changeUserRoleDialog(User user);
    QCoro::Task<> adminChangePasswordDialog(User user);
    QCoro::Task<> changePasswordDialog();
    QCoro::Task<> manageUserGroupsDialog(User user);
    // Runs the action of the menu entry `value` ("password", "role", "groups", "delete").
    void chooseMenuEntry(const User &user, const QString &value);

    QToolButton *refreshButton() const { return m_refresh; }
    QWidget *list() const { return m_list; }

signals:
    void usersShown(); // after each load that was not superseded (tests wait on it)

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildAppBar();
    QWidget *buildBody();
    void startLoad();
    void refreshBody();
    void showUsers();
    QWidget *ownAccountRow();
    QWidget *userRow(const User &user);
    QWidget *userMenuButton(const User &user, QWidget *row);
    void placeNewUserButton();
    QCoro::Task<bool> sendChange(QCoro::Task<> change);

    QList<User> m_users;
    bool m_loading = false;
    std::optional<QString> m_error;
    Generation m_loadGeneration;

    QToolButton *m_refresh = nullptr;
    QPushButton *m_newUser = nullptr;
    LoadStateStack *m_body = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
};
