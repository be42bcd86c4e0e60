/*
 * Edits one file as plain text, with format buttons for HTML and Markdown and a rendered preview
 * for Markdown alone. The field works with "\n" line breaks; m_breaks follows every change, and
 * text() passes the field through it to get the text that is compared, previewed and saved. Edits
 * raise m_modified and a successful save clears it. refresh() derives what is shown from
 * m_modified, m_saving and m_preview, so it has to follow a change to any of them. The back
 * buttons and Escape all lead to requestClose, which asks before changes are dropped.
 */
#include "screens/file_edit_screen.h"

#include "api/api_errors.h"
#include "api/corvane_api.h"
#include "app/corvane_app.h"
#include "app/dialog_host.h"
#include "app/icons.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "session/async.h"
#include "utils/markdown.h"
#include "utils/line_breaks.h"
#include "utils/translations.h"
#include "widgets/app_bar.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/document_views.h"
#include "widgets/focus_order.h"
#include "widgets/question_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// The extension is tested before isHtml(). Other means that neither the format toolbar nor the
// preview is built.
FileEditScreen::Language FileEditScreen::languageOf(const FileEntry &entry)
{
    if (entry.ext() == QLatin1String("md"))
        return Language::Markdown;
    if (entry.isHtml())
        return Language::Html;
    return Language::Other;
}

const QList<FileEditScreen::Format> &FileEditScreen::formats()
{
    // Built on the first call and kept, so the returned reference stays valid. Each row holds the
    // tooltip, the icon, the HTML markers before and after, then the Markdown ones. An empty last
    // marker means a prefix only: "# " around "Hej" gives "# Hej". Underline uses the HTML tags in
    // both, as Markdown has no marker for it.
    static const QList<Format> table {
        { QStringLiteral("Fetstil"), QStringLiteral("format_bold"), QStringLiteral("<strong>"),
            QStringLiteral("</strong>"), QStringLiteral("**"), QStringLiteral("**") },
        { QStringLiteral("Kursiv"), QStringLiteral("format_italic"), QStringLiteral("<em>"),
            QStringLiteral("</em>"), QStringLiteral("*"), QStringLiteral("*") },
        { QStringLiteral("Understruken"), QStringLiteral("format_underlined"),
            QStringLiteral("<u>"), QStringLiteral("</u>"), QStringLiteral("<u>"),
            QStringLiteral("</u>") },
        { QStringLiteral("Rubrik (H1)"), QStringLiteral("title"), QStringLiteral("<h1>"),
            QStringLiteral("</h1>"), QStringLiteral("# "), QString() },
        { QStringLiteral("Underrubrik (H2)"), QStringLiteral("subtitles"), QStringLiteral("<h2>"),
            QStringLiteral("</h2>"), QStringLiteral("## "), QString() },
        { QStringLiteral("Länk"), QStringLiteral("link"), QStringLiteral("<a href=\"https://\">"),
            QStringLiteral("</a>"), QStringLiteral("["), QStringLiteral("](https://)") },
        { QStringLiteral("Kod"), QStringLiteral("code"), QStringLiteral("<code>"),
            QStringLiteral("</code>"), QStringLiteral("`"), QStringLiteral("`") },
        { QStringLiteral("Punktlista"), QStringLiteral("format_list_bulleted"),
            QStringLiteral("<ul>\n  <li>"), QStringLiteral("</li>\n</ul>"), QStringLiteral("- "),
            QString() },
    };
    return table;
}

