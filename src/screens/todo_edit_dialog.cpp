/*
 * Shows a task's text in a dialog for editing and hands back the result. ask() creates the dialog,
 * waits for it and returns the text, or no value when the dialog was not accepted. The save button
 * and Ctrl+Enter, which the event filter catches on the text field, both end in accept().
 */
#include "screens/todo_edit_dialog.h"

#include "app/dialog_host.h"
#include "utils/translations.h"
#include "widgets/dialog_parts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

bool isCtrlEnter(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    // testFlag() looks at Ctrl alone: Enter on the keypad also carries the keypad modifier, so a
    // test for equality would miss it.
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && key->modifiers().testFlag(Qt::ControlModifier);
}

QString TodoEditDialog::title()
{
    return S::pick(u"Redigera uppgift"_s, u"Edit Task"_s);
}

TodoEditDialog::TodoEditDialog(const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"todoEditDialog"_s);
    const QString title = TodoEditDialog::title();
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(480);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(dialogTitle(title, this));

    m_field = new QPlainTextEdit(text, this);
    m_field->setObjectName(u"taskField"_s);
    m_field->setAccessibleName(title);
    m_field->setTabChangesFocus(true);
    const int lineHeight = m_field->fontMetrics().lineSpacing();
    // The height around the text lines. With a margin of 4, a frame of 1 and lines of 16 pixels it
    // is 8 + 2 = 10, which makes the field 170 to 250 pixels high.
    const int frame = int(m_field->document()->documentMargin() * 2) + 2 * m_field->frameWidth();
    m_field->setMinimumHeight(10 * lineHeight + frame);
    m_field->setMaximumHeight(15 * lineHeight + frame);
    m_field->installEventFilter(this);
    m_field->moveCursor(QTextCursor::End);
    layout->addWidget(m_field, 1);

    m_cancel = new QPushButton(S::text(u"cancel"_s), this);
    m_cancel->setFlat(true);
    m_cancel->setAccessibleName(m_cancel->text());
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(S::pick(u"Spara"_s, u"Save"_s), this);
    m_confirm->setProperty("primary", true);
    m_confirm->setAccessibleName(m_confirm->text());
    m_confirm->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    setTabOrder(m_field, m_cancel);
    setTabOrder(m_cancel, m_confirm);
    m_field->setFocus();
}

bool TodoEditDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && isCtrlEnter(event)) {
        accept();
        // Stops the key here, so the field does not handle it too.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

QCoro::Task<std::optional<QString>> TodoEditDialog::ask(QString text)
{
    auto *dialog = new TodoEditDialog(text);
    const int result = co_await runDialog(dialog);
    // No value means cancelled; an accepted empty field gives an empty string instead, which is a
    // different answer.
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return dialog->field()->toPlainText();
}
