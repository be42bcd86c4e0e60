/*
 * Lays out a scrolling strip of folder crumbs beside a search field and icon buttons, and turns
 * clicks and typing into signals without acting on them itself. The crumbs are thrown away and
 * built anew by each showCrumbs, while the toolbar's own widgets are created once. The buttons
 * that write exist only when the toolbar is not read-only; otherwise their pointers stay null,
 * which refreshLook and retranslate allow for. refreshLook supplies the icons in theme colours and
 * retranslate the search field's hint, so both belong to setting up the toolbar as well as to
 * later changes.
 */
#include "screens/browser_toolbar.h"

#include "app/icons.h"
#include "app/theme.h"
#include "utils/translations.h"
#include "widgets/focus_order.h"
#include "widgets/icon_button.h"
#include "widgets/mnemonic_free.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>


// ---- Path bar --------------------------------------------------------------------------------

BrowserPathBar::BrowserPathBar(QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("pathScroll"));
    setFrameShape(QFrame::NoFrame);
    // The row of crumbs fills the strip when it is short, but is not squeezed below its minimum
    // size, so a long path scrolls instead.
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFixedHeight(44);
    setFocusPolicy(Qt::NoFocus); // Tab goes to the crumbs
    // The selectors name the two containers, so the transparent background does not spread to the
    // buttons and labels inside them.
    setStyleSheet(QStringLiteral("#pathScroll, #pathBar { background: transparent; }"));
    m_crumbs = new QWidget(this);
    m_crumbs->setObjectName(QStringLiteral("pathBar"));
    m_layout = new QHBoxLayout(m_crumbs);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(2);
    setWidget(m_crumbs);
}

void BrowserPathBar::showCrumbs(const QList<BrowserListing::Breadcrumb> &crumbs)
{
    // takeAt removes the first item each time, so index 0 is right until the layout is empty and
    // returns null. The closing stretch is an item without a widget.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide(); // may be the button being clicked: deleted once its signal is done
            widget->deleteLater();
        }
        // takeAt hands the item to the caller. Deleting it does not delete its widget, which is
        // why the widget is dealt with separately above.
        delete item;
    }
    // The colours are fixed into the crumbs as they are built; a change of theme reaches them
    // through another showCrumbs, not through the toolbar's refreshLook.
    const ThemeColors &colors = Theme::colors();
    for (const BrowserListing::Breadcrumb &crumb : crumbs) {
        if (crumb.chevronBefore) {
            auto *chevron = new QLabel(m_crumbs);
            chevron->setPixmap(
                Icons::pixmap(QStringLiteral("chevron_right"), colors.onSurfaceVariant, 16));
            m_layout->addWidget(chevron);
            chevron->show(); // now, not on the layout's next turn: the bar is read at once
        }
        if (crumb.clickable) {
            // A push button reads "&" in its text as a shortcut marker, so the label goes through
            // mnemonicFree; the accessible name takes it unchanged.
            auto *button = new QPushButton(mnemonicFree(crumb.label), m_crumbs);
            button->setObjectName(QStringLiteral("crumb"));
            button->setFlat(true);
            button->setAccessibleName(crumb.label);
            button->setCursor(Qt::PointingHandCursor);
            button->setProperty("path", crumb.path);
            // Copied for the handler, because `crumb` refers into the caller's list, which need
            // not exist any more when the button is clicked.
            const QString path = crumb.path;
            connect(button, &QPushButton::clicked, this, [this, path] { emit folderChosen(path); });
            m_layout->addWidget(button);
            button->show();
        } else {
            auto *label = new QLabel(crumb.label, m_crumbs);
            label->setObjectName(QStringLiteral("crumbCurrent"));
            label->setTextFormat(Qt::PlainText); // a folder's name, never markup
            QFont font = label->font();
            font.setWeight(QFont::DemiBold);
            label->setFont(font);
            label->setStyleSheet(
                QStringLiteral("color: %1; padding: 0px 6px;").arg(Theme::css(colors.onSurface)));
            m_layout->addWidget(label);
            label->show();
        }
    }
    // Takes up the spare width, so that a short path stays at the left instead of spreading out.
    m_layout->addStretch(1);
    followInTabOrder(this, m_crumbs); // the crumbs read before the search field
}

// ---- Toolbar ---------------------------------------------------------------------------------