// The later initialisers read m_entry and m_baseline, not the parameters, which have been moved
// from by then. Members are initialised in the order of their declaration, so these two must stay
// declared before m_breaks and m_language.
FileEditScreen::FileEditScreen(FileEntry entry, QString initialContent, QWidget *parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
    , m_baseline(std::move(initialContent))
    , m_breaks(m_baseline)
    , m_language(languageOf(m_entry))
{
    setObjectName(QStringLiteral("fileEditScreen"));
    setFocusPolicy(Qt::ClickFocus); // a click beside the field keeps Escape here; no Tab stop
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_appBar = new AppBar(m_entry.name, AppBar::Title::Selectable, this);
    // requestClose is a coroutine and a signal handler cannot wait for it, so it is started
    // detached.
    connect(m_appBar, &AppBar::backRequested, this,
        [this] { startDetached(requestClose(), QStringLiteral("leaving the editor")); });
    m_badge = new QLabel(QStringLiteral("Ändrad"), m_appBar);
    m_badge->setObjectName(QStringLiteral("modifiedBadge"));
    m_appBar->addTitleWidget(m_badge);

    m_browser = AppBar::iconButton(QStringLiteral("open_in_browser"),
        QStringLiteral("Öppna i webbläsaren (Visuell redigering)"), QStringLiteral("browserButton"),
        this);
    connect(m_browser, &QToolButton::clicked, this, &FileEditScreen::openInBrowser);
    m_appBar->addAction(m_browser);
    // The toggle and the preview view further down are made for Markdown only; for other files
    // both pointers stay null, and refresh() and setPreview() test for that.
    if (m_language == Language::Markdown) {
        m_previewToggle = AppBar::iconButton(QStringLiteral("preview"),
            QStringLiteral("Förhandsgranskning"), QStringLiteral("previewButton"), this);
        connect(m_previewToggle, &QToolButton::clicked, this, [this] { setPreview(!m_preview); });
        m_appBar->addAction(m_previewToggle);
    }
    m_spinner = new SpinnerWidget(20, 2, this);
    m_appBar->addAction(m_spinner);
    m_save = AppBar::iconButton(
        QStringLiteral("save"), QStringLiteral("Spara"), QStringLiteral("saveButton"), this);
    m_save->setText(QStringLiteral("Spara"));
    m_save->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_save, &QToolButton::clicked, this,
        [this] { startDetached(save(), QStringLiteral("saving a file")); });
    m_appBar->addAction(m_save);
    layout->addWidget(m_appBar);

    if (m_language != Language::Other)
        layout->addWidget(buildToolbar());

    m_body = new QStackedWidget(this);
    m_editor = new QTextEdit(m_body);
    m_editor->setObjectName(QStringLiteral("editor"));
    // Pasted text loses its formatting, since only plain characters can be saved.
    m_editor->setAcceptRichText(false);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setTabChangesFocus(false);
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(14);
    m_editor->document()->setDefaultFont(font);
    m_editor->setPlainText(m_breaks.normalized());
    // Line height belongs to the block format, so it is merged into every block after the text is
    // in place; setting the text later would lose it.
    QTextCursor all(m_editor->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat lineHeight;
    lineHeight.setLineHeight(160, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(lineHeight);
    // The line height counts as an undoable edit. Without this, the user's first undo would take
    // back the spacing instead of a change of their own.
    m_editor->document()->clearUndoRedoStacks();
    m_editor->installEventFilter(this);
    m_editor->setAccessibleName(m_entry.name);
    m_body->addWidget(m_editor);
    if (m_language == Language::Markdown) {
        m_previewView = new RichTextView(RichTextView::Links::Inert, m_body);
        m_previewView->setObjectName(QStringLiteral("previewView"));
        m_previewView->setAccessibleName(m_previewToggle->accessibleName());
        m_body->addWidget(m_previewView);
    }
    layout->addWidget(m_body, 1);

    // Attached only now, so that loading the text neither raises `modified` nor counts as a
    // cursor the user set.
    connect(m_editor, &QTextEdit::textChanged, this, [this] {
        // The order matters: onFieldChanged compares text(), which relies on m_breaks having seen
        // the new content.
        m_breaks.follow(fieldText());
        onFieldChanged();
    });
    // Once set, m_hadCursor stays set; insertFormat uses it to choose between the cursor and the
    // end of the text.
    connect(m_editor, &QTextEdit::cursorPositionChanged, this, [this] { m_hadCursor = true; });
    connect(m_editor, &QTextEdit::selectionChanged, this, [this] { m_hadCursor = true; });

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works only while the keyboard focus is on this screen or a widget inside it.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this,
        [this] { startDetached(requestClose(), QStringLiteral("leaving the editor")); });
    // Before the window's own handling of the mouse's back button, which would pop at once.
    qApp->installEventFilter(this);

    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, [this] { refresh(); });
    // The first call hides the badge and the spinner and disables the save button, as nothing has
    // changed yet.
    refresh();
}

// The event filter on qApp needs no removal here, since Qt drops a filter object when it is
// destroyed.
FileEditScreen::~FileEditScreen() = default;

QWidget *FileEditScreen::buildToolbar()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("formatToolbar"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFixedHeight(48);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the format buttons
    auto *row = new QWidget(scroll);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    for (const Format &format : formats()) {
        auto *button = AppBar::iconButton(format.icon, format.tooltip,
            QStringLiteral("format_") + format.icon, row);
        connect(button, &QToolButton::clicked, this, [this, format] {
            insertFormat(format.htmlBefore, format.htmlAfter, format.markdownBefore,
                format.markdownAfter);
        });
        layout->addWidget(button);
        m_formatButtons.append(button);
        // A divider follows the third and the fifth button, which gives groups of three, two and
        // three. The test goes by icon name, so a renamed icon in formats() would lose its
        // divider.
        if (format.icon == QLatin1String("format_underlined")
            || format.icon == QLatin1String("subtitles")) {
            auto *divider = new QFrame(row);
            divider->setFrameShape(QFrame::VLine);
            divider->setFixedHeight(24);
            layout->addWidget(divider);
        }
    }
    layout->addStretch(1);
    scroll->setWidget(row);
    // Set only here, so it stays null when the constructor builds no toolbar.
    m_toolbar = scroll;
    return scroll;
}

