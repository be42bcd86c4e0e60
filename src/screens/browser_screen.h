#pragma once

#include "models/browser_listing.h"
#include "models/file_entry.h"
#include "screens/browser_upload.h"
#include "session/async.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class LoadStateStack;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class BrowserDesktopDrop;
class BrowserDropOverlay;
class BrowserTableHeader;
class BrowserToolbar;
class FileTableView;
class Sidebar;
class TransferProgress;

// The main screen: lists one server folder as a table (folders first), with a path bar, an up
// row, search, sorting by the header, the file operations, desktop file drops and the sidebar.
// Opening a folder or following a breadcrumb changes the folder shown by this same screen; the
// up row and the sidebar replace the screen by a new one.
class BrowserScreen : public QWidget
{
    Q_OBJECT
public:
    explicit BrowserScreen(QString initialPath, QWidget *parent = nullptr);
    ~BrowserScreen() override;

    // State
    QString currentPath() const { return m_currentPath; }
    const QList<FileEntry> &entries() const { return m_entries; }
    const QJsonArray &groups() const { return m_groups; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    QString query() const { return m_query; }
    QString sortKey() const { return m_sortKey; }
    bool sortAscending() const { return m_sortAscending; }
    bool isDragOver() const;

    // Group id -> name, shared by every browser screen of the process, never cleared.
    static QHash<QString, QString> &groupNames() { return BrowserListing::groupNames(); }

    // Reloads the groups (fed to the sidebar and groupNames) and the listing of currentPath.
    // Answers of a superseded load, or arriving after the screen closed, are dropped.
    QCoro::Task<> load();
    void navigateToFolder(const QString &path);
    bool canGoUp() const;
    QList<BrowserListing::Breadcrumb> breadcrumbs() const;
    QList<FileEntry> filtered() const;
    static FileEntry mapGroupEntry(const FileEntry &entry);
    void openEntry(const FileEntry &entry);
    void goUp(); // the up row: replaces this screen by one at the parent folder
    void showError(const QString &text);
    void showSnack(const QString &text);

    // Search and the sort toggles of the header.
    void setQuery(const QString &query);
    void sortBy(const QString &key); // the active key flips direction; another becomes ascending

    // File operations
    QCoro::Task<> createDirDialog();
    QCoro::Task<> createFileDialog();
    QCoro::Task<> renameDialog(FileEntry entry);
    QCoro::Task<> deleteItem(FileEntry entry);
    QCoro::Task<bool> confirmDialog(QString title, QString body);
    QCoro::Task<> dropOnFolder(FileEntry dropped, FileEntry target);
    QCoro::Task<> uploadFiles();
    QCoro::Task<> uploadDroppedFiles(QStringList paths);

    // Groups
    QCoro::Task<> createGroupDialog();
    void manageMembers(const QString &groupId, const QString &groupName); // reloads on close

    // Widgets, for the sidebar's host and for tests.
    Sidebar *sidebar() const { return m_sidebar; }
    FileTableView *table() const { return m_table; }
    QLineEdit *searchField() const;
    QWidget *pathBar() const; // the crumbs
    QPushButton *tryAgainButton() const;
    QLabel *errorLabel() const;
    QToolButton *refreshButton() const;
    QToolButton *newFileButton() const;
    QToolButton *newFolderButton() const;
    QToolButton *uploadButton() const;

signals:
    void loadFinished(); // after every load that was not superseded (tests wait on it)

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildToolbar();
    QWidget *buildContent();
    QWidget *buildDesktopLayout();
    void buildTablePage(); // into the content page

    void setLoading(bool loading);
    void setDragOver(bool over);
    void refreshTable(); // the model's entries, search, sort and up row; then the body
    void refreshBody(); // which of progress, error, table, empty message is shown
    void refreshPathBar();
    void refreshLook(); // colours and icons of the current theme
    void retranslate();
    void startLoad();
    void reloadIf(bool changed);
    QCoro::Task<> uploadEach(QStringList paths, BrowserUpload::Source source);
    TransferProgress *addUploadProgress(const QList<QFileInfo> &files);
    void showGroups(const QJsonArray &groups);
    QCoro::Task<> openFileViewer(FileEntry entry);
    QCoro::Task<> runMembersDialog(QString groupId, QString groupName);

    QString m_currentPath;
    QList<FileEntry> m_entries;
    QJsonArray m_groups;
    bool m_loading = true;
    std::optional<QString> m_error;
    QString m_query;
    QString m_sortKey = QStringLiteral("name");
    bool m_sortAscending = true;

    Generation m_loadGeneration;
    bool m_shownOnce = false;

    BrowserListing::FileTableModel *m_model = nullptr;
    Sidebar *m_sidebar = nullptr;
    BrowserToolbar *m_toolbar = nullptr;
    LoadStateStack *m_body = nullptr;
    QWidget *m_tablePage = nullptr;
    BrowserTableHeader *m_header = nullptr;
    FileTableView *m_table = nullptr;
    QLabel *m_emptyLabel = nullptr;
    BrowserDropOverlay *m_overlay = nullptr;
    BrowserDesktopDrop *m_desktopDrop = nullptr;
    QWidget *m_emptyPage = nullptr;
    QVBoxLayout *m_transfers = nullptr; // one progress strip per running upload batch
};
