/*
 * Shows one server folder and keeps the table, path bar, sidebar and overlay in step with
 * m_currentPath. User actions arrive as signals and start coroutines through startDetached; file
 * and group changes that succeed end in load, which fetches the groups, then the listing, and
 * brings both to the model and the body through refreshTable. After a wait, a Guard tells whether
 * the screen closed or, in load, whether a newer load took over, so it is asked before members are
 * touched. refreshBody picks the visible page from m_loading, m_error and the model's row count,
 * which must be set before it runs.
 */
#include "screens/browser_screen.h"

#include "api/api_errors.h"
#include "app/corvane_app.h"
#include "app/routes.h"
#include "app/startup_trace.h"
#include "app/theme.h"
#include "screens/browser_desktop_drop.h"
#include "screens/browser_drop_overlay.h"
#include "screens/browser_file_operations.h"
#include "screens/browser_table_header.h"
#include "screens/browser_toolbar.h"
#include "session/app_state.h"
#include "session/async.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/desktop_file_row.h"
#include "widgets/group_dialogs.h"
#include "widgets/load_state_stack.h"
#include "widgets/question_dialog.h"
#include "widgets/sidebar.h"
#include "widgets/transfer_progress.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace BrowserListing;

namespace {

// Shown when there is no client or when the listing fails with something other than an
// ApiException, which brings its own message.
const QString kLoadFailed = QStringLiteral("Kunde inte ladda mappen");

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
    m_sidebar->setCurrentPath(m_currentPath);
    connect(m_sidebar, &Sidebar::manageMembersRequested, this, &BrowserScreen::manageMembers);
    connect(m_sidebar, &Sidebar::createGroupRequested, this,
        [this] { startDetached(createGroupDialog(), QStringLiteral("creating a group")); });
    row->addWidget(m_sidebar);
    row->addWidget(separator(this, Qt::Vertical));
    row->addWidget(buildDesktopLayout(), 1);

    // Added to no layout, so that it can lie over the other widgets; setDragOver and resizeEvent
    // give it its size.
    m_overlay = new BrowserDropOverlay(this);
    m_overlay->hide();
    m_desktopDrop = new BrowserDesktopDrop(this);
    m_desktopDrop->watch(m_table->viewport());
    connect(m_desktopDrop, &BrowserDesktopDrop::dragOverChanged, this, &BrowserScreen::setDragOver);
    connect(m_desktopDrop, &BrowserDesktopDrop::filesDropped, this, [this](const QStringList &paths) {
        startDetached(uploadDroppedFiles(paths), QStringLiteral("uploading dropped files"));
    });

    connect(
        AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, [this] { refreshLook(); });
    connect(AppState::languageNotifier, &StringNotifier::changed, this, [this] { retranslate(); });
    // These three calls touch the toolbar, table, body and overlay, so they come after all of
    // those are built. m_loading starts as true, so the progress page shows until the first load
    // ends.
    retranslate();
    refreshLook();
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
    // Takes no height while empty; addUploadProgress appends a strip for each upload batch.
    m_transfers = new QVBoxLayout;
    m_transfers->setSpacing(0);
    layout->addLayout(m_transfers);
    return column;
}

QWidget *BrowserScreen::buildToolbar()
{
    m_toolbar = new BrowserToolbar(AppState::isReadOnly(), this);
    connect(m_toolbar->pathBar(), &BrowserPathBar::folderChosen, this,
        &BrowserScreen::navigateToFolder);
    connect(m_toolbar, &BrowserToolbar::queryChanged, this, &BrowserScreen::setQuery);
    connect(m_toolbar, &BrowserToolbar::refreshRequested, this, [this] { startLoad(); });
    connect(m_toolbar, &BrowserToolbar::newFileRequested, this,
        [this] { startDetached(createFileDialog(), QStringLiteral("creating a file")); });
    connect(m_toolbar, &BrowserToolbar::newFolderRequested, this,
        [this] { startDetached(createDirDialog(), QStringLiteral("creating a folder")); });
    connect(m_toolbar, &BrowserToolbar::uploadRequested, this,
        [this] { startDetached(uploadFiles(), QStringLiteral("uploading files")); });
    return m_toolbar;
}

