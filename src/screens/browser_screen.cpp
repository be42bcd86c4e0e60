#include "screens/browser_screen.h"

#include "api/api_errors.h"
#include "app/app_state.h"
#include "app/async.h"
#include "app/corvane_app.h"
#include "app/icons.h"
#include "app/routes.h"
#include "app/startup_trace.h"
#include "app/theme.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/desktop_file_row.h"
#include "widgets/file_dialogs.h"
#include "widgets/question_dialog.h"
#include "widgets/focus_order.h"
#include "widgets/group_dialogs.h"
#include "widgets/sidebar.h"
#include "widgets/transfer_progress.h"

#include <QAction>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace BrowserListing;

namespace {

const QString kLoadFailed = QStringLiteral("Kunde inte ladda mappen");

QString css(const QColor &color)
{
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

QFrame *separator(QWidget *parent, Qt::Orientation orientation = Qt::Horizontal)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QStringLiteral("browserSeparator"));
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

QToolButton *toolbarButton(const QString &tooltip, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The drop overlay: the primary colour at 15 % over the whole screen and a card in its centre.
class DropOverlay : public QWidget
{
public:
    explicit DropOverlay(QWidget *parent)
        : QWidget(parent)
    {
        // Drag events pass through to the widgets below (and from there to the screen).
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withAlpha(Theme::colors().primary, 0.15));
    }
};

class OverlayCard : public QWidget
{
public:
    explicit OverlayCard(QWidget *parent)
        : QWidget(parent)
    { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemeColors &colors = Theme::colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int i = 8; i > 0; --i) {
            painter.setBrush(QColor(0, 0, 0, 10));
            painter.drawRoundedRect(
                QRectF(rect()).adjusted(8 - i, 8 - i + 3, i - 8, i - 8), 16 + i, 16 + i);
        }
        painter.setPen(QPen(colors.primary, 2.5));
        painter.setBrush(colors.surface);
        painter.drawRoundedRect(QRectF(rect()).adjusted(9.25, 9.25, -9.25, -9.25), 16, 16);
    }
};

} // namespace

BrowserScreen::BrowserScreen(QString initialPath, QWidget *parent)
    : QWidget(parent)
    , m_currentPath(std::move(initialPath))
{
    setObjectName(QStringLiteral("browserScreen"));
    setAcceptDrops(true);
    m_model = new FileTableModel(this);
    m_model->setSort(m_sortKey, m_sortAscending);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new Sidebar(SidebarKind::Browser, this);
    m_sidebar->setFixedWidth(Sidebar::kWidth);
    m_sidebar->setCurrentPath(m_currentPath);
    connect(m_sidebar, &Sidebar::manageMembersRequested, this, &BrowserScreen::manageMembers);
    connect(m_sidebar, &Sidebar::createGroupRequested, this,
        [this] { startDetached(createGroupDialog(), QStringLiteral("creating a group")); });
    row->addWidget(m_sidebar);
    row->addWidget(separator(this, Qt::Vertical));
    row->addWidget(buildDesktopLayout(), 1);

    m_overlay = buildDropOverlay();
    m_overlay->hide();

    connect(
        AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, [this] { refreshLook(); });
    connect(AppState::languageNotifier, &StringNotifier::changed, this, [this] { retranslate(); });
    retranslate();
    refreshLook();
    refreshHeader();
    refreshBody();
}

BrowserScreen::~BrowserScreen() = default;

// Layout

QWidget *BrowserScreen::buildDesktopLayout()
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildToolbar());
    layout->addWidget(separator(column));
    layout->addWidget(buildContent(), 1);
    m_transfers = new QVBoxLayout;
    m_transfers->setSpacing(0);
    layout->addLayout(m_transfers);
    return column;
}

