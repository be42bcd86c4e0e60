#include "widgets/question_dialog.h"

#include "app/async.h"
#include "widgets/file_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QuestionDialog::QuestionDialog(
    const QString &title, const QString &body, const QString &confirmText, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("questionDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(420);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    titleLabel->setWordWrap(true);
    QFont font = titleLabel->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    titleLabel->setFont(font);
    layout->addWidget(titleLabel);
    auto *bodyLabel = new QLabel(body, this);
    bodyLabel->setObjectName(QStringLiteral("dialogBody"));
    bodyLabel->setWordWrap(true);
    bodyLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(bodyLabel);

    m_cancel = new QPushButton(QStringLiteral("Avbryt"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setFlat(true);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_confirm = new QPushButton(confirmText, this);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setProperty("primary", true);
    m_confirm->setCursor(Qt::PointingHandCursor);
    // A stray Enter answers no.
    m_confirm->setAutoDefault(false);
    m_cancel->setDefault(true);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_cancel);
    row->addWidget(m_confirm);
    layout->addLayout(row);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<bool> QuestionDialog::ask(QString title, QString body, QString confirmText)
{
    co_return co_await runDialog(new QuestionDialog(title, body, confirmText, dialogParent()))
        == QDialog::Accepted;
}