QPushButton *BrowserScreen::tryAgainButton() const
{
    return m_body->tryAgainButton();
}

QLabel *BrowserScreen::errorLabel() const
{
    return m_body->errorLabel();
}

QWidget *BrowserScreen::buildContent()
{
    m_body = new LoadStateStack(this);
    m_body->setObjectName(QStringLiteral("browserBody"));
    connect(m_body->tryAgainButton(), &QPushButton::clicked, this, [this] { startLoad(); });
    buildTablePage();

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

void BrowserScreen::buildTablePage()
{
    m_tablePage = m_body->contentPage();
    // The cast is unchecked: it relies on LoadStateStack giving its content page a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(m_tablePage->layout());
    m_header = new BrowserTableHeader(m_tablePage);
    m_header->showSort(m_sortKey, m_sortAscending);
    connect(m_header, &BrowserTableHeader::sortRequested, this, &BrowserScreen::sortBy);
    layout->addWidget(m_header);
    layout->addWidget(separator(m_tablePage));
    m_table = new FileTableView(m_model, m_tablePage);
    StartupTrace::markFirstPaint(m_table->viewport(), QStringLiteral("file table"));
    m_header->followRowsOf(m_table);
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
    layout->addWidget(m_table, 1);
}

// Look and language

void BrowserScreen::refreshLook()
{
    // The colours are written into style sheets as text and don't follow the theme by themselves,
    // so this runs again at each theme change.
    const ThemeColors &colors = Theme::colors();
    // The toolbar and the table sit on the card colour, the header on the page background.
    m_toolbar->refreshLook();
    m_header->refreshLook();
    // The id selector keeps the rule to the table itself; a bare declaration would also reach its
    // child widgets.
    m_table->setStyleSheet(
        QStringLiteral("#fileTable { background-color: %1; border: none; }").arg(Theme::css(colors.card)));
    m_body->setStyleSheet(
        QStringLiteral("#browserBody { background-color: %1; }").arg(Theme::css(colors.card)));
    for (QFrame *line : findChildren<QFrame *>(QStringLiteral("browserSeparator"))) {
        line->setStyleSheet(
            QStringLiteral("background-color: %1; border: none;").arg(Theme::css(colors.outline)));
    }
    m_body->errorLabel()->setStyleSheet(
        QStringLiteral("color: %1;").arg(Theme::css(colors.onSurface)));
    m_emptyLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(Theme::css(Theme::withAlpha(colors.onSurface, 0.5))));
    m_overlay->refreshLook();
    refreshPathBar();
    m_table->viewport()->update();
}

void BrowserScreen::retranslate()
{
    m_toolbar->retranslate();
    refreshPathBar();
    refreshBody();
}

void BrowserScreen::refreshPathBar()
{
    m_toolbar->pathBar()->showCrumbs(breadcrumbs());
}

void BrowserScreen::refreshTable()
{
    // The names go in along with the entries, so showGroups has to run first for new group names
    // to appear in the rows.
    m_model->setEntries(m_entries, groupNames());
    m_model->setUpRow(canGoUp());
    refreshPathBar();
    refreshBody();
}