QWidget *BrowserScreen::buildToolbar()
{
    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("browserToolbar"));
    m_toolbar->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(m_toolbar);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);

    m_pathScroll = new QScrollArea(m_toolbar);
    m_pathScroll->setObjectName(QStringLiteral("pathScroll"));
    m_pathScroll->setFrameShape(QFrame::NoFrame);
    m_pathScroll->setWidgetResizable(true);
    m_pathScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pathScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pathScroll->setFixedHeight(44);
    m_pathScroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the crumbs
    m_pathBar = new QWidget(m_pathScroll);
    m_pathBar->setObjectName(QStringLiteral("pathBar"));
    m_pathLayout = new QHBoxLayout(m_pathBar);
    m_pathLayout->setContentsMargins(0, 0, 0, 0);
    m_pathLayout->setSpacing(2);
    m_pathScroll->setWidget(m_pathBar);
    layout->addWidget(m_pathScroll, 1);

    m_search = new QLineEdit(m_toolbar);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setMaximumWidth(240);
    m_search->setFixedHeight(40);
    m_search->setClearButtonEnabled(true); // the small close button while the text is not empty
    // Files dragged from the desktop are the window's, not text for the search field.
    m_search->setAcceptDrops(false);
    m_search->addAction(Icons::icon(QStringLiteral("search"), {}, 18), QLineEdit::LeadingPosition)
        ->setObjectName(QStringLiteral("searchIcon"));
    connect(m_search, &QLineEdit::textChanged, this, &BrowserScreen::setQuery);
    layout->addWidget(m_search);

    m_refresh = toolbarButton(
        S::text(QStringLiteral("refresh")), QStringLiteral("refreshButton"), m_toolbar);
    connect(m_refresh, &QToolButton::clicked, this, [this] { startLoad(); });
    layout->addWidget(m_refresh);

    if (!AppState::isReadOnly()) {
        m_newFile = toolbarButton(
            S::text(QStringLiteral("new_file_title")), QStringLiteral("newFileButton"), m_toolbar);
        m_newFolder = toolbarButton(S::text(QStringLiteral("new_folder_title")),
            QStringLiteral("newFolderButton"), m_toolbar);
        m_upload = toolbarButton(
            QStringLiteral("Ladda upp fil"), QStringLiteral("uploadButton"), m_toolbar);
        connect(m_newFile, &QToolButton::clicked, this,
            [this] { startDetached(createFileDialog(), QStringLiteral("creating a file")); });
        connect(m_newFolder, &QToolButton::clicked, this,
            [this] { startDetached(createDirDialog(), QStringLiteral("creating a folder")); });
        connect(m_upload, &QToolButton::clicked, this,
            [this] { startDetached(uploadFiles(), QStringLiteral("uploading files")); });
        layout->addWidget(m_newFile);
        layout->addWidget(m_newFolder);
        layout->addWidget(m_upload);
    }
    return m_toolbar;
}

