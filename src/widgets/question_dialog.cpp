/*
 * Builds a question window from a title, a wrapped body and two buttons, and turns its outcome
 * into a bool. The buttons are wired to QDialog's reject and accept; the static ask functions
 * create the dialog, await runDialog and compare the result code with Accepted, so any other code
 * counts as no. ConfirmDialog reuses all of it with a fixed danger tone and the translated delete
 * label.
 */
#include "widgets/question_dialog.h"

#include "app/dialog_host.h"
#include "session/async.h"
#include "utils/translations.h"
#include "widgets/dialog_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QuestionDialog::QuestionDialog(const QString &title, const QString &body,
    const QString &confirmText, Tone tone, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("questionDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(420);

    QVBoxLayout *layout = dialogLayout(this);
    layout->addWidget(dialogTitle(title, this));
    auto *bodyLabel = new QLabel(body, this);
    bodyLabel->setObjectName(QStringLiteral("dialogBody"));
    bodyLabel->setWordWrap(true);
    layout->addWidget(bodyLabel);

    m_cancel = dialogCancelButton(this);
    m_confirm = new QPushButton(confirmText, this);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setProperty(tone == Tone::Danger ? "danger" : "primary", true);
    m_confirm->setCursor(Qt::PointingHandCursor);
    // An auto-default button becomes the default while it has focus, so with this left on, Enter
    // would answer yes once the user had tabbed to confirm.
    m_confirm->setAutoDefault(false);
    m_cancel->setDefault(true);
    layout->addLayout(dialogButtons(m_cancel, m_confirm));

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<bool> QuestionDialog::ask(
    QString title, QString body, QString confirmText, Tone tone)
{
    co_return co_await runDialog(
               new QuestionDialog(title, body, confirmText, tone))
        == QDialog::Accepted;
}

ConfirmDialog::ConfirmDialog(const QString &title, const QString &body, QWidget *parent)
    : QuestionDialog(title, body, S::text(QStringLiteral("delete")), Tone::Danger, parent)
{
    // Replaces the name the base constructor has just set.
    setObjectName(QStringLiteral("confirmDialog"));
}

QCoro::Task<bool> ConfirmDialog::ask(QString title, QString body)
{
    co_return co_await runDialog(new ConfirmDialog(title, body))
        == QDialog::Accepted;
}
