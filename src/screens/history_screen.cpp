/*
 * Lists the versions of one server file beside a web view of the chosen one, and can restore it.
 * load() fetches an HTML fragment from the server; versionLinks() reads the list out of its links,
 * and pageHtml() wraps it into a page for the web view. Choosing a row runs load() again with that
 * version. m_version holds the version asked for, none meaning the latest, and refresh() derives
 * the banner and the buttons from it. Loads may overlap; the generation guard lets only the newest
 * one change the screen.
 */
#include "screens/history_screen.h"

#include "api/api_errors.h"
#include "app/corvane_app.h"
#include "app/icons.h"
#include "app/routes.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "session/async.h"
#include "utils/translations.h"
#include "widgets/app_bar.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/focus_order.h"
#include "widgets/load_state_stack.h"
#include "widgets/question_dialog.h"
#include "widgets/web_page.h"

#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

// The style rule for links turns off mouse clicks on them, so the page does not navigate by
// itself; versions are chosen in the list beside it.
const QString kPageStart = QStringLiteral(
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<style>\n"
    "  body { font-family: -apple-system, sans-serif; padding: 16px; }\n"
    "  pre, code { font-size: 13px; overflow-x: auto; }\n"
    "  a { pointer-events: none; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n");
const QString kPageEnd = QStringLiteral("\n</body>\n</html>");

// The character references an attribute or a link text of the fragment may hold.
QString unescapeHtml(const QString &text)
{
    // Copies the text between matches unchanged and replaces each reference in a single pass, so
    // "&amp;lt;" becomes "&lt;" and is not decoded again to "<". Names are matched in lower case
    // only.
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-z]+);"));
    QString out;
    qsizetype from = 0;
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(from, match.capturedStart() - from);
        const QString name = match.captured(1);
        // Starts as the reference itself, so whatever cannot be decoded stays as written: an
        // unknown name, a number too large for toUInt(), or a code outside the accepted range such
        // as "&#0;".
        QString replacement = match.captured(0);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            // Both "&#229;" and "&#xE5;" give code 229: the first drops "#" and reads 229 as
            // decimal, the second drops "#x" and reads E5 as hexadecimal.
            const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
                ? name.mid(2).toUInt(&ok, 16)
                : name.mid(1).toUInt(&ok, 10);
            // fromUcs4() is used because a code above 0xFFFF, such as 0x1F600, needs two QChars.
            if (ok && code > 0 && code <= 0x10FFFF)
                replacement = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        } else {
            static const QHash<QString, QString> named { { QStringLiteral("amp"), QStringLiteral("&") },
                { QStringLiteral("lt"), QStringLiteral("<") }, { QStringLiteral("gt"), QStringLiteral(">") },
                { QStringLiteral("quot"), QStringLiteral("\"") },
                { QStringLiteral("apos"), QStringLiteral("'") },
                { QStringLiteral("nbsp"), QStringLiteral("\u00A0") } };
            replacement = named.value(name, replacement);
        }
        out += replacement;
        from = match.capturedEnd();
    }
    // The text after the last match, or the whole text when there was none.
    out += QStringView(text).mid(from);
    return out;
}

} // namespace

QString HistoryScreen::pageHtml(const QString &fragment)
{
    return kPageStart + fragment + kPageEnd;
}