void BrowserScreen::refreshBody()
{
    // Loading wins over an error, and an error over rows, so rows kept from an earlier listing
    // stay hidden behind either. With no rows, the text tells an empty folder from a search
    // without matches.
    if (m_loading) {
        m_body->setCurrentWidget(m_body->progressPage());
    } else if (m_error) {
        m_body->errorLabel()->setText(*m_error);
        m_body->setCurrentWidget(m_body->errorPage());
    } else if (m_model->list().shownCount() > 0) {
        m_body->setCurrentWidget(m_body->contentPage());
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
    // Only the first showing loads; hiding the screen and showing it again keeps the listing as it
    // is.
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

// Several loads can run at once. Each takes a new generation, so an older one finds itself stale
// after its wait and leaves the table alone. For example, moving from folder A to B while A still
// loads gives two listings, and A's is dropped even if it arrives last.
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

    // The groups give the sidebar its list and the rows their readable names, but the listing
    // doesn't depend on them, so a failure is only logged.
    try {
        const QJsonArray groups = co_await api->getGroups();
        if (!guard.stale())
            showGroups(groups);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Kunde inte hämta grupper: ") + describeError(error);
    }
    // A superseded load still passes here, because only closing is tested; the check after the
    // listing stops it.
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
    // On an error m_entries keeps the previous listing, which the error page covers.
    if (error)
        m_error = error;
    else
        m_entries = std::move(entries);
    // Set directly instead of through setLoading, which would choose the page before the model has
    // its new rows; refreshTable ends in refreshBody anyway.
    m_loading = false;
    refreshTable();
    emit loadFinished();
}

// The sidebar gets the array as it came, while the shared names take only groups whose id and name
// are both strings. insert overwrites, so a renamed group is updated, and one that has vanished
// keeps its last name.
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
    // Choosing the folder already shown neither reloads it nor clears the search.
    if (path == m_currentPath)
        return;
    m_currentPath = path;
    m_error.reset();
    // Set before refreshBody, so the progress page covers the old folder's rows, which stay in the
    // model until the new listing arrives.
    m_loading = true;
    // A search belongs to one folder: the member, the field and the model are cleared together, so
    // that none carries the old text into the new listing.
    m_query.clear();
    m_toolbar->showQuery(QString());
    m_model->setQuery(QString());
    m_sidebar->setCurrentPath(path);
    refreshPathBar();
    // Keeps the card right if the folder changes while a drag is held over the screen.
    m_overlay->setFolder(path);
    refreshBody();
    startLoad();
}

bool BrowserScreen::canGoUp() const
{
    // Qualified because this member hides the free function of the same name.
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

// Waits until the viewer is closed, then lists the folder again. The entry is taken by value
// because the coroutine outlives the call that started it.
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

// The query is stored and passed on even while loading or after an error, but the body is left
// alone then: a running load picks the page when it ends, and an error stays visible.
void BrowserScreen::setQuery(const QString &query)
{
    m_query = query;
    m_toolbar->showQuery(query);
    m_model->setQuery(query);
    if (!m_loading && !m_error)
        refreshBody();
}

// From the starting state, name ascending, choosing name again gives descending, and choosing
// another key gives that key ascending. The model and the header get the same pair, so rows and
// header agree.
void BrowserScreen::sortBy(const QString &key)
{
    if (key == m_sortKey) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortKey = key;
        m_sortAscending = true;
    }
    m_model->setSort(m_sortKey, m_sortAscending);
    m_header->showSort(m_sortKey, m_sortAscending);
    refreshBody();
}

// File operations

void BrowserScreen::reloadIf(bool changed)
{
    // Lists the folder that is current now, which may differ from the one the change was made in.
    if (changed)
        startLoad();
}

// The path is copied into the call, so the new folder is created where the dialog was opened, even
// if the user has moved on before confirming.
QCoro::Task<> BrowserScreen::createDirDialog()
{
    const Guard guard(this);
    const bool changed = co_await BrowserFileOperations::createFolder(this, m_currentPath);
    if (!guard.stale())
        reloadIf(changed);
}

QCoro::Task<> BrowserScreen::createFileDialog()
{
    const Guard guard(this);
    const bool changed = co_await BrowserFileOperations::createFile(this, m_currentPath);
    if (!guard.stale())
        reloadIf(changed);
}

QCoro::Task<> BrowserScreen::renameDialog(FileEntry entry)
{
    const Guard guard(this);
    const bool changed = co_await BrowserFileOperations::rename(this, entry);
    if (!guard.stale())
        reloadIf(changed);
}

QCoro::Task<bool> BrowserScreen::confirmDialog(QString title, QString body)
{
    co_return co_await ConfirmDialog::ask(title, body);
}

QCoro::Task<> BrowserScreen::deleteItem(FileEntry entry)
{
    const Guard guard(this);
    const bool changed = co_await BrowserFileOperations::remove(this, entry);
    if (!guard.stale())
        reloadIf(changed);
}

QCoro::Task<> BrowserScreen::dropOnFolder(FileEntry dropped, FileEntry target)
{
    const Guard guard(this);
    const bool moved = co_await BrowserFileOperations::moveInto(this, dropped, target);
    if (!guard.stale())
        reloadIf(moved);
}