QString FileEditScreen::fieldText() const
{
    // The raw text keeps non-breaking spaces, which the plain-text form would turn into spaces.
    QString text = m_editor->document()->toRawText();
    // The raw text separates blocks with U+2029. Two lines "a" and "b" become "a\nb", three
    // characters, so positions match those of the document.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

QString FileEditScreen::text() const
{
    return m_breaks.restore(fieldText());
}

// Positions are the field's own: a line break counts as one character, as in the text.
void FileEditScreen::insertFormat(const QString &htmlBefore, const QString &htmlAfter,
    const QString &markdownBefore, const QString &markdownAfter)
{
    // Any file that is not HTML takes the Markdown markers.
    const bool html = m_entry.isHtml();
    const QString before = html ? htmlBefore : markdownBefore;
    const QString after = html ? htmlAfter : markdownAfter;

    QTextCursor cursor = m_editor->textCursor();
    int start = cursor.selectionStart();
    int end = cursor.selectionEnd();
    // characterCount() includes the closing block separator, so the last valid position is one
    // less: 0 in an empty document.
    if (!m_hadCursor) // never had a cursor: the markers go to the end of the text
        start = end = m_editor->document()->characterCount() - 1;

    // textCursor() returned a copy, so nothing moves on screen until setTextCursor below.
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    // Line breaks in the selection come as U+2029, which insertText turns back into blocks, so a
    // selection over several lines keeps them.
    const QString selected = cursor.selectedText();
    // Replacing the selection becomes a single undo step.
    cursor.beginEditBlock();
    cursor.insertText(before + selected + after);
    cursor.endEditBlock();
    // With nothing selected the cursor lands between the markers, ready for typing; otherwise it
    // lands after the closing one. For "**" at position 5, an empty selection gives 5 + 2 = 7, and
    // "Hej" gives 5 + 2 + 3 + 2 = 12.
    const int position = start == end
        ? start + int(before.size())
        : start + int(before.size() + selected.size() + after.size());
    cursor.setPosition(position);
    m_editor->setTextCursor(cursor);
    // Raised directly, without the comparison that onFieldChanged makes.
    m_modified = true;
    refresh();
}

// "Ändrad" is raised by the first change that makes the text differ from what was loaded or last
// saved, and stays until the next save.
void FileEditScreen::onFieldChanged()
{
    // The flag is tested first, so that once it is up the whole text is no longer compared at each
    // keystroke.
    if (m_modified || text() == m_baseline)
        return;
    m_modified = true;
    refresh();
}

QCoro::Task<> FileEditScreen::save()
{
    const Guard guard(this);
    // The local copy stays in use through the wait, even if AppState::api changes meanwhile.
    const auto api = AppState::api;
    // A second call during a running save ends here, as does one without a connection; neither
    // emits saveFinished.
    if (m_saving || !api)
        co_return;
    m_saving = true;
    refresh();
    // One snapshot serves as the request and later as the new baseline, so the baseline is exactly
    // what was sent.
    const QString sent = text();
    try {
        co_await api->saveFile(m_entry.rel, sent);
        // The screen may have been closed during the wait, and then no member may be touched.
        if (guard.closed())
            co_return;
        m_modified = false;
        m_baseline = sent;
        CorvaneApp::showMessage(QStringLiteral("Sparad"));
    } catch (const std::exception &e) {
        if (guard.closed())
            co_return;
        // m_modified is left up after a failure, so the save button comes back enabled for another
        // try.
        CorvaneApp::showMessage(failureText(e,
                                    S::pick(QStringLiteral("Kunde inte spara: "),
                                        QStringLiteral("Could not save: "))),
            true);
    }
    m_saving = false;
    refresh();
    // Emitted after success and failure alike, so a listener cannot take it as proof that the file
    // was saved.
    emit saveFinished();
}

QCoro::Task<bool> FileEditScreen::onWillPop()
{
    // True means the screen may be left, and an unchanged text needs no question.
    if (!m_modified)
        co_return true;
    co_return co_await QuestionDialog::ask(QStringLiteral("Osparade ändringar"),
        QStringLiteral("Vill du lämna utan att spara?"), QStringLiteral("Lämna"));
}

QCoro::Task<> FileEditScreen::requestClose()
{
    // Without m_asking, a second press of Escape or a back button would open another question on
    // top of the first.
    if (m_asking)
        co_return;
    const Guard guard(this);
    m_asking = true;
    const bool leave = co_await onWillPop();
    if (guard.closed())
        co_return;
    m_asking = false;
    Navigator &navigator = CorvaneApp::navigator();
    // The stack may have changed while the question was open; popping without this check could
    // remove a different screen.
    if (leave && navigator.top() == this)
        navigator.pop();
}

void FileEditScreen::setPreview(bool on)
{
    // Makes the call do nothing for files that are not Markdown.
    if (!m_previewView)
        return;
    m_preview = on;
    if (on) {
        m_previewView->setPictureSource({ AppState::api, m_entry.rel });
        // Rendered from the field's current text, saved or not, each time the preview is switched
        // on.
        m_previewView->setMarkdown(text(), Markdown::Underline::Off);
    }
    refresh();
}

QUrl FileEditScreen::visualEditorUrl(const QString &serverUrl, const QString &rel)
{
    const QUrl url(serverUrl + QStringLiteral("/edit/") + CorvaneApi::encodePath(rel));
    // A URL that isWebUrl refuses is replaced by an empty one, whose isValid() is false;
    // openInBrowser tests just that.
    return RichTextView::isWebUrl(url) ? url : QUrl();
}

void FileEditScreen::openInBrowser()
{
    const QUrl url = visualEditorUrl(AppState::serverUrl, m_entry.rel);
    // Checked before the URL is handed over, because openUrl would pass other schemes to whatever
    // program the desktop has for them.
    if (!url.isValid()) {
        CorvaneApp::showMessage(S::pick(QStringLiteral("Serverns adress är ingen webbadress"),
                                    QStringLiteral("The server address is not a web address")),
            true);
        return;
    }
    QDesktopServices::openUrl(url);
}

void FileEditScreen::refresh()
{
    const ThemeColors &colors = Theme::colors();
    QPalette palette = m_editor->palette();
    palette.setColor(QPalette::Text, colors.strongText);
    m_editor->setPalette(palette);

    m_badge->setVisible(m_modified);
    m_badge->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 2px 8px;"
                       " font-size: 12px; }")
            .arg(colors.primaryContainer.name(), colors.onPrimaryContainer.name()));
    // The spinner takes the save button's place while a save runs, so only one of the two is
    // visible.
    m_save->setVisible(!m_saving);
    m_save->setEnabled(m_modified);
    m_spinner->setVisible(m_saving);
    if (m_previewToggle) {
        const QString tip = m_preview ? QStringLiteral("Redigera") : QStringLiteral("Förhandsgranskning");
        m_previewToggle->setToolTip(tip);
        m_previewToggle->setAccessibleName(tip);
        m_previewToggle->setIcon(
            Icons::icon(m_preview ? QStringLiteral("edit") : QStringLiteral("preview")));
    }
    if (m_toolbar)
        m_toolbar->setVisible(!m_preview);
    // The cast gives both branches of the conditional a common type, as RichTextView and QTextEdit
    // pointers do not convert to each other.
    m_body->setCurrentWidget(m_preview && m_previewView ? static_cast<QWidget *>(m_previewView)
                                                        : m_editor);
}

