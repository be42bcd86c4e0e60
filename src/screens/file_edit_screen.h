#pragma once

#include "models/file_entry.h"
#include "utils/line_breaks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

class AppBar;
class QLabel;
class QStackedWidget;
class QTextEdit;
class QToolButton;
class RichTextView;
class SpinnerWidget;

// Edits the text of one server file in a monospace field. Markdown and HTML files get a toolbar
// that wraps the selection in the language's markers, Markdown files a preview. Save sends the
// whole text; every way back asks first while there are unsaved changes. Another action opens
// the server's own visual editor in the desktop's web browser.
class FileEditScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Language { Markdown, Html, Other };
    static Language languageOf(const FileEntry &entry);

    // One toolbar button: its tooltip, icon and the markers on each side for each language.
    struct Format
    {
        QString tooltip;
        QString icon;
        QString htmlBefore, htmlAfter, markdownBefore, markdownAfter;
    };
    static const QList<Format> &formats(); // left to right

    FileEditScreen(FileEntry entry, QString initialContent, QWidget *parent = nullptr);
    ~FileEditScreen() override;

    const FileEntry &entry() const { return m_entry; }
    Language language() const { return m_language; }
    bool saving() const { return m_saving; }
    bool preview() const { return m_preview; }
    bool modified() const { return m_modified; }
    QString text() const; // the field's text, as it would be saved

    QWidget *buildToolbar();
    void insertFormat(const QString &htmlBefore, const QString &htmlAfter,
        const QString &markdownBefore, const QString &markdownAfter);
    QCoro::Task<> save();
    QCoro::Task<bool> onWillPop();
    // Asks onWillPop and closes the screen on yes; what every way back does.
    QCoro::Task<> requestClose();
    void setPreview(bool on);
    void openInBrowser();
    // The address of the server's visual editor for `rel`, or an invalid URL when it would not
    // be a web address.
    static QUrl visualEditorUrl(const QString &serverUrl, const QString &rel);

    // Widgets, for tests.
    AppBar *appBar() const { return m_appBar; }
    QList<QToolButton *> formatButtons() const { return m_formatButtons; }
    QToolButton *saveButton() const { return m_save; }

signals:
    void saveFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QString fieldText() const; // every line break as "\n"
    void onFieldChanged();
    void refresh();

    FileEntry m_entry;
    QString m_baseline; // the text whose difference raises `modified`: the initial or saved text
    LineBreaks m_breaks; // the file's own line breaks, which the field shows as "\n"
    Language m_language;
    bool m_saving = false;
    bool m_preview = false;
    bool m_modified = false;
    bool m_hadCursor = false; // the field has had the focus or a cursor set
    bool m_asking = false; // the leave question is open

    AppBar *m_appBar = nullptr;
    QLabel *m_badge = nullptr;
    QToolButton *m_browser = nullptr;
    QToolButton *m_previewToggle = nullptr;
    QToolButton *m_save = nullptr;
    SpinnerWidget *m_spinner = nullptr;
    QWidget *m_toolbar = nullptr;
    QList<QToolButton *> m_formatButtons;
    QStackedWidget *m_body = nullptr;
    QTextEdit *m_editor = nullptr;
    RichTextView *m_previewView = nullptr;
};