QWidget *BrowserScreen::buildContent()
{
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("browserBody"));

    m_progressPage = new QWidget(m_body);
    auto *progressLayout = new QVBoxLayout(m_progressPage);
    progressLayout->addWidget(new SpinnerWidget(32, 3, m_progressPage), 0, Qt::AlignCenter);
    m_body->addWidget(m_progressPage);

    m_errorPage = new QWidget(m_body);
    auto *errorLayout = new QVBoxLayout(m_errorPage);
    errorLayout->addStretch(1);
    m_errorLabel = new QLabel(m_errorPage);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont errorFont = m_errorLabel->font();
    errorFont.setPixelSize(15);
    m_errorLabel->setFont(errorFont);
    errorLayout->addWidget(m_errorLabel);
    m_tryAgain = new QPushButton(m_errorPage);
    m_tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    m_tryAgain->setProperty("primary", true);
    m_tryAgain->setCursor(Qt::PointingHandCursor);
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { startLoad(); });
    errorLayout->addSpacing(12);
    errorLayout->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_body->addWidget(m_errorPage);

    m_tablePage = new QWidget(m_body);
    auto *tableLayout = new QVBoxLayout(m_tablePage);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setSpacing(0);
    tableLayout->addWidget(buildDesktopTableHeader());
    tableLayout->addWidget(separator(m_tablePage));
    m_table = new FileTableView(m_model, m_tablePage);
    m_table->viewport()->installEventFilter(this);
    StartupTrace::markFirstPaint(m_table->viewport(), QStringLiteral("file table"));
    m_table->verticalScrollBar()->installEventFilter(this); // the header follows its width
    connect(m_table, &FileTableView::upRowClicked, this, &BrowserScreen::goUp);
    connect(m_table, &FileTableView::openRequested, this, &BrowserScreen::openEntry);
    connect(m_table, &FileTableView::renameRequested, this, [this](const FileEntry &entry) {
        startDetached(renameDialog(entry), QStringLiteral("renaming"));
    });
    connect(m_table, &FileTableView::deleteRequested, this, [this](const FileEntry &entry) {
        startDetached(deleteItem(entry), QStringLiteral("deleting"));
    });
    connect(m_table, &FileTableView::entryDropped, this,
        [this](const FileEntry &dropped, const FileEntry &target) {
            startDetached(dropOnFolder(dropped, target), QStringLiteral("moving"));
        });
    tableLayout->addWidget(m_table, 1);
    m_body->addWidget(m_tablePage);

    m_emptyPage = new QWidget(m_body);
    auto *emptyLayout = new QVBoxLayout(m_emptyPage);
    m_emptyLabel = new QLabel(m_emptyPage);
    m_emptyLabel->setObjectName(QStringLiteral("emptyLabel"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    QFont emptyFont = m_emptyLabel->font();
    emptyFont.setPixelSize(15);
    m_emptyLabel->setFont(emptyFont);
    emptyLayout->addWidget(m_emptyLabel);
    m_body->addWidget(m_emptyPage);
    return m_body;
}

QWidget *BrowserScreen::headerCell(
    const QString &title, int width, bool rightAlign, const QString &sortKey)
{
    if (sortKey.isEmpty()) {
        auto *cell = new QWidget(m_header);
        if (width > 0)
            cell->setFixedWidth(width);
        return cell;
    }
    auto *cell = new QPushButton(m_header);
    cell->setObjectName(QStringLiteral("headerCell_") + sortKey);
    cell->setFlat(true);
    cell->setAccessibleName(title);
    cell->setProperty("sortKey", sortKey);
    cell->setCursor(Qt::PointingHandCursor);
    cell->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; border: none; }"));
    if (width > 0)
        cell->setFixedWidth(width);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *label = new QLabel(title, cell);
    label->setObjectName(QStringLiteral("headerTitle"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(font);
    auto *arrow = new QLabel(cell);
    arrow->setObjectName(QStringLiteral("sortArrow"));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    arrow->setFixedSize(12, 12);
    if (rightAlign)
        layout->addStretch(1);
    layout->addWidget(label);
    layout->addWidget(arrow);
    if (!rightAlign)
        layout->addStretch(1);
    connect(cell, &QPushButton::clicked, this, [this, sortKey] { sortBy(sortKey); });
    m_headerCells.append(cell);
    return cell;
}

QWidget *BrowserScreen::buildDesktopTableHeader()
{
    using namespace FileTableLayout;
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("tableHeader"));
    m_header->setAttribute(Qt::WA_StyledBackground);
    m_header->setFixedHeight(36);
    auto *layout = new QHBoxLayout(m_header);
    layout->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    layout->setSpacing(0);
    layout->addWidget(headerCell(QStringLiteral("NAMN"), 0, false, QStringLiteral("name")), 1);
    layout->addSpacing(8);
    layout->addWidget(
        headerCell(QStringLiteral("STORLEK"), kSizeWidth, true, QStringLiteral("size")));
    layout->addWidget(
        headerCell(QStringLiteral("ÄNDRAD"), kTimeWidth, true, QStringLiteral("mtime")));
    layout->addWidget(headerCell(QString(), kActionWidth, false, QString()));
    return m_header;
}

QWidget *BrowserScreen::buildDropOverlay()
{
    auto *overlay = new DropOverlay(this);
    overlay->setObjectName(QStringLiteral("dropOverlay"));
    auto *outer = new QVBoxLayout(overlay);
    auto *card = new OverlayCard(overlay);
    card->setObjectName(QStringLiteral("dropCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(48, 36, 48, 36);
    layout->setSpacing(10);
    m_overlayIcon = new QLabel(card);
    m_overlayIcon->setAlignment(Qt::AlignCenter);
    m_overlayTitle = new QLabel(QStringLiteral("Släpp filer här för att ladda upp"), card);
    m_overlayTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_overlayTitle->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::Bold);
    m_overlayTitle->setFont(titleFont);
    m_overlayText = new QLabel(card);
    m_overlayText->setObjectName(QStringLiteral("dropOverlayText"));
    m_overlayText->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_overlayIcon);
    layout->addWidget(m_overlayTitle);
    layout->addWidget(m_overlayText);
    outer->addWidget(card, 0, Qt::AlignCenter);
    return overlay;
}

// Look and language

void BrowserScreen::refreshLook()
{
    const ThemeColors &colors = Theme::colors();
    // The toolbar and the table sit on the card colour, the header on the page background.
    m_toolbar->setStyleSheet(
        QStringLiteral("#browserToolbar { background-color: %1; }").arg(css(colors.card)));
    m_pathScroll->setStyleSheet(
        QStringLiteral("#pathScroll, #pathBar { background: transparent; }"));
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit { border-radius: 20px; padding: 4px 12px; }"));
    m_header->setStyleSheet(
        QStringLiteral("#tableHeader { background-color: %1; }").arg(css(colors.pageBackground)));
    m_table->setStyleSheet(
        QStringLiteral("#fileTable { background-color: %1; border: none; }").arg(css(colors.card)));
    m_body->setStyleSheet(
        QStringLiteral("#browserBody { background-color: %1; }").arg(css(colors.card)));
    for (QFrame *line : findChildren<QFrame *>(QStringLiteral("browserSeparator"))) {
        line->setStyleSheet(
            QStringLiteral("background-color: %1; border: none;").arg(css(colors.outline)));
    }
    for (QPushButton *cell : std::as_const(m_headerCells)) {
        if (auto *label = cell->findChild<QLabel *>(QStringLiteral("headerTitle")))
            label->setStyleSheet(QStringLiteral("color: %1;").arg(css(colors.onSurfaceVariant)));
    }
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(css(colors.onSurface)));
    m_emptyLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(css(withAlpha(colors.onSurface, 0.5))));

    if (auto *searchIcon = m_search->findChild<QAction *>(QStringLiteral("searchIcon")))
        searchIcon->setIcon(Icons::icon(QStringLiteral("search"), colors.onSurfaceVariant, 18));
    m_refresh->setIcon(Icons::icon(QStringLiteral("refresh"), colors.onSurface, 20));
    if (m_newFile) {
        m_newFile->setIcon(Icons::icon(QStringLiteral("note_add"), colors.onSurface, 20));
        m_newFolder->setIcon(
            Icons::icon(QStringLiteral("create_new_folder"), colors.onSurface, 20));
        m_upload->setIcon(Icons::icon(QStringLiteral("upload_file"), colors.onSurface, 20));
    }
    m_overlayIcon->setPixmap(Icons::pixmap(QStringLiteral("cloud_upload"), colors.primary, 44));
    m_overlayTitle->setStyleSheet(QStringLiteral("color: %1;").arg(css(colors.onSurface)));
    m_overlayText->setStyleSheet(QStringLiteral("color: %1;").arg(css(colors.onSurfaceVariant)));
    refreshHeader();
    refreshPathBar();
    m_table->viewport()->update();
}

