#pragma once

#include "models/file_entry.h"
#include "session/async.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class AppBar;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class LoadStateStack;
class QToolButton;
class WebPage;

// The version history of one document as the server renders it: the server's fragment inside a
// page of our own, shown in a locked-down web view, with a list of the versions found in it.
// Choosing a version shows that version with a banner; "Visa senaste" returns to the latest
// state, and users who may write restore the version shown.
class HistoryScreen : public QWidget
{
    Q_OBJECT
public:
    // One version link of the fragment: the text the server accepts as the version, and the
    // link's text.
    struct VersionLink
    {
        QString version;
        QString label;
        bool operator==(const VersionLink &) const = default;
    };

    explicit HistoryScreen(FileEntry entry, QWidget *parent = nullptr);
    ~HistoryScreen() override;

    const FileEntry &entry() const { return m_entry; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    std::optional<QString> version() const { return m_version; }
    QList<VersionLink> versions() const { return m_versions; }
    WebPage *webView() const { return m_webView; }
    QString page() const { return m_page; } // the page last put into the view

    QCoro::Task<> load(std::optional<QString> version = std::nullopt);
    QCoro::Task<> restore(QString version);

    // The page around a fragment, exactly as the view gets it.
    static QString pageHtml(const QString &fragment);
    // The links of a fragment that name a version ("?v=" in their address), in order.
    static QList<VersionLink> versionLinks(const QString &fragment);

    // Widgets, for tests.
    AppBar *appBar() const { return m_appBar; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }

signals:
    void loadFinished(); // after every load that was not superseded
    void pageShown(bool ok); // the web view finished loading the page

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onPageLoaded(bool ok);
    void close();
    void setLoading(bool loading);
    void refresh();
    void showVersions(const QList<VersionLink> &links);
    void showPage(const QString &page);
    void chooseVersion(int row);

    FileEntry m_entry;
    bool m_loading = true;
    bool m_pageFailed = false; // the view could not show the page
    std::optional<QString> m_error;
    std::optional<QString> m_version;
    QList<VersionLink> m_versions;
    QString m_page;
    WebPage *m_webView = nullptr;
    Generation m_loadGeneration;

    AppBar *m_appBar = nullptr;
    QPushButton *m_restore = nullptr;
    QToolButton *m_latest = nullptr;
    LoadStateStack *m_body = nullptr;
    QWidget *m_progressPage = nullptr;
    QWidget *m_errorPage = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_tryAgain = nullptr;
    QWidget *m_contentPage = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerIcon = nullptr;
    QLabel *m_bannerLabel = nullptr;
    QListWidget *m_list = nullptr;
    QStackedWidget *m_pageArea = nullptr;
    QLabel *m_viewError = nullptr;
};
