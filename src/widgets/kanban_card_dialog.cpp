/*
 * Asks for a card's title and description, for a new card or an existing one. ask() builds the
 * dialog, awaits runDialog and reads the fields only after an accepted close, so the caller gets
 * either both texts or nothing. While the dialog is open, fitDescription keeps the description
 * field as high as its text needs, within limits set by the kind.
 */
#include "widgets/kanban_card_dialog.h"

#include "app/dialog_host.h"
#include "session/async.h"
#include "utils/translations.h"
#include "widgets/dialog_parts.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

KanbanCardDialog::KanbanCardDialog(Kind kind, const KanbanCardDraft &start, QWidget *parent)
    : QDialog(parent)
    , m_minLines(kind == Kind::New ? 3 : 8)
    , m_maxLines(kind == Kind::New ? 6 : 20)
{
    const QString title
        = kind == Kind::New ? QStringLiteral("Nytt kort") : QStringLiteral("Redigera kort");
    setObjectName(QStringLiteral("kanbanCardDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    if (kind == Kind::Edit)
        setFixedWidth(600);
    else
        setMinimumWidth(420);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(8);
    layout->addWidget(dialogTitle(title, this));

    m_title = new QLineEdit(start.title, this);
    m_title->setObjectName(QStringLiteral("cardTitleField"));
    m_title->setAccessibleName(QStringLiteral("Titel"));
    auto *titleLabel = new QLabel(QStringLiteral("Titel"), this);
    titleLabel->setBuddy(m_title);
    layout->addWidget(titleLabel);
    layout->addWidget(m_title);

    m_description = new QPlainTextEdit(start.description, this);
    m_description->setObjectName(QStringLiteral("cardDescriptionField"));
    m_description->setAccessibleName(QStringLiteral("Beskrivning"));
    m_description->setTabChangesFocus(true);
    auto *descriptionLabel = new QLabel(QStringLiteral("Beskrivning"), this);
    descriptionLabel->setBuddy(m_description);
    layout->addWidget(descriptionLabel);
    layout->addWidget(m_description);
    connect(m_description, &QPlainTextEdit::textChanged, this, &KanbanCardDialog::fitDescription);
    // A change of width can rewrap the text without a textChanged, so the layout's size signal is
    // needed too.
    connect(m_description->document()->documentLayout(),
        &QAbstractTextDocumentLayout::documentSizeChanged, this, &KanbanCardDialog::fitDescription);

    m_cancel = new QPushButton(S::text(QStringLiteral("cancel")), this);
    m_cancel->setFlat(true);
    m_cancel->setAutoDefault(false);
    m_cancel->setAccessibleName(m_cancel->text());
    m_save = new QPushButton(QStringLiteral("Spara"), this);
    m_save->setDefault(true);
    m_save->setAccessibleName(m_save->text());
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_title, &QLineEdit::returnPressed, this, &QDialog::accept);
    // The starting text was set before the signals were connected, so the first fit is done by
    // hand.
    fitDescription();
    m_title->setFocus();
}

// The layout of a plain text edit reports its document height in lines, not pixels, so it can be
// clamped as a line count and then multiplied by the line spacing. For a new card, one line of
// text gives a field of 3 lines and ten give 6, beyond which the field scrolls.
void KanbanCardDialog::fitDescription()
{
    // As many lines as the text takes, within the dialog's range.
    const int used = qRound(m_description->document()->documentLayout()->documentSize().height());
    const int lines = std::clamp(used, m_minLines, m_maxLines);
    const int margins = int(2 * m_description->document()->documentMargin())
        + 2 * m_description->frameWidth() + 4;
    m_description->setFixedHeight(lines * m_description->fontMetrics().lineSpacing() + margins);
}

QCoro::Task<std::optional<KanbanCardDraft>> KanbanCardDialog::ask(Kind kind, KanbanCardDraft start)
{
    QPointer<KanbanCardDialog> dialog(new KanbanCardDialog(kind, start));
    const int result = co_await runDialog(dialog);
    // Cancel or Escape gives no draft, and neither does a dialog destroyed during the wait, which
    // the QPointer shows. The texts go out as typed, an empty title included.
    if (result != QDialog::Accepted || !dialog)
        co_return std::nullopt;
    co_return KanbanCardDraft { dialog->titleField()->text(),
        dialog->descriptionField()->toPlainText() };
}