QCoro::Task<> BrowserScreen::uploadFiles()
{
    const Guard guard(this);
    const QStringList picked = co_await BrowserUpload::pickFiles();
    if (guard.stale() || picked.isEmpty())
        co_return;
    co_await uploadEach(picked, BrowserUpload::Source::Picker);
}

QCoro::Task<> BrowserScreen::uploadDroppedFiles(QStringList paths)
{
    // Tested here because a drop doesn't pass through the toolbar, which is given the same flag
    // when it is built.
    if (paths.isEmpty() || AppState::isReadOnly())
        co_return;
    co_await uploadEach(paths, BrowserUpload::Source::Drop);
}

// Uploads the files into the folder shown now. A reload and a summary follow any success;
// after a cancel, the listing reloads and a plain message counts what was uploaded before it.
QCoro::Task<> BrowserScreen::uploadEach(QStringList paths, BrowserUpload::Source source)
{
    const Guard guard(this);
    const auto api = AppState::api;
    if (!api)
        co_return;
    const QList<QFileInfo> files = BrowserUpload::filesToUpload(paths, source);
    if (files.isEmpty())
        co_return;
    // m_currentPath is read at this point, after a picker has closed, so the files go to the
    // folder shown then and not to the one shown when the button was pressed.
    const BrowserUpload::Outcome outcome = co_await BrowserUpload::send(
        this, api, m_currentPath, files, source, addUploadProgress(files));
    if (guard.stale() || !outcome.changedFolder())
        co_return;
    startLoad();
    showSnack(outcome.summary());
}

// The strip goes with the screen; the uploads themselves run on when the screen closes.
TransferProgress *BrowserScreen::addUploadProgress(const QList<QFileInfo> &files)
{
    // 64 bits, because a batch can exceed the 2 GiB an int holds. Files of 1000 and 2500 bytes
    // give a batch of 2 files and 3500 bytes.
    qint64 totalBytes = 0;
    for (const QFileInfo &file : files)
        totalBytes += file.size();
    auto *progress = new TransferProgress(TransferProgress::Direction::Upload, this);
    progress->setBatch(int(files.size()), totalBytes);
    m_transfers->addWidget(progress);
    return progress;
}

// Groups

QCoro::Task<> BrowserScreen::createGroupDialog()
{
    const Guard guard(this);
    const auto api = AppState::api;
    const auto draft = co_await CreateGroupDialog::ask();
    // A blank name ends here without a message, just like a dismissed dialog.
    if (guard.stale() || !api || !draft || draft->name.trimmed().isEmpty())
        co_return;
    const bool created = co_await BrowserFileOperations::sendChange(this,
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

// Takes copies, since the caller's references may be gone by the time the dialog closes. The
// reload follows whether or not any member was changed.
QCoro::Task<> BrowserScreen::runMembersDialog(QString groupId, QString groupName)
{
    const Guard guard(this);
    co_await ManageMembersDialog::showFor(groupId, groupName);
    if (!guard.stale())
        co_await load();
}

// Files dragged from the desktop

bool BrowserScreen::isDragOver() const
{
    return m_desktopDrop->isDragOver();
}

void BrowserScreen::setDragOver(bool over)
{
    if (over) {
        // The folder a screen starts in never goes through navigateToFolder, so it reaches the
        // card here. raise lifts the overlay over its siblings.
        m_overlay->setFolder(m_currentPath);
        m_overlay->setGeometry(rect());
        m_overlay->raise();
        m_overlay->show();
    } else {
        m_overlay->hide();
    }
}

void BrowserScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Without this, an overlay shown during a resize would go on covering just the old area.
    m_overlay->setGeometry(rect());
}

// Widgets

QLineEdit *BrowserScreen::searchField() const
{
    return m_toolbar->searchField();
}

QWidget *BrowserScreen::pathBar() const
{
    // Answers the crumbs inside the path bar, not the bar itself.
    return m_toolbar->pathBar()->crumbs();
}

QToolButton *BrowserScreen::refreshButton() const
{
    return m_toolbar->refreshButton();
}

QToolButton *BrowserScreen::newFileButton() const
{
    return m_toolbar->newFileButton();
}

QToolButton *BrowserScreen::newFolderButton() const
{
    return m_toolbar->newFolderButton();
}

QToolButton *BrowserScreen::uploadButton() const
{
    return m_toolbar->uploadButton();
}