void BrowserScreen::retranslate()
{
    m_search->setPlaceholderText(S::text(QStringLiteral("search_hint")));
    m_search->setAccessibleName(S::text(QStringLiteral("search_hint")));
    const auto setTip = [](QToolButton *button, const QString &text) {
        if (!button)
            return;
        button->setToolTip(text);
        button->setAccessibleName(text);
    };
    setTip(m_refresh, S::text(QStringLiteral("refresh")));
    setTip(m_newFile, S::text(QStringLiteral("new_file_title")));
    setTip(m_newFolder, S::text(QStringLiteral("new_folder_title")));
    m_tryAgain->setText(S::text(QStringLiteral("try_again")));
    m_tryAgain->setAccessibleName(m_tryAgain->text());
    refreshPathBar();
    refreshBody();
}

void BrowserScreen::refreshHeader()
{
    const ThemeColors &colors = Theme::colors();
    for (QPushButton *cell : std::as_const(m_headerCells)) {
        auto *arrow = cell->findChild<QLabel *>(QStringLiteral("sortArrow"));
        const bool active = cell->property("sortKey").toString() == m_sortKey;
        if (!arrow)
            continue;
        arrow->setPixmap(active ? Icons::pixmap(m_sortAscending ? QStringLiteral("arrow_upward")
                                                                : QStringLiteral("arrow_downward"),
                             colors.primary, 12)
                                : QPixmap());
        arrow->setVisible(active);
    }
}

void BrowserScreen::refreshPathBar()
{
    while (QLayoutItem *item = m_pathLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide(); // may be the button being clicked: deleted once its signal is done
            widget->deleteLater();
        }
        delete item;
    }
    const ThemeColors &colors = Theme::colors();
    for (const Breadcrumb &crumb : breadcrumbs()) {
        if (crumb.chevronBefore) {
            auto *chevron = new QLabel(m_pathBar);
            chevron->setPixmap(
                Icons::pixmap(QStringLiteral("chevron_right"), colors.onSurfaceVariant, 16));
            m_pathLayout->addWidget(chevron);
            chevron->show(); // now, not on the layout's next turn: the bar is read at once
        }
        if (crumb.clickable) {
            auto *button = new QPushButton(crumb.label, m_pathBar);
            button->setObjectName(QStringLiteral("crumb"));
            button->setFlat(true);
            button->setAccessibleName(crumb.label);
            button->setCursor(Qt::PointingHandCursor);
            button->setProperty("path", crumb.path);
            const QString path = crumb.path;
            connect(button, &QPushButton::clicked, this, [this, path] { navigateToFolder(path); });
            m_pathLayout->addWidget(button);
            button->show();
        } else {
            auto *label = new QLabel(crumb.label, m_pathBar);
            label->setObjectName(QStringLiteral("crumbCurrent"));
            QFont font = label->font();
            font.setWeight(QFont::DemiBold);
            label->setFont(font);
            label->setStyleSheet(
                QStringLiteral("color: %1; padding: 0px 6px;").arg(css(colors.onSurface)));
            m_pathLayout->addWidget(label);
            label->show();
        }
    }
    m_pathLayout->addStretch(1);
    followInTabOrder(m_pathScroll, m_pathBar); // the crumbs read before the search field
}

