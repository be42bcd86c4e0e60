/*
 * Lays out a page's top bar as one row: back button, title row, actions. The title row takes all
 * spare width, which pushes the actions to the right edge, and the kind of title decides how that
 * width is used inside it.
 */
#include "widgets/app_bar.h"

#include "app/icons.h"
#include "utils/translations.h"
#include "widgets/elided_label.h"
#include "widgets/icon_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

AppBar::AppBar(const QString &title, Title kind, QWidget *parent)
    : QWidget(parent)
    , m_fullTitle(title)
{
    setObjectName(QStringLiteral("appBar"));
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 12, 6);
    layout->setSpacing(6);

    m_back = iconButton(QStringLiteral("arrow_back"), S::pick(QStringLiteral("Tillbaka"),
                            QStringLiteral("Back")), QStringLiteral("backButton"), this);
    connect(m_back, &QToolButton::clicked, this, &AppBar::backRequested);
    layout->addWidget(m_back);

    m_title = kind == Title::Elided ? new ElidedLabel(title, this) : new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("appBarTitle"));
    QFont font = m_title->font();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    if (kind == Title::Selectable) {
        m_title->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_title->setCursor(Qt::IBeamCursor);
    } else {
        // Lets a narrow bar shrink the cut title, but not below 40 pixels.
        m_title->setMinimumWidth(40);
    }
    m_titleRow = new QHBoxLayout;
    m_titleRow->setSpacing(8);
    // An elided title stretches over the row; a selectable one keeps its own width, and the
    // stretch added below takes the rest.
    m_titleRow->addWidget(m_title, kind == Title::Elided ? 1 : 0);
    layout->addLayout(m_titleRow, 1);
    if (kind == Title::Selectable)
        m_titleRow->addStretch(1);

    m_actions = new QHBoxLayout;
    m_actions->setSpacing(4);
    layout->addLayout(m_actions);
}

void AppBar::addTitleWidget(QWidget *widget)
{
    // Index 1 is just behind the title and before any stretch, so a widget added later stands in
    // front of earlier ones.
    m_titleRow->insertWidget(1, widget, 0, Qt::AlignVCenter);
}

void AppBar::addAction(QWidget *widget)
{
    m_actions->addWidget(widget);
}

QToolButton *AppBar::iconButton(
    const QString &icon, const QString &tooltip, const QString &objectName, QWidget *parent)
{
    QToolButton *button = makeIconButton(objectName, tooltip, 22, parent);
    button->setIcon(Icons::icon(icon));
    return button;
}
