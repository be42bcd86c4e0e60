#pragma once

#include "api/transfer.h"
#include "models/file_entry.h"
#include "session/async.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AppBar;
class QLabel;
class RichTextView;
class QPushButton;
class QStackedWidget;
class LoadStateStack;
class QToolButton;
class QVBoxLayout;
class TransferProgress;

// Shows one server file by its kind: a zoomable picture, rendered Markdown (with underlines),
// rendered HTML or monospace text. From here the text is copied, the file shared with another
// application, its history opened and, unless the session is read-only, the editor; the
// document reloads when the editor closes. Escape closes the viewer.
class FileViewScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { Image, Markdown, Html, Text };
    static Kind kindOf(const FileEntry &entry);

    explicit FileViewScreen(FileEntry entry, QWidget *parent = nullptr);
    ~FileViewScreen() override;

    const FileEntry &entry() const { return m_entry; }
    Kind kind() const { return m_kind; }
    std::optional<QString> content() const { return m_content; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }

    QCoro::Task<> load();
    void copyContent();
    QCoro::Task<> shareFile();
    QCoro::Task<> openEditor();
    void openHistory();

    // Where a shared file is written: `tempDir` and the last component of `name`; none for a name
    // that leaves no usable file name ("", "." or "..").
    static std::optional<QString> sharePath(const QString &tempDir, const QString &name);

    // Widgets, for tests.
    AppBar *appBar() const { return m_appBar; }
    QWidget *contentView() const { return m_view; } // the view of the kind, when shown
    QLabel *errorLabel() const { return m_errorLabel; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }
    TransferProgress *shareProgress() const; // while a share downloads the file

signals:
    void loadFinished(); // after every load that was not superseded
    void shareFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildContent();
    QWidget *markdownView();
    QWidget *desktopHtmlView();
    QWidget *textView();
    QWidget *imageView();
    void close();
    void setLoading(bool loading);
    void refresh(); // body page, actions and the floating button from the state
    void refreshView(); // a fresh view of the kind in the content page
    void placeFloatingButton();
    void hideShareProgress();
    bool mayEdit() const;

    FileEntry m_entry;
    Kind m_kind;
    std::optional<QString> m_content;
    bool m_loading = true;
    std::optional<QString> m_error;
    Generation m_loadGeneration;

    AppBar *m_appBar = nullptr;
    QToolButton *m_share = nullptr;
    QToolButton *m_copy = nullptr;
    QToolButton *m_history = nullptr;
    QToolButton *m_edit = nullptr;
    QToolButton *m_fab = nullptr;
    LoadStateStack *m_body = nullptr;
    QWidget *m_progressPage = nullptr;
    QWidget *m_errorPage = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_tryAgain = nullptr;
    QWidget *m_contentPage = nullptr;
    QWidget *m_view = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QPointer<TransferProgress> m_shareProgress;
    CancelToken m_shareCancel; // stops a share's download when the screen closes
};
