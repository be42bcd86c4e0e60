/*
 * Builds the dialogs for a new account, a changed role and a new password, and turns the way each
 * one closes into an optional answer. The constructors put their widgets together with the same
 * helpers: dialogLayout() first, then the fields, then addButtons(). The static ask() functions
 * create a dialog, wait for runDialog() and read the fields only when the result is Accepted;
 * otherwise the caller gets nullopt. Where text is required, a confirm() slot stands between the
 * button and accept(). Roles travel as codes in the drop-down's item data, while the labels are
 * for display only.
 */
#include "widgets/user_dialogs.h"

#include "app/dialog_host.h"
#include "session/async.h"
#include "widgets/dialog_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The codes that the drop-down stores and returns, in the order in which it lists them.
const QStringList kRoles { QStringLiteral("admin"), QStringLiteral("read-write"),
    QStringLiteral("read-only") };

// An outlined field with its label above it.
QLineEdit *labelledField(
    const QString &label, const QString &objectName, QVBoxLayout *layout, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    auto *caption = new QLabel(label, parent);
    // Ties the caption to its field, so a mnemonic in the label would move the focus there.
    caption->setBuddy(field);
    layout->addWidget(caption);
    layout->addWidget(field);
    return field;
}

// Each typed character shows as "•"; nothing typed is offered to input methods or completion.
void obscure(QLineEdit *field)
{
    field->setEchoMode(QLineEdit::Password);
    // The property takes a decimal code point: 8226 is U+2022, the bullet.
    field->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    // This replaces the whole set of hints instead of adding to it, so the hidden-text hint has to
    // be named again here.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
        | Qt::ImhNoAutoUppercase);
}

// The returned layout is already installed on the dialog and holds the title, so callers add their
// rows below it from top to bottom.
QVBoxLayout *dialogLayout(QDialog *dialog, const QString &title)
{
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(8);
    layout->addWidget(dialogTitle(title, dialog));
    layout->addSpacing(8);
    return layout;
}

// Goes last, since it appends to the layout. The stretch pushes both buttons to the right.
void addButtons(QVBoxLayout *layout, QPushButton *cancel, QPushButton *confirm)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addSpacing(12);
    layout->addLayout(row);
}

} // namespace

QString roleLabel(const QString &role)
{
    // Codes are compared exactly: "Admin" matches none of them and comes back unchanged.
    if (role == QLatin1String("admin"))
        return QStringLiteral("Administratör");
    if (role == QLatin1String("read-write"))
        return QStringLiteral("Läs & skriv");
    if (role == QLatin1String("read-only"))
        return QStringLiteral("Skrivskyddad");
    return role;
}

// ---- Role drop-down --------------------------------------------------------------------------

RoleDropDown::RoleDropDown(const QString &role, QWidget *parent)
    : QComboBox(parent)
{
    setObjectName(QStringLiteral("roleDropDown"));
    setAccessibleName(QStringLiteral("Roll"));
    for (const QString &known : kRoles)
        addItem(roleLabel(known), known);
    // Must follow the loop: before it, a known role would not be found and would be listed twice.
    setRole(role);
}

QString RoleDropDown::role() const
{
    // The code stored with the entry, not its label: "Läs & skriv" gives "read-write".
    return currentData().toString();
}

void RoleDropDown::setRole(const QString &role)
{
    // Searches the stored codes, not the labels. An unknown "auditor" is appended at index 3 after
    // the three known roles; setting it again finds that entry, so it is added only once. It stays
    // in the list when another role is set later.
    int index = findData(role);
    if (index < 0) {
        addItem(roleLabel(role), role);
        index = count() - 1;
    }
    setCurrentIndex(index);
}

// ---- New account -----------------------------------------------------------------------------