void BrowserScreen::refreshOverlayText()
{
    m_overlayText->setText(QStringLiteral("Filerna sparas i ")
        + (m_currentPath.isEmpty() ? QStringLiteral("rotmappen") : m_currentPath));
}

void BrowserScreen::refreshTable()
{
    m_model->setEntries(m_entries, groupNames());
    m_model->setUpRow(canGoUp());
    refreshPathBar();
    refreshBody();
}

void BrowserScreen::refreshBody()
{
    if (m_loading) {
        m_body->setCurrentWidget(m_progressPage);
    } else if (m_error) {
        m_errorLabel->setText(*m_error);
        m_body->setCurrentWidget(m_errorPage);
    } else if (m_model->list().shownCount() > 0) {
        m_body->setCurrentWidget(m_tablePage);
    } else {
        m_emptyLabel->setText(m_query.isEmpty()
                ? S::text(QStringLiteral("empty_folder"))
                : S::text(QStringLiteral("no_matches"), { { QStringLiteral("query"), m_query } }));
        m_body->setCurrentWidget(m_emptyPage);
    }
}

// Start and load

void BrowserScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    startDetached(
        AppState::setLastView(QStringLiteral("files")), QStringLiteral("storing the last view"));
    startLoad();
    // Once the first frame is drawn, the background sync may start by itself (once a process).
    QTimer::singleShot(0, this, [] {
        startDetached(AppState::checkAndRunAutoSync(),
            QStringLiteral("checking the automatic start of synchronisation"));
    });
}

void BrowserScreen::startLoad()
{
    startDetached(load(), QStringLiteral("loading a folder"));
}

void BrowserScreen::setLoading(bool loading)
{
    m_loading = loading;
    refreshBody();
}

QCoro::Task<> BrowserScreen::load()
{
    const Guard guard(this, m_loadGeneration);
    const QString path = m_currentPath;
    const std::shared_ptr<CorvaneApi> api = AppState::api;
    m_error.reset();
    setLoading(true);
    if (!api) {
        m_error = kLoadFailed;
        setLoading(false);
        co_return;
    }

    try {
        const QJsonArray groups = co_await api->getGroups();
        if (!guard.stale())
            showGroups(groups);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Kunde inte hämta grupper: ") + describeError(error);
    }
    if (guard.closed())
        co_return; // the listing would go nowhere

    QList<FileEntry> entries;
    std::optional<QString> error;
    try {
        entries = co_await api->browse(path);
    } catch (const ApiException &e) {
        error = e.message;
    } catch (const std::exception &) {
        error = kLoadFailed;
    }
    if (guard.stale())
        co_return; // closed meanwhile, or a newer load owns the table
    if (error)
        m_error = error;
    else
        m_entries = std::move(entries);
    m_loading = false;
    refreshTable();
    emit loadFinished();
}

void BrowserScreen::showGroups(const QJsonArray &groups)
{
    m_groups = groups;
    for (const QJsonValue &value : groups) {
        const QJsonObject group = value.toObject();
        const QJsonValue id = group.value(QStringLiteral("id"));
        const QJsonValue name = group.value(QStringLiteral("name"));
        if (id.isString() && name.isString())
            groupNames().insert(id.toString(), name.toString());
    }
    m_sidebar->setGroups(m_groups);
}

// Navigation

void BrowserScreen::navigateToFolder(const QString &path)
{
    if (path == m_currentPath)
        return;
    m_currentPath = path;
    m_error.reset();
    m_loading = true;
    m_query.clear();
    {
        const QSignalBlocker blocker(m_search);
        m_search->clear();
    }
    m_model->setQuery(QString());
    m_sidebar->setCurrentPath(path);
    refreshPathBar();
    refreshOverlayText();
    refreshBody();
    startLoad();
}

bool BrowserScreen::canGoUp() const
{
    return BrowserListing::canGoUp(m_currentPath, AppState::role, AppState::username);
}

