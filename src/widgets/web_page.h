#pragma once

// A web view that shows one page given as text, kept in a plugin (corvane_webview) that is loaded
// on first use, so the web engine is mapped into the process only once a page is shown.
//
// The page runs locked down: no JavaScript, no plugins, no request to any URL (remote or local
// file), no navigation away from the page given, no new windows. A page of any size is shown
// (it reaches the engine as a private file, not inline).

#include <QString>
#include <QtPlugin>

#include <functional>

class QObject;
class QWidget;

class WebPage
{
public:
    virtual ~WebPage() = default;

    // The view itself; its parent owns it, and deleting it ends this object too.
    virtual QWidget *widget() = 0;
    // Shows `html` in place of the page shown before.
    virtual void setPageHtml(const QString &html) = 0;
    // Called after each page has loaded, with whether it loaded.
    virtual void setLoadFinishedHandler(std::function<void(bool)> handler) = 0;
    // The text of the page as shown, handed to `done` later (never after `context` is gone).
    virtual void pageText(QObject *context, std::function<void(const QString &)> done) = 0;
};

class WebPageFactory
{
public:
    virtual ~WebPageFactory() = default;
    virtual WebPage *create(QWidget *parent) = 0;
};

#define CorvaneWebPageFactory_iid "org.corvane.WebPageFactory/1.0"
Q_DECLARE_INTERFACE(WebPageFactory, CorvaneWebPageFactory_iid)

namespace WebPages {
// Where the plugin is looked for: next to the executable unless set (tests set the built file).
void setPluginFile(const QString &path);
// A new view, or nullptr with `error` set when the plugin cannot be loaded.
WebPage *create(QWidget *parent, QString *error);
} // namespace WebPages
