/*
 * Shows one server file in a view chosen by its kind, and offers copying, sharing, history and
 * editing from its app bar. For documents, load() fetches the text into m_content, refreshView()
 * builds a new widget from it, and refresh() derives the visible page and the buttons from
 * m_loading, m_error and m_content. Pictures skip load(): their view fetches the data itself. The
 * coroutines check their Guard after an await, before they touch the screen again, because it may
 * have closed meanwhile. Sharing borrows the loading state, so the body shows the progress page
 * and the share button is disabled until it ends.
 */
#include "screens/file_view_screen.h"

#include "api/api_errors.h"
#include "app/corvane_app.h"
#include "app/icons.h"
#include "app/routes.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "session/async.h"
#include "utils/markdown.h"
#include "utils/translations.h"
#include "widgets/app_bar.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/desktop_share.h"
#include "widgets/document_views.h"
#include "widgets/focus_order.h"
#include "widgets/load_state_stack.h"
#include "widgets/transfer_progress.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTemporaryFile>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// A failure of the share steps that is not the server's: its text follows "Kunde inte dela
// filen: " ("Could not share the file: ").
class ShareError : public std::runtime_error
{
public:
    // std::runtime_error carries bytes, so the text is stored as UTF-8; the Swedish letters have
    // to be read back as UTF-8 from what().
    explicit ShareError(const QString &text)
        : std::runtime_error(text.toStdString())
    { }
};

} // namespace

// The first match wins, so the order of the tests decides for an entry that answers yes to more
// than one. Whatever matches none of them is shown as plain text.
FileViewScreen::Kind FileViewScreen::kindOf(const FileEntry &entry)
{
    if (entry.isImage())
        return Kind::Image;
    if (entry.isMarkdown())
        return Kind::Markdown;
    if (entry.isHtml())
        return Kind::Html;
    return Kind::Text;
}

