/*
 * Builds the parts of a dialog as plain Qt widgets and layouts. The layout installs itself on the
 * dialog, while the title and buttons only become its children, so the caller still has to add
 * them to a layout.
 */
#include "widgets/dialog_parts.h"

#include "utils/translations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QVBoxLayout *dialogLayout(QWidget *dialog)
{
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    return layout;
}

QLabel *dialogTitle(const QString &text, QWidget *dialog)
{
    auto *label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QPushButton *dialogCancelButton(QWidget *dialog)
{
    auto *button = new QPushButton(S::text(QStringLiteral("cancel")), dialog);
    button->setObjectName(QStringLiteral("cancelButton"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *dialogButton(const QString &text, bool filled, QWidget *dialog)
{
    auto *button = new QPushButton(text, dialog);
    button->setObjectName(filled ? QStringLiteral("filledButton") : QStringLiteral("textButton"));
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(!filled);
    button->setProperty("primary", filled);
    // Qt turns auto-default on for a push button inside a QDialog, and Enter in a field would then
    // press it.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QHBoxLayout *dialogButtons(QPushButton *cancel, QPushButton *confirm)
{
    // The row has no parent yet: the caller owns it until it is added to a layout.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    return row;
}