CreateUserDialog::CreateUserDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("createUserDialog"));
    QVBoxLayout *layout = dialogLayout(this, QStringLiteral("Ny användare"));
    m_username = labelledField(
        QStringLiteral("Användarnamn"), QStringLiteral("usernameField"), layout, this);
    // User names are returned as typed, so the keyboard should neither capitalise nor complete
    // them.
    m_username->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    layout->addSpacing(8);
    m_password
        = labelledField(QStringLiteral("Lösenord"), QStringLiteral("passwordField"), layout, this);
    obscure(m_password);
    layout->addSpacing(8);
    m_role = new RoleDropDown(QStringLiteral("read-write"), this);
    layout->addWidget(m_role);

    m_cancel = dialogButton(QStringLiteral("Avbryt"), false, this);
    m_create = dialogButton(QStringLiteral("Skapa"), true, this);
    m_create->setObjectName(QStringLiteral("createButton"));
    // Enter in a field presses this button and so passes through confirm() as a click does.
    m_create->setDefault(true);
    addButtons(layout, m_cancel, m_create);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_create, &QPushButton::clicked, this, &CreateUserDialog::confirm);
    m_username->setFocus();
}

void CreateUserDialog::confirm()
{
    // Empty as typed, before any trimming: the dialog stays open without a word.
    if (m_username->text().isEmpty() || m_password->text().isEmpty())
        return;
    accept();
}

QCoro::Task<std::optional<NewUserDraft>> CreateUserDialog::ask()
{
    auto *dialog = new CreateUserDialog();
    // The fields are read after this wait, so the dialog must still exist when runDialog()
    // returns.
    const int result = co_await runDialog(dialog);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return NewUserDraft { dialog->usernameField()->text(), dialog->passwordField()->text(),
        dialog->roleDropDown()->role() };
}

// ---- Role ------------------------------------------------------------------------------------

ChangeRoleDialog::ChangeRoleDialog(const QString &username, const QString &role, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("changeRoleDialog"));
    QVBoxLayout *layout = dialogLayout(this, QStringLiteral("Ändra behörighet för ") + username);
    // The current role is preselected, even one outside the known three, so saving without a
    // change returns the same code.
    m_role = new RoleDropDown(role, this);
    layout->addWidget(m_role);

    m_cancel = dialogButton(QStringLiteral("Avbryt"), false, this);
    m_save = dialogButton(QStringLiteral("Spara"), true, this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setDefault(true);
    addButtons(layout, m_cancel, m_save);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Needs no check of its own: setRole() has always selected an entry.
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    m_role->setFocus();
}

// The strings are taken by value, so the coroutine holds its own copies while the dialog is open.
QCoro::Task<std::optional<QString>> ChangeRoleDialog::ask(QString username, QString role)
{
    auto *dialog = new ChangeRoleDialog(username, role);
    const int result = co_await runDialog(dialog);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return dialog->roleDropDown()->role();
}

// ---- Password --------------------------------------------------------------------------------

NewPasswordDialog::NewPasswordDialog(const QString &title, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("newPasswordDialog"));
    QVBoxLayout *layout = dialogLayout(this, title);
    m_password = labelledField(
        QStringLiteral("Nytt lösenord"), QStringLiteral("passwordField"), layout, this);
    obscure(m_password);

    m_cancel = dialogButton(QStringLiteral("Avbryt"), false, this);
    m_change = dialogButton(QStringLiteral("Byt"), true, this);
    m_change->setObjectName(QStringLiteral("changeButton"));
    m_change->setDefault(true);
    addButtons(layout, m_cancel, m_change);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_change, &QPushButton::clicked, this, &NewPasswordDialog::confirm);
    m_password->setFocus();
}

void NewPasswordDialog::confirm()
{
    // Only a field without a single character is held back; one space passes and is returned as it
    // is.
    if (m_password->text().isEmpty())
        return;
    accept();
}

QCoro::Task<std::optional<QString>> NewPasswordDialog::ask(QString title)
{
    auto *dialog = new NewPasswordDialog(title);
    const int result = co_await runDialog(dialog);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    // text() gives the real characters; the echo mode changes only what is displayed.
    co_return dialog->passwordField()->text();
}