QList<Breadcrumb> BrowserScreen::breadcrumbs() const
{
    return BrowserListing::breadcrumbs(m_currentPath, AppState::username, groupNames());
}

QList<FileEntry> BrowserScreen::filtered() const
{
    return m_model->list().shown();
}

FileEntry BrowserScreen::mapGroupEntry(const FileEntry &entry)
{
    return BrowserListing::mapGroupEntry(entry, groupNames());
}

void BrowserScreen::openEntry(const FileEntry &entry)
{
    if (entry.isDir) {
        navigateToFolder(entry.rel);
        return;
    }
    startDetached(openFileViewer(entry), QStringLiteral("opening a file"));
}

QCoro::Task<> BrowserScreen::openFileViewer(FileEntry entry)
{
    const Guard guard(this);
    co_await Routes::pushAndWait(Route::fileView(entry));
    if (guard.stale())
        co_return;
    co_await load(); // changes made in the viewer show
}

void BrowserScreen::goUp()
{
    Routes::replace(Route::browser(parentPath(m_currentPath)));
}

void BrowserScreen::showError(const QString &text)
{
    CorvaneApp::showMessage(text, true);
}

void BrowserScreen::showSnack(const QString &text)
{
    CorvaneApp::showMessage(text, false);
}

void BrowserScreen::setQuery(const QString &query)
{
    m_query = query;
    if (m_search->text() != query) {
        const QSignalBlocker blocker(m_search);
        m_search->setText(query);
    }
    m_model->setQuery(query);
    if (!m_loading && !m_error)
        refreshBody();
}

void BrowserScreen::sortBy(const QString &key)
{
    if (key == m_sortKey) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortKey = key;
        m_sortAscending = true;
    }
    m_model->setSort(m_sortKey, m_sortAscending);
    refreshHeader();
    refreshBody();
}

// File operations

namespace {

QCoro::Task<> discardAnswer(QCoro::Task<QJsonObject> request)
{
    co_await std::move(request);
}

// What a failed change says to the user: the server's refusal as it stands, otherwise what
// kept the request from being answered.
QString failureText(const std::exception &error)
{
    return actionFailureText(error,
        S::pick(QStringLiteral("Åtgärden misslyckades: "), QStringLiteral("The action failed: ")));
}

} // namespace

