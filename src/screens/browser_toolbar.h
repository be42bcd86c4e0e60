#pragma once

#include "models/browser_listing.h"

#include <QList>
#include <QScrollArea>
#include <QWidget>

class QHBoxLayout;
class QLineEdit;
class QToolButton;

// The path bar: the breadcrumbs of the folder shown, in a strip that scrolls sideways when they
// do not fit. A click on a crumb asks for its folder.
class BrowserPathBar : public QScrollArea
{
    Q_OBJECT
public:
    explicit BrowserPathBar(QWidget *parent = nullptr);

    QWidget *crumbs() const { return m_crumbs; }
    void showCrumbs(const QList<BrowserListing::Breadcrumb> &crumbs);

signals:
    void folderChosen(const QString &path);

private:
    QWidget *m_crumbs = nullptr;
    QHBoxLayout *m_layout = nullptr;
};

// The bar above the file table: the path bar, the search field, "refresh" and, for users who may
// write, "new file", "new folder" and "upload".
class BrowserToolbar : public QWidget
{
    Q_OBJECT
public:
    BrowserToolbar(bool readOnly, QWidget *parent = nullptr);

    BrowserPathBar *pathBar() const { return m_pathBar; }
    QLineEdit *searchField() const { return m_search; }
    QToolButton *refreshButton() const { return m_refresh; }
    QToolButton *newFileButton() const { return m_newFile; } // null for read-only users
    QToolButton *newFolderButton() const { return m_newFolder; }
    QToolButton *uploadButton() const { return m_upload; }

    void showQuery(const QString &query); // without a queryChanged
    void refreshLook();
    void retranslate();

signals:
    void queryChanged(const QString &query);
    void refreshRequested();
    void newFileRequested();
    void newFolderRequested();
    void uploadRequested();

private:
    QToolButton *addButton(const QString &tooltip, const QString &objectName);

    BrowserPathBar *m_pathBar = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_refresh = nullptr;
    QToolButton *m_newFile = nullptr;
    QToolButton *m_newFolder = nullptr;
    QToolButton *m_upload = nullptr;
};