BrowserToolbar::BrowserToolbar(bool readOnly, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("browserToolbar"));
    // Lets this plain widget paint the background colour from refreshLook.
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);

    m_pathBar = new BrowserPathBar(this);
    // With stretch 1 the path bar gets the spare width, while the search field stops at its
    // maximum.
    layout->addWidget(m_pathBar, 1);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setMaximumWidth(240);
    m_search->setFixedHeight(40);
    m_search->setClearButtonEnabled(true); // the small close button while the text is not empty
    // Files dragged from the desktop are the window's, not text for the search field.
    m_search->setAcceptDrops(false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { border-radius: 20px; padding: 4px 12px; }"));
    // The action is given a name so that refreshLook can find it and replace its icon with one in
    // the theme's colour.
    m_search->addAction(Icons::icon(QStringLiteral("search"), {}, 18), QLineEdit::LeadingPosition)
        ->setObjectName(QStringLiteral("searchIcon"));
    // textChanged also fires when the text is set from code, which is why showQuery has to block
    // it.
    connect(m_search, &QLineEdit::textChanged, this, &BrowserToolbar::queryChanged);
    layout->addWidget(m_search);

    m_refresh = addButton(S::text(QStringLiteral("refresh")), QStringLiteral("refreshButton"));
    connect(m_refresh, &QToolButton::clicked, this, &BrowserToolbar::refreshRequested);
    // Leaves m_newFile, m_newFolder and m_upload null together.
    if (readOnly)
        return;
    m_newFile
        = addButton(S::text(QStringLiteral("new_file_title")), QStringLiteral("newFileButton"));
    m_newFolder
        = addButton(S::text(QStringLiteral("new_folder_title")), QStringLiteral("newFolderButton"));
    m_upload = addButton(QStringLiteral("Ladda upp fil"), QStringLiteral("uploadButton"));
    connect(m_newFile, &QToolButton::clicked, this, &BrowserToolbar::newFileRequested);
    connect(m_newFolder, &QToolButton::clicked, this, &BrowserToolbar::newFolderRequested);
    connect(m_upload, &QToolButton::clicked, this, &BrowserToolbar::uploadRequested);
}

QToolButton *BrowserToolbar::addButton(const QString &tooltip, const QString &objectName)
{
    // Appends to the row made in the constructor, so the order of the calls is the order on
    // screen, and the layout must exist before the first call.
    QToolButton *button = makeIconButton(objectName, tooltip, 20, this);
    layout()->addWidget(button);
    return button;
}

void BrowserToolbar::showQuery(const QString &query)
{
    // setText moves the cursor to the end, so a query that is already in the field is left alone
    // and does not disturb someone typing in the middle of it.
    if (m_search->text() == query)
        return;
    // Holds back the field's signals until the end of this function, so that setText does not come
    // back as a queryChanged.
    const QSignalBlocker blocker(m_search);
    m_search->setText(query);
}

void BrowserToolbar::refreshLook()
{
    const ThemeColors &colors = Theme::colors();
    setStyleSheet(QStringLiteral("#browserToolbar { background-color: %1; }").arg(Theme::css(colors.card)));
    if (auto *searchIcon = m_search->findChild<QAction *>(QStringLiteral("searchIcon")))
        searchIcon->setIcon(Icons::icon(QStringLiteral("search"), colors.onSurfaceVariant, 18));
    m_refresh->setIcon(Icons::icon(QStringLiteral("refresh"), colors.onSurface, 20));
    // The three writing buttons are created together, so one null test stands for all of them.
    if (!m_newFile)
        return;
    m_newFile->setIcon(Icons::icon(QStringLiteral("note_add"), colors.onSurface, 20));
    m_newFolder->setIcon(Icons::icon(QStringLiteral("create_new_folder"), colors.onSurface, 20));
    m_upload->setIcon(Icons::icon(QStringLiteral("upload_file"), colors.onSurface, 20));
}

void BrowserToolbar::retranslate()
{
    m_search->setPlaceholderText(S::text(QStringLiteral("search_hint")));
    m_search->setAccessibleName(S::text(QStringLiteral("search_hint")));
    // The text serves as tooltip and as accessible name alike. A null button, as in a read-only
    // toolbar, is skipped.
    const auto setTip = [](QToolButton *button, const QString &text) {
        if (!button)
            return;
        button->setToolTip(text);
        button->setAccessibleName(text);
    };
    setTip(m_refresh, S::text(QStringLiteral("refresh")));
    setTip(m_newFile, S::text(QStringLiteral("new_file_title")));
    setTip(m_newFolder, S::text(QStringLiteral("new_folder_title")));
}