FileViewScreen::FileViewScreen(FileEntry entry, QWidget *parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
    , m_kind(kindOf(m_entry))
{
    setObjectName(QStringLiteral("fileViewScreen"));
    // It takes the focus on a click, so that Escape reaches it, but is no Tab stop: when shown,
    // the keyboard goes to the document (or the back button while it loads).
    setFocusPolicy(Qt::ClickFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Kept so that shareFile() can append its progress strip below the body later.
    m_layout = layout;

    m_appBar = new AppBar(m_entry.name, AppBar::Title::Selectable, this);
    connect(m_appBar, &AppBar::backRequested, this, &FileViewScreen::close);
    m_share = AppBar::iconButton(
        QStringLiteral("share"), QStringLiteral("Dela"), QStringLiteral("shareButton"), this);
    connect(m_share, &QToolButton::clicked, this,
        [this] { startDetached(shareFile(), QStringLiteral("sharing a file")); });
    m_copy = AppBar::iconButton(QStringLiteral("content_copy"), QStringLiteral("Kopiera"),
        QStringLiteral("copyButton"), this);
    connect(m_copy, &QToolButton::clicked, this, &FileViewScreen::copyContent);
    m_history = AppBar::iconButton(QStringLiteral("history"), QStringLiteral("Versionshistorik"),
        QStringLiteral("historyButton"), this);
    connect(m_history, &QToolButton::clicked, this, &FileViewScreen::openHistory);
    m_edit = AppBar::iconButton(
        QStringLiteral("edit"), QStringLiteral("Redigera"), QStringLiteral("editButton"), this);
    connect(m_edit, &QToolButton::clicked, this,
        [this] { startDetached(openEditor(), QStringLiteral("editing a file")); });
    for (QToolButton *action : { m_share, m_copy, m_history, m_edit })
        m_appBar->addAction(action);
    layout->addWidget(m_appBar);

    m_body = new LoadStateStack(this);
    m_body->setObjectName(QStringLiteral("fileViewBody"));
    m_progressPage = m_body->progressPage();
    m_errorPage = m_body->errorPage();
    m_contentPage = m_body->contentPage();
    m_errorLabel = m_body->errorLabel();
    m_tryAgain = m_body->tryAgainButton();
    connect(m_tryAgain, &QPushButton::clicked, this,
        [this] { startDetached(load(), QStringLiteral("loading a file")); });
    layout->addWidget(m_body, 1);

    // The button is a child of the screen but in no layout, so it floats over the body;
    // placeFloatingButton() has to position it by hand.
    m_fab = new QToolButton(this);
    m_fab->setObjectName(QStringLiteral("floatingEditButton"));
    m_fab->setToolTip(QStringLiteral("Redigera"));
    m_fab->setAccessibleName(QStringLiteral("Redigera"));
    m_fab->setIconSize(QSize(24, 24));
    m_fab->setFixedSize(56, 56);
    m_fab->setCursor(Qt::PointingHandCursor);
    connect(m_fab, &QToolButton::clicked, this,
        [this] { startDetached(openEditor(), QStringLiteral("editing a file")); });

    // Escape closes the viewer wherever the focus is inside it, and goes no further.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &FileViewScreen::close);

    // Document views take their colours when they are built, so a theme change needs a new view
    // and not just a repaint. The view comes first because refresh() passes m_view on to
    // settleFocus().
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, [this] {
        refreshView();
        refresh();
    });

    if (m_kind == Kind::Image) {
        // m_loading starts as true and load() is not called here, so without this line the picture
        // would stay hidden behind the progress page.
        m_loading = false; // the image view fetches the picture itself
        refreshView();
        refresh();
    } else {
        refresh();
        startDetached(load(), QStringLiteral("loading a file"));
    }
}

FileViewScreen::~FileViewScreen()
{
    m_shareCancel.cancel(); // nobody is left to hand the file to
}

TransferProgress *FileViewScreen::shareProgress() const
{
    return m_shareProgress;
}

// Both edit buttons follow this one rule: a read-only session, a picture or an unavailable editor
// route each hide them.
bool FileViewScreen::mayEdit() const
{
    return !AppState::isReadOnly() && m_kind != Kind::Image
        && Routes::available(Screen::FileEdit);
}

void FileViewScreen::close()
{
    Routes::close(this);
}

// Load

QCoro::Task<> FileViewScreen::load()
{
    // Each load takes part in m_loadGeneration, so when two overlap, the older one finds its guard
    // stale after the await and drops its result.
    const Guard guard(this, m_loadGeneration);
    const auto api = AppState::api;
    // Only the error is cleared. The text of an earlier load stays in m_content until a new one
    // replaces it, so copying still works during a reload and after a failed one.
    m_error.reset();
    setLoading(true);
    if (!api) {
        m_error = S::pick(QStringLiteral("Ingen inloggad session"), QStringLiteral("Not signed in"));
        setLoading(false);
        co_return;
    }
    try {
        QString text = co_await api->readFile(m_entry.rel);
        // A stale guard means that a newer load owns the state or the screen is gone, so this one
        // leaves without touching a member.
        if (guard.stale())
            co_return;
        m_content = std::move(text);
        // The new view is built while the progress page still covers it; setLoading(false) below
        // then reveals it finished.
        refreshView();
    } catch (const std::exception &e) {
        if (guard.stale())
            co_return;
        m_error = failureText(e,
            S::pick(QStringLiteral("Kunde inte ladda filen: "),
                QStringLiteral("Could not load the file: ")));
    }
    setLoading(false);
    emit loadFinished();
}

// Actions

void FileViewScreen::copyContent()
{
    // Only a file that has not been read stops here. An empty file has a value, the empty string,
    // and passes.
    if (!m_content)
        return;
    QGuiApplication::clipboard()->setText(*m_content);
    CorvaneApp::showMessage(QStringLiteral("Kopierat till urklipp"));
}

// Takes what follows the last slash. With "/tmp" as the folder, "notes/plan.md" gives
// "/tmp/plan.md"; "notes/" leaves an empty component and "notes/.." leaves "..", so both give no
// path.
std::optional<QString> FileViewScreen::sharePath(const QString &tempDir, const QString &name)
{
    // The server's name is not trusted to be one path component.
    const QString last = name.section(QLatin1Char('/'), -1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return std::nullopt;
    return tempDir + QLatin1Char('/') + last;
}

namespace {

// Removes a partly written file unless it was kept: a share that fails or is cancelled leaves
// nothing behind in the temporary folder.
class RemoveUnlessKept
{
public:
    explicit RemoveUnlessKept(QString path)
        : m_path(std::move(path))
    { }
    // Runs on every way out of the scope, whether by exception, early co_return or normal end, so
    // the share steps need no clean-up of their own.
    ~RemoveUnlessKept()
    {
        if (!m_kept)
            QFile::remove(m_path);
    }
    void keep() { m_kept = true; }

private:
    QString m_path;
    bool m_kept = false;
};

} // namespace

// Downloads the file into a fresh name of the temporary folder, with a progress strip whose
// "Cancel" stops the download, and renames it to the file's own name once it is complete.
QCoro::Task<> FileViewScreen::shareFile()
{
    // No generation here: a share is not superseded by another one, so only closed() matters.
    // setLoading(true) disables the share button, which keeps a second click from starting a
    // parallel share that would overwrite m_shareProgress and m_shareCancel.
    const Guard guard(this);
    const auto api = AppState::api;
    setLoading(true);
    auto *progress = new TransferProgress(TransferProgress::Direction::Download, this);
    // An entry without a known size passes -1 in place of a byte count.
    progress->startFile(m_entry.name, m_entry.size.value_or(-1));
    m_layout->addWidget(progress);
    m_shareProgress = progress;
    m_shareCancel = progress->cancelToken();
    // The coroutine keeps its own copy of the token, so the download does not depend on a member
    // of a screen that may be destroyed while it runs. The destructor cancels through
    // m_shareCancel.
    const CancelToken cancel = m_shareCancel;
    try {
        // Thrown inside the try block so that local problems and server failures reach the same
        // handler, which puts the common introduction in front of them.
        if (!api)
            throw ShareError(
                S::pick(QStringLiteral("ingen inloggad session"), QStringLiteral("not signed in")));
        const auto path = sharePath(QDir::tempPath(), m_entry.name);
        if (!path)
            throw ShareError(S::pick(QStringLiteral("ogiltigt filnamn \"%1\""),
                QStringLiteral("invalid file name \"%1\""))
                    .arg(m_entry.name));
        // Qt replaces the X characters with a unique ending when open() creates the file, so
        // fileName() is read only after that. The handle is then closed, as the download is given
        // the path and not the open file.
        QTemporaryFile partialFile(QDir::tempPath() + QStringLiteral("/corvane-share-XXXXXX"));
        partialFile.setAutoRemove(false); // removed below unless it became the shared file
        if (!partialFile.open())
            throw ShareError(partialFile.errorString());
        const QString partial = partialFile.fileName();
        partialFile.close();
        RemoveUnlessKept partialGuard(partial);
        const ProgressCallback onProgress = progress->fileProgressCallback();
        co_await api->downloadFile(m_entry.rel, partial, onProgress, cancel);
        // Comes before any use of the screen. Returning here also destroys partialGuard, which
        // removes the downloaded file.
        if (guard.closed())
            co_return;
        if (cancel.isCancelled()) // came too late to stop the download, not too late to matter
            throw TransferCancelled();
        // Replaces a file of that name; a link planted there is removed, not followed, and
        // the rename does not replace what appears there meanwhile.
        QFile::remove(*path);
        QFile complete(partial);
        // If the rename fails, the exception leaves the scope before keep(), so the partial file
        // is still removed.
        if (!complete.rename(*path))
            throw ShareError(complete.errorString());
        // From here on the file has its final name and stays in the temporary folder for the
        // application that opens it. The strip goes now because the download is over, while the
        // loading state lasts until openWith() answers.
        partialGuard.keep();
        hideShareProgress();
        const bool taken = co_await DesktopShare::openWith(*path);
        if (guard.closed())
            co_return;
        if (!taken)
            throw ShareError(S::pick(QStringLiteral("inget program kunde öppna filen"),
                QStringLiteral("no application could open the file")));
    } catch (const TransferCancelled &) {
        // The user stopped it; nothing to report.
    } catch (const std::exception &e) {
        if (!guard.closed())
            CorvaneApp::showMessage(S::pick(QStringLiteral("Kunde inte dela filen: "),
                                        QStringLiteral("Could not share the file: "))
                    + reasonText(e),
                true);
    }
    // Success, cancelling and failure all arrive here. After a successful download the strip is
    // already gone, and the second hideShareProgress() does nothing.
    if (guard.closed())
        co_return;
    hideShareProgress();
    setLoading(false);
    emit shareFinished();
}

void FileViewScreen::hideShareProgress()
{
    if (m_shareProgress)
        m_shareProgress->dismiss();
    // Cleared at once and not left to follow the widget's deletion, so shareProgress() returns
    // null as soon as the strip is dismissed.
    m_shareProgress.clear();
}

QCoro::Task<> FileViewScreen::openEditor()
{
    const Guard guard(this);
    // The result of the wait is not used: the document is read again from the server whether or
    // not anything was saved in the editor.
    co_await Routes::pushAndWait(Route::fileEdit(m_entry, m_content.value_or(QString())));
    if (guard.closed())
        co_return;
    co_await load();
}

void FileViewScreen::openHistory()
{
    Routes::push(Route::history(m_entry));
}

// Layout

QWidget *FileViewScreen::buildContent()
{
    // Each builder only creates its view, with the content page as parent; refreshView() puts it
    // into the layout. Text leaves the switch to reach the return below it.
    switch (m_kind) {
    case Kind::Image:
        return imageView();
    case Kind::Markdown:
        return markdownView();
    case Kind::Html:
        return desktopHtmlView();
    case Kind::Text:
        break;
    }
    return textView();
}

QWidget *FileViewScreen::markdownView()
{
    const ThemeColors &colors = Theme::colors();
    auto *view = new RichTextView(RichTextView::Links::Inert, m_contentPage);
    view->setObjectName(QStringLiteral("markdownView"));
    // Set before the text, since a QTextDocument applies its default style sheet only to content
    // that is set afterwards. The colours are those of the current theme, which is why a theme
    // change rebuilds the view.
    view->document()->setDefaultStyleSheet(
        RichTextView::markdownStyleSheet(colors.card, colors.outlineVariant));
    view->document()->setDocumentMargin(16);
    view->setPictureSource({ AppState::api, m_entry.rel });
    view->setMarkdown(m_content.value_or(QString()), Markdown::Underline::On);
    return view;
}

QWidget *FileViewScreen::desktopHtmlView()
{
    // Web links can be opened from an HTML file, whereas the Markdown and text views keep theirs
    // inert.
    auto *view = new RichTextView(RichTextView::Links::OpenWebLinks, m_contentPage);
    view->setObjectName(QStringLiteral("htmlView"));
    view->document()->setDocumentMargin(16);
    view->setPictureSource({ AppState::api, m_entry.rel });
    view->showHtml(m_content.value_or(QString()));
    return view;
}

QWidget *FileViewScreen::textView()
{
    auto *view = new RichTextView(RichTextView::Links::Inert, m_contentPage);
    view->setObjectName(QStringLiteral("textView"));
    view->document()->setDocumentMargin(16);
    view->setMonospaceText(m_content.value_or(QString()), 13, 160);
    return view;
}

QWidget *FileViewScreen::imageView()
{
    auto *view = new ImageView(m_contentPage);
    // Without a session the message goes into the picture view itself and m_error stays empty, so
    // the content page remains the visible one.
    if (const auto api = AppState::api)
        startDetached(view->load(QUrl(api->imageUrl(m_entry.rel)), api->authorization),
            QStringLiteral("loading a picture"));
    else
        view->setFailure(S::pick(QStringLiteral("Ingen inloggad session"), QStringLiteral("Not signed in")));
    return view;
}

// State

void FileViewScreen::setLoading(bool loading)
{
    m_loading = loading;
    refresh();
}

void FileViewScreen::refreshView()
{
    if (m_kind == Kind::Image && m_view)
        return; // the picture stays; it does not depend on the theme
    // Deleting the old view also takes it out of the layout; on the first call m_view is null and
    // delete does nothing. A theme change before the first load ends gets here without any text,
    // and the builders then show an empty document behind the progress page.
    delete m_view;
    m_view = buildContent();
    if (m_kind != Kind::Image) {
        QPalette palette = m_view->palette();
        palette.setColor(QPalette::Text, Theme::colors().onSurface);
        m_view->setPalette(palette);
    }
    m_contentPage->layout()->addWidget(m_view);
    m_view->setAccessibleName(m_entry.name);
    // A new widget joins the end of the focus chain, so this order has to be set again for every
    // view.
    QWidget::setTabOrder(m_view, m_fab); // the floating button reads after the document
}

void FileViewScreen::refresh()
{
    // Loading outranks an error and an error outranks the content, so exactly one page is chosen
    // for any mix of state.
    if (m_loading)
        m_body->setCurrentWidget(m_progressPage);
    else if (m_error) {
        m_errorLabel->setText(*m_error);
        m_body->setCurrentWidget(m_errorPage);
    } else
        m_body->setCurrentWidget(m_contentPage);
    // Focus is settled only on a visible screen; showEvent() does it for the first showing.
    if (isVisible())
        settleFocus(this, { m_view, m_appBar->backButton() });

    m_share->setEnabled(!m_loading);
    m_history->setEnabled(Routes::available(Screen::History));
    m_copy->setVisible(m_kind != Kind::Image && m_content.has_value());
    m_edit->setVisible(mayEdit());
    m_edit->setEnabled(!m_loading);

    const ThemeColors &colors = Theme::colors();
    m_fab->setIcon(Icons::icon(QStringLiteral("edit"), colors.onPrimary));
    m_fab->setStyleSheet(QStringLiteral("QToolButton { background-color: %1; border-radius: 16px; }")
                             .arg(colors.primary.name()));
    // Unlike the edit action in the app bar, which stays in place but disabled, the floating
    // button disappears while something loads, a share included.
    m_fab->setVisible(mayEdit() && !m_loading && !m_error);
    placeFloatingButton();
}

void FileViewScreen::placeFloatingButton()
{
    // Keeps 24 pixels to the right and bottom edges. In a screen of 800 by 600 the 56-pixel button
    // lands at x = 800 - 56 - 24 = 720 and y = 600 - 56 - 24 = 520. raise() keeps it above
    // siblings created after it.
    m_fab->move(width() - m_fab->width() - 24, height() - m_fab->height() - 24);
    m_fab->raise();
}

void FileViewScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    settleFocus(this, { m_view, m_appBar->backButton() });
}

void FileViewScreen::resizeEvent(QResizeEvent *event)
{
    // No layout manages the floating button, so without this call it would stay at its old place
    // when the window changes size.
    QWidget::resizeEvent(event);
    placeFloatingButton();
}