// Gives one entry for each link whose address has a non-empty "v" parameter, in page order and
// with duplicates kept. Other links are passed over.
QList<HistoryScreen::VersionLink> HistoryScreen::versionLinks(const QString &fragment)
{
    // Group 1 is an address in double quotes, group 2 one in single quotes and group 3 the link's
    // content up to the nearest closing tag. The dot also matches line breaks, so a link may span
    // several lines.
    static const QRegularExpression link(
        QStringLiteral("<a\\s[^>]*?href\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')[^>]*>(.*?)</a\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QList<VersionLink> links;
    for (auto it = link.globalMatch(fragment); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // A group that took no part in the match is null, while an empty address in double quotes
        // is only empty, so isNull() tells which form of quotes was used. The references are
        // decoded before the address is parsed; otherwise "&amp;v=12" would yield a parameter
        // named "amp;v".
        const QString href = unescapeHtml(
            match.captured(1).isNull() ? match.captured(2) : match.captured(1));
        // The query is split while still percent-encoded and only the value of "v" is decoded. In
        // "file=a%26b&v=12" the encoded ampersand therefore does not split the first parameter,
        // and "v" is 12.
        const QUrlQuery query(QUrl(href).query(QUrl::FullyEncoded));
        if (!query.hasQueryItem(QStringLiteral("v")))
            continue;
        const QString version = query.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded);
        if (version.isEmpty())
            continue;
        // Tags are removed before the references are decoded, so an escaped "&lt;b&gt;" in the
        // text survives as visible characters. Line breaks and runs of spaces become one space; a
        // link without text, such as one around a picture, is listed under its version.
        QString label = unescapeHtml(match.captured(3).remove(tag)).simplified();
        links.append({ version, label.isEmpty() ? version : label });
    }
    return links;
}

HistoryScreen::HistoryScreen(FileEntry entry, QWidget *parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
{
    setObjectName(QStringLiteral("historyScreen"));
    // It takes the focus on a click, so that Escape reaches it, but is no Tab stop: when shown,
    // the keyboard goes to the list of versions (or the back button while it loads).
    setFocusPolicy(Qt::ClickFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_appBar = new AppBar(QStringLiteral("Historik — ") + m_entry.name, AppBar::Title::Elided, this);
    connect(m_appBar, &AppBar::backRequested, this, &HistoryScreen::close);
    m_restore = new QPushButton(Icons::icon(QStringLiteral("restore")), QStringLiteral("Återställ"), this);
    m_restore->setObjectName(QStringLiteral("restoreButton"));
    m_restore->setProperty("primary", true);
    m_restore->setCursor(Qt::PointingHandCursor);
    connect(m_restore, &QPushButton::clicked, this, [this] {
        // The button is hidden while no version is chosen; the test keeps the optional from being
        // read empty in any case.
        if (m_version)
            startDetached(restore(*m_version), QStringLiteral("restoring a version"));
    });
    m_latest = AppBar::iconButton(QStringLiteral("close"), QStringLiteral("Visa senaste"),
        QStringLiteral("latestButton"), this);
    connect(m_latest, &QToolButton::clicked, this,
        [this] { startDetached(load(), QStringLiteral("loading the history")); });
    m_appBar->addAction(m_restore);
    m_appBar->addAction(m_latest);
    layout->addWidget(m_appBar);

    m_body = new LoadStateStack(this);
    m_progressPage = m_body->progressPage();
    m_errorPage = m_body->errorPage();
    m_contentPage = m_body->contentPage();
    m_errorLabel = m_body->errorLabel();
    m_tryAgain = m_body->tryAgainButton();
    connect(m_tryAgain, &QPushButton::clicked, this,
        [this] { startDetached(load(), QStringLiteral("loading the history")); });
    // The cast is unchecked and relies on the content page having a vertical box layout, whose
    // stretch argument is needed below. A change of that layout in LoadStateStack has to be
    // followed here.
    auto *contentLayout = static_cast<QVBoxLayout *>(m_contentPage->layout());
    m_banner = new QWidget(m_contentPage);
    m_banner->setObjectName(QStringLiteral("versionBanner"));
    // Lets the background that refresh() sets by style sheet be painted on this plain widget.
    m_banner->setAttribute(Qt::WA_StyledBackground);
    auto *bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(16, 10, 16, 10);
    m_bannerIcon = new QLabel(m_banner);
    bannerLayout->addWidget(m_bannerIcon);
    m_bannerLabel = new QLabel(m_banner);
    m_bannerLabel->setObjectName(QStringLiteral("bannerLabel"));
    m_bannerLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bannerLayout->addWidget(m_bannerLabel, 1);
    contentLayout->addWidget(m_banner);

    auto *splitter = new QSplitter(Qt::Horizontal, m_contentPage);
    m_list = new QListWidget(splitter);
    m_list->setObjectName(QStringLiteral("versionList"));
    m_list->setAccessibleName(S::pick(QStringLiteral("Versioner"), QStringLiteral("Versions")));
    m_list->setMinimumWidth(180);
    // A click or Enter on a version shows it.
    connect(m_list, &QListWidget::itemActivated, this,
        [this](QListWidgetItem *item) { chooseVersion(m_list->row(item)); });
    // Where the desktop style activates items on a single click, one click sends both signals and
    // starts two loads; the second supersedes the first.
    connect(m_list, &QListWidget::itemClicked, this,
        [this](QListWidgetItem *item) { chooseVersion(m_list->row(item)); });
    m_pageArea = new QStackedWidget(splitter);
    m_viewError = new QLabel(m_pageArea);
    m_viewError->setObjectName(QStringLiteral("viewError"));
    m_viewError->setAlignment(Qt::AlignCenter);
    m_viewError->setWordWrap(true);
    // The error label is the only page here until showPage() adds the web view.
    m_pageArea->addWidget(m_viewError);
    splitter->addWidget(m_list);
    splitter->addWidget(m_pageArea);
    splitter->setStretchFactor(1, 1);
    // The sizes act as proportions when the splitter is first laid out; after that the stretch
    // factor gives extra width to the page and not to the list.
    splitter->setSizes({ 240, 800 });
    contentLayout->addWidget(splitter, 1);
    layout->addWidget(m_body, 1);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &HistoryScreen::close);
    // Only the colours of the banner and its icon depend on the theme here, so the page is not
    // fetched again.
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, [this] { refresh(); });

    refresh();
    startDetached(load(), QStringLiteral("loading the history"));
}

HistoryScreen::~HistoryScreen() = default;

void HistoryScreen::close()
{
    Routes::close(this);
}

QCoro::Task<> HistoryScreen::load(std::optional<QString> version)
{
    // A newer load supersedes this one, so the page always matches the banner.
    const Guard guard(this, m_loadGeneration);
    const auto api = AppState::api;
    m_error.reset();
    // Set before setLoading(), because the refresh() inside it reads m_version to decide on the
    // banner and the buttons.
    m_version = version;
    setLoading(true);
    if (!api) {
        m_error = S::pick(QStringLiteral("Ingen inloggad session"), QStringLiteral("Not signed in"));
        setLoading(false);
        co_return;
    }
    try {
        const QString fragment = co_await api->historyHtml(m_entry.rel, version);
        if (guard.stale())
            co_return;
        // A latest page without links also reaches showVersions(), which then hides the list.
        const QList<VersionLink> links = versionLinks(fragment);
        // A version's own page names no other versions; the list of the latest page stays.
        if (!version || !links.isEmpty())
            showVersions(links);
        // The page goes to the web view before setLoading(false) brings the content page to the
        // front.
        showPage(pageHtml(fragment));
    } catch (const std::exception &e) {
        if (guard.stale())
            co_return;
        m_error = failureText(e,
            S::pick(QStringLiteral("Kunde inte ladda historiken: "),
                QStringLiteral("Could not load the history: ")));
    }
    setLoading(false);
    emit loadFinished();
}

// The version is taken by value: the question and the request both suspend, and m_version may
// change in the meantime.
QCoro::Task<> HistoryScreen::restore(QString version)
{
    const Guard guard(this);
    // Read before the question, so that a yes acts on the session in which it was asked.
    const auto api = AppState::api;
    const bool yes = co_await QuestionDialog::ask(QStringLiteral("Återställ version?"),
        QStringLiteral("Den nuvarande versionen sparas som en ny version.\n\nÅterställ: ") + version,
        QStringLiteral("Återställ"));
    if (guard.closed() || !yes || !api)
        co_return;
    try {
        co_await api->restoreVersion(m_entry.rel, version);
        if (guard.closed())
            co_return;
        CorvaneApp::showMessage(QStringLiteral("Version återställd"));
        // Comes last, as nothing may use the screen once it is closing. A failed restore skips
        // this and leaves the screen open for another attempt.
        close();
    } catch (const std::exception &e) {
        if (!guard.closed())
            CorvaneApp::showMessage(failureText(e,
                                        S::pick(QStringLiteral("Kunde inte återställa: "),
                                            QStringLiteral("Could not restore: "))),
                true);
    }
}

void HistoryScreen::chooseVersion(int row)
{
    // Rows of the list and entries of m_versions share their index; QListWidget::row() gives -1
    // for an item it does not hold.
    if (row < 0 || row >= m_versions.size())
        return;
    startDetached(load(m_versions[row].version), QStringLiteral("loading a version"));
}

void HistoryScreen::showVersions(const QList<VersionLink> &links)
{
    // m_versions and the rows are replaced together and in the same order, which chooseVersion()
    // depends on. Sorting the list widget alone would make a click load the wrong version.
    m_versions = links;
    m_list->clear();
    for (const VersionLink &link : links) {
        // Passing the list as parent appends the item to it and hands over its ownership.
        auto *item = new QListWidgetItem(link.label, m_list);
        item->setToolTip(link.version);
        item->setData(Qt::UserRole, link.version);
    }
    m_list->setVisible(!links.isEmpty());
}

void HistoryScreen::showPage(const QString &page)
{
    m_page = page;
    // The web view is created with the first page and then reused. If that fails, m_webView stays
    // null, the reason takes the page's place, and the next page tries again.
    if (!m_webView) {
        QString problem;
        m_webView = WebPages::create(m_pageArea, &problem);
        if (!m_webView) {
            m_viewError->setText(S::pick(QStringLiteral("Webbvyn kunde inte startas: "),
                                     QStringLiteral("The web view could not be started: "))
                + problem);
            m_pageArea->setCurrentWidget(m_viewError);
            return;
        }
        // The handler belongs to the web view and may be called while the screen is being
        // destroyed, so it goes through a pointer that becomes null by then.
        QPointer<HistoryScreen> self(this);
        m_webView->setLoadFinishedHandler([self](bool ok) {
            if (self)
                self->onPageLoaded(ok);
        });
        m_pageArea->addWidget(m_webView->widget());
        m_webView->widget()->setAccessibleName(m_entry.name);
        passTabOn(m_webView->widget());
    }
    // Cleared before the page is handed over, so that the handler's result for this page is not
    // overwritten. Selecting the web view also replaces the error label of an earlier page.
    m_pageFailed = false;
    m_pageArea->setCurrentWidget(m_webView->widget());
    m_webView->setPageHtml(page);
    refresh();
}

// A page the view could not show says so in its place, and a version nobody can see is not
// offered for restoring.
void HistoryScreen::onPageLoaded(bool ok)
{
    m_pageFailed = !ok;
    if (!ok) {
        m_viewError->setText(S::pick(QStringLiteral("Sidan kunde inte visas."),
            QStringLiteral("The page could not be shown.")));
        m_pageArea->setCurrentWidget(m_viewError);
    }
    refresh();
    // Sent after refresh(), so a receiver finds the label and the restore button already up to
    // date.
    emit pageShown(ok);
}

void HistoryScreen::setLoading(bool loading)
{
    m_loading = loading;
    refresh();
}

void HistoryScreen::refresh()
{
    // Loading hides an error and an error hides the content. The focus is settled only when the
    // screen is visible; showEvent() covers the first showing.
    if (m_loading)
        m_body->setCurrentWidget(m_progressPage);
    else if (m_error) {
        m_errorLabel->setText(*m_error);
        m_body->setCurrentWidget(m_errorPage);
    } else
        m_body->setCurrentWidget(m_contentPage);
    if (isVisible())
        settleFocus(this, { m_list, m_appBar->backButton() });

    m_restore->setVisible(m_version.has_value() && !AppState::isReadOnly() && !m_pageFailed);
    m_latest->setVisible(m_version.has_value());
    m_banner->setVisible(m_version.has_value());
    // Without a version the label keeps its old text, which nobody sees because the banner is
    // hidden.
    if (m_version)
        m_bannerLabel->setText(QStringLiteral("Visar version: ") + *m_version);

    const ThemeColors &colors = Theme::colors();
    // The selectors use the object name given in the constructor; renaming the widget there
    // without changing this string would drop the colours.
    m_banner->setStyleSheet(QStringLiteral("#versionBanner { background: %1; } #versionBanner QLabel { color: %2; }")
                                .arg(colors.primaryContainer.name(), colors.onPrimaryContainer.name()));
    m_bannerIcon->setPixmap(Icons::pixmap(QStringLiteral("info"), colors.onPrimaryContainer, 20));
}

void HistoryScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    settleFocus(this, { m_list, m_appBar->backButton() });
}
