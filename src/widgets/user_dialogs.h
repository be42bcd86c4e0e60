#pragma once

// The dialogs of the administration screen: a new account, a user's role and the two password
// changes. Each answers what was typed exactly as typed; the caller trims where it should.

#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;
class QPushButton;

// The label of a role wherever one is shown; an unknown role shows as it stands.
QString roleLabel(const QString &role);

// The role drop-down: "admin", "read-write" and "read-only", each shown by its label. A role
// outside the three is added as a fourth entry so that the drop-down still shows it.
class RoleDropDown : public QComboBox
{
    Q_OBJECT
public:
    explicit RoleDropDown(const QString &role, QWidget *parent = nullptr);

    QString role() const;
    void setRole(const QString &role);
};

struct NewUserDraft
{
    QString username;
    QString password;
    QString role;
};

// "Ny användare": user name, obscured password and the role (read-write at first).
// "Skapa" does nothing while either field is empty.
class CreateUserDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CreateUserDialog(QWidget *parent = nullptr);

    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *passwordField() const { return m_password; }
    RoleDropDown *roleDropDown() const { return m_role; }
    QPushButton *createButton() const { return m_create; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Shows the dialog over the main window; none when it was closed without "Skapa".
    static QCoro::Task<std::optional<NewUserDraft>> ask();

private:
    void confirm();

    QLineEdit *m_username;
    QLineEdit *m_password;
    RoleDropDown *m_role;
    QPushButton *m_create;
    QPushButton *m_cancel;
};

// "Ändra behörighet för <name>": the role drop-down, "Avbryt" and "Spara".
class ChangeRoleDialog : public QDialog
{
    Q_OBJECT
public:
    ChangeRoleDialog(const QString &username, const QString &role, QWidget *parent = nullptr);

    RoleDropDown *roleDropDown() const { return m_role; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

    // The chosen role, or none when the dialog was closed without "Spara".
    static QCoro::Task<std::optional<QString>> ask(QString username, QString role);

private:
    RoleDropDown *m_role;
    QPushButton *m_save;
    QPushButton *m_cancel;
};

// A new password: one obscured field "Nytt lösenord", "Avbryt" and "Byt", which does nothing
// while the field is empty. No old password, no repetition.
class NewPasswordDialog : public QDialog
{
    Q_OBJECT
public:
    explicit NewPasswordDialog(const QString &title, QWidget *parent = nullptr);

    QLineEdit *passwordField() const { return m_password; }
    QPushButton *cancelButton() const { return m_cancel; }

    // The password as typed, or none when the dialog was closed without "Byt".
    static QCoro::Task<std::optional<QString>> ask(QString title);

private:
    void confirm();

    QLineEdit *m_password;
    QPushButton *m_change;
    QPushButton *m_cancel;
};