// Awaits one change on the server. Any failure shows its text in a red bar (while the screen
// is shown) and answers false: a refusal by the server, and also a failure below HTTP, which
// would otherwise end the operation without a word.
QCoro::Task<bool> BrowserScreen::sendChange(QCoro::Task<> change)
{
    const Guard guard(this);
    try {
        co_await std::move(change);
    } catch (const std::exception &error) {
        if (!guard.stale())
            showError(failureText(error));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> BrowserScreen::createDirDialog()
{
    const Guard guard(this);
    const auto api = AppState::api;
    NameDialogOptions options;
    options.title = S::text(QStringLiteral("new_folder_title"));
    options.label = S::text(QStringLiteral("folder_name_label"));
    options.confirmText = S::text(QStringLiteral("create"));
    const auto name = co_await NameDialog::ask(options);
    if (guard.stale() || !api || !name || name->trimmed().isEmpty())
        co_return;
    const bool changed = co_await sendChange(api->createDir(m_currentPath, name->trimmed()));
    if (changed && !guard.stale())
        startLoad();
}

QCoro::Task<> BrowserScreen::createFileDialog()
{
    const Guard guard(this);
    const auto api = AppState::api;
    NameDialogOptions options;
    options.title = S::text(QStringLiteral("new_file_title"));
    options.label = S::text(QStringLiteral("file_name_label"));
    options.hint = QStringLiteral("document.md");
    options.confirmText = S::text(QStringLiteral("create"));
    const auto name = co_await NameDialog::ask(options);
    if (guard.stale() || !api || !name || name->trimmed().isEmpty())
        co_return;
    const bool changed = co_await sendChange(api->createFile(m_currentPath, name->trimmed()));
    if (changed && !guard.stale())
        startLoad();
}

QCoro::Task<> BrowserScreen::renameDialog(FileEntry entry)
{
    const Guard guard(this);
    const auto api = AppState::api;
    NameDialogOptions options;
    options.title
        = S::text(QStringLiteral("rename_title"), { { QStringLiteral("name"), entry.name } });
    options.initialText = entry.name;
    options.confirmText = S::text(QStringLiteral("rename"));
    const auto name = co_await NameDialog::ask(options);
    if (guard.stale() || !api || !name)
        co_return;
    const QString newName = name->trimmed();
    if (newName.isEmpty() || newName == entry.name)
        co_return;
    const bool changed = co_await sendChange(api->renameItem(entry.rel, newName));
    if (changed && !guard.stale())
        startLoad();
}

QCoro::Task<bool> BrowserScreen::confirmDialog(QString title, QString body)
{
    co_return co_await ConfirmDialog::ask(title, body);
}

QCoro::Task<> BrowserScreen::deleteItem(FileEntry entry)
{
    const Guard guard(this);
    const auto api = AppState::api;
    const QString title = S::text(
        QStringLiteral("confirm_delete_single"), { { QStringLiteral("name"), entry.name } });
    const bool confirmed = co_await confirmDialog(title, S::text(QStringLiteral("cannot_undo")));
    if (guard.stale() || !api || !confirmed)
        co_return;
    const bool changed = co_await sendChange(api->deleteItem(entry.rel));
    if (changed && !guard.stale())
        startLoad();
}

QCoro::Task<> BrowserScreen::dropOnFolder(FileEntry dropped, FileEntry target)
{
    const Guard guard(this);
    const auto api = AppState::api;
    if (!api)
        co_return;
    const QStringList sources { dropped.rel };
    const bool moved = co_await sendChange(discardAnswer(api->moveItems(sources, target.rel)));
    if (!moved || guard.stale())
        co_return;
    startLoad();
    // Fixed Swedish, whatever the language.
    showSnack(QStringLiteral("Flyttade \"") + dropped.name + QStringLiteral("\" till \"")
        + target.name + QStringLiteral("\""));
}

QCoro::Task<> BrowserScreen::uploadFiles()
{
    const Guard guard(this);
    auto *picker = new QFileDialog(dialogParent(), QStringLiteral("Ladda upp fil"));
    picker->setObjectName(QStringLiteral("uploadPicker"));
    picker->setFileMode(QFileDialog::ExistingFiles);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    QPointer<QFileDialog> chosen(picker);
    const int result = co_await runDialog(picker, Dismiss::OnlyByButtons);
    if (guard.stale() || result != QDialog::Accepted || !chosen)
        co_return;
    co_await uploadEach(chosen->selectedFiles(), UploadSource::Picker);
}

QCoro::Task<> BrowserScreen::uploadDroppedFiles(QStringList paths)
{
    if (paths.isEmpty() || AppState::isReadOnly())
        co_return;
    co_await uploadEach(paths, UploadSource::Drop);
}

// Uploads the files one after another into the folder shown now, with a progress strip whose
// "Cancel" stops the running upload and the rest of the batch. Every failure shows a red bar
// with the file's name and goes on with the next file; dropped paths that are no regular file
// (folders, vanished files) are skipped silently. A reload and a summary follow any success;
// after a cancel, the listing reloads and a plain message counts what was uploaded before it.
QCoro::Task<> BrowserScreen::uploadEach(QStringList paths, UploadSource source)
{
    const Guard guard(this);
    const auto api = AppState::api;
    if (!api)
        co_return;
    const QString destination = m_currentPath;
    QList<QFileInfo> files;
    qint64 totalBytes = 0;
    for (const QString &path : std::as_const(paths)) {
        const QFileInfo info(path);
        if (source == UploadSource::Drop && !info.isFile())
            continue;
        files.append(info);
        totalBytes += info.size();
    }
    if (files.isEmpty())
        co_return;

    // The strip goes with the screen; the uploads themselves run on when the screen closes.
    const QPointer<TransferProgress> progress = addUploadProgress(int(files.size()), totalBytes);
    const CancelToken cancel = progress->cancelToken();
    int uploaded = 0;
    bool cancelled = false;
    for (const QFileInfo &info : std::as_const(files)) {
        const QString name = info.fileName();
        if (progress)
            progress->startFile(name, info.size());
        // Named, not built inside the co_await: g++ 12 frees a conditional's temporary there
        // while the call still holds it (a use after free under the sanitizers).
        ProgressCallback onProgress;
        if (progress)
            onProgress = progress->fileProgressCallback();
        try {
            co_await api->uploadFile(destination, info.filePath(), name, onProgress, cancel);
            ++uploaded;
        } catch (const TransferCancelled &) {
            cancelled = true;
        } catch (const std::exception &error) {
            if (source == UploadSource::Drop && !dynamic_cast<const ApiException *>(&error))
                qDebug().noquote()
                    << QStringLiteral("Error uploading dropped file: ") + describeError(error);
            if (!guard.stale())
                showError(name + QStringLiteral(": ") + failureText(error));
        }
        if (cancelled)
            break;
        if (progress)
            progress->finishFile();
    }
    if (progress)
        progress->dismiss();
    if (guard.stale() || (uploaded == 0 && !cancelled))
        co_return;
    startLoad();
    if (cancelled)
        showSnack(S::pick(QStringLiteral("Uppladdningen avbröts. %1 fil(er) hann laddas upp."),
            QStringLiteral("Upload cancelled. %1 file(s) were uploaded before that."))
                      .arg(uploaded));
    else
        showSnack(S::text(QStringLiteral("files_uploaded"),
            { { QStringLiteral("count"), QString::number(uploaded) } }));
}

TransferProgress *BrowserScreen::addUploadProgress(int files, qint64 totalBytes)
{
    auto *progress = new TransferProgress(TransferProgress::Direction::Upload, this);
    progress->setBatch(files, totalBytes);
    m_transfers->addWidget(progress);
    return progress;
}

// Groups

QCoro::Task<> BrowserScreen::createGroupDialog()
{
    const Guard guard(this);
    const auto api = AppState::api;
    const auto draft = co_await CreateGroupDialog::ask();
    if (guard.stale() || !api || !draft || draft->name.trimmed().isEmpty())
        co_return;
    const bool created = co_await sendChange(
        api->createGroup(draft->name.trimmed(), draft->description.trimmed()));
    if (!created || guard.stale())
        co_return;
    showSnack(
        S::text(QStringLiteral("group_created"), { { QStringLiteral("name"), draft->name } }));
    startLoad(); // the sidebar lists the new group
}

void BrowserScreen::manageMembers(const QString &groupId, const QString &groupName)
{
    startDetached(runMembersDialog(groupId, groupName), QStringLiteral("managing members"));
}

QCoro::Task<> BrowserScreen::runMembersDialog(QString groupId, QString groupName)
{
    const Guard guard(this);
    co_await ManageMembersDialog::showFor(groupId, groupName);
    if (!guard.stale())
        co_await load();
}

// Files dragged from the desktop

bool BrowserScreen::acceptsDesktopDrag(const QMimeData *mime) const
{
    return mime && mime->hasUrls() && !mime->hasFormat(QString::fromLatin1(kEntryMimeType))
        && !AppState::isReadOnly();
}

void BrowserScreen::setDragOver(bool over)
{
    if (over == m_isDragOver)
        return;
    m_isDragOver = over;
    if (over) {
        refreshOverlayText();
        m_overlay->setGeometry(rect());
        m_overlay->raise();
        m_overlay->show();
    } else {
        m_overlay->hide();
    }
}

void BrowserScreen::dragEnterEvent(QDragEnterEvent *event)
{
    if (!acceptsDesktopDrag(event->mimeData())) {
        event->ignore(); // read-only users get no overlay
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setDragOver(true);
}

void BrowserScreen::dragMoveEvent(QDragMoveEvent *event)
{
    if (!acceptsDesktopDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void BrowserScreen::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDragOver(false);
    event->accept();
}

void BrowserScreen::dropEvent(QDropEvent *event)
{
    setDragOver(false);
    if (!acceptsDesktopDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            paths.append(path);
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    startDetached(uploadDroppedFiles(paths), QStringLiteral("uploading dropped files"));
}

// The header's columns stand where the rows draw theirs: the rows lose the width of the list's
// scroll bar while it shows, so the header does too.
void BrowserScreen::alignHeaderWithRows()
{
    const QScrollBar *bar = m_table->verticalScrollBar();
    const int barWidth = bar->isVisible() ? bar->width() : 0;
    m_header->layout()->setContentsMargins(
        FileTableLayout::kSidePadding, 0, FileTableLayout::kSidePadding + barWidth, 0);
}

bool BrowserScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (m_table && watched == m_table->verticalScrollBar()) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Resize)
            alignHeaderWithRows();
    }
    // The table's viewport takes drops of its own rows; files from the desktop that arrive there
    // are the screen's, whatever the toolkit's propagation does.
    if (m_table && watched == m_table->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            if (!drop->mimeData()->hasUrls()
                || drop->mimeData()->hasFormat(QString::fromLatin1(kEntryMimeType)))
                break;
            if (event->type() == QEvent::DragEnter)
                dragEnterEvent(static_cast<QDragEnterEvent *>(event));
            else if (event->type() == QEvent::DragMove)
                dragMoveEvent(static_cast<QDragMoveEvent *>(event));
            else
                dropEvent(drop);
            return true;
        }
        case QEvent::DragLeave:
            setDragOver(false);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BrowserScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
}
