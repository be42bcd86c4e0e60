/*
 * Builds a dialog with one text field from a set of texts and turns its outcome into an optional
 * string. The constructor creates and wires the field and both buttons; ask() makes such a dialog,
 * waits in runDialog until it closes and then reads the field. The dialog must therefore still
 * exist when runDialog answers.
 */
#include "widgets/file_dialogs.h"

#include "app/dialog_host.h"
#include "session/async.h"

#include "widgets/dialog_parts.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NameDialog::NameDialog(const NameDialogOptions &options, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("nameDialog"));
    setWindowTitle(options.title);
    setAccessibleName(options.title);
    setMinimumWidth(420);

    QVBoxLayout *layout = dialogLayout(this);
    layout->addWidget(dialogTitle(options.title, this));

    m_field = new QLineEdit(options.initialText, this);
    m_field->setObjectName(QStringLiteral("nameField"));
    m_field->setPlaceholderText(options.hint);
    m_field->setAccessibleName(options.label.isEmpty() ? options.title : options.label);
    if (!options.label.isEmpty()) {
        auto *label = new QLabel(options.label, this);
        label->setBuddy(m_field);
        layout->addWidget(label);
    }
    layout->addWidget(m_field);

    m_cancel = dialogCancelButton(this);
    // QDialog makes a focused auto-default button the default one; with this off, the confirm
    // button stays the default while this one has the focus.
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(options.confirmText, this);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setCursor(Qt::PointingHandCursor);
    m_confirm->setDefault(true); // Enter in the field confirms; the default button is filled
    layout->addLayout(dialogButtons(m_cancel, m_confirm));

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    setTabOrder(m_field, m_cancel);
    setTabOrder(m_cancel, m_confirm);
    // With the initial text selected, the first key typed replaces it.
    m_field->selectAll();
    m_field->setFocus();
}

QCoro::Task<std::optional<QString>> NameDialog::ask(NameDialogOptions options)
{
    auto *dialog = new NameDialog(options);
    const int result = co_await runDialog(dialog);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    // Confirming an empty field gives an empty string, not nullopt, so a caller can tell it from a
    // cancel.
    co_return dialog->field()->text();
}