// Installed on the editor and on qApp, so events for any object in the application come through
// here; each branch must therefore check what it is looking at.
bool FileEditScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Gaining the focus counts as having had a cursor, even if the user moved nothing.
    if (watched == m_editor && event->type() == QEvent::FocusIn)
        m_hadCursor = true;
    // Tab types a tab in the text; Ctrl+Tab and Ctrl+Shift+Tab move on, so the keyboard can
    // always leave the field.
    if (watched == m_editor && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Shift+Tab usually arrives as Key_Backtab, so both keys are accepted. Only Key_Tab
        // without Shift moves forward; the other combinations move back.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && key->modifiers().testFlag(Qt::ControlModifier)) {
            focusNextPrevChild(key->key() == Qt::Key_Tab
                && !key->modifiers().testFlag(Qt::ShiftModifier));
            // Consumes the key, so the editor does not handle it as well.
            return true;
        }
    }

    // Acts only when the back button alone is held, no dialog is open and this screen is on top.
    // The instance is tested before the navigator is asked for, as the order of the conditions
    // ensures.
    if (event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->buttons() == Qt::BackButton && isVisible()
        && !topDialog()
        && CorvaneApp::instance() && CorvaneApp::navigator().top() == this) {
        startDetached(requestClose(), QStringLiteral("leaving the editor"));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FileEditScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The field waits for the user: the keyboard starts on the back button.
    settleFocus(this, { m_appBar->backButton() });
}
