#include "webview/web_page_plugin.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace {

// Every request the page would make beyond its own text is blocked: remote addresses, local
// files, anything. The page itself arrives as a "data:" URL.
class BlockEverything : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const bool ownPage = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
            && info.requestUrl().scheme() == QLatin1String("data");
        info.block(!ownPage);
    }
};

QWebEngineProfile *lockedProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        // The engine exposes a page to screen readers on Linux only with this switch, read when
        // the engine starts: here, before its first profile. A user's own setting stands.
        if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
            qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
        profile = new QWebEngineProfile; // off the record: nothing is kept on disk
        profile->setUrlRequestInterceptor(new BlockEverything(profile));
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    }
    return profile;
}

// Stays on the page it was given: the one navigation it accepts is the load that setPageHtml
// starts.
class LockedPage : public QWebEnginePage
{
public:
    explicit LockedPage(QObject *parent)
        : QWebEnginePage(lockedProfile(), parent)
    {
        QWebEngineSettings *s = settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::AutoLoadImages, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    }

    void show(const QString &html)
    {
        m_expectingOwnLoad = true;
        setHtml(html);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && m_expectingOwnLoad && url.scheme() == QLatin1String("data")) {
            m_expectingOwnLoad = false;
            return true;
        }
        return false;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    bool m_expectingOwnLoad = false;
};

class LockedView : public QWebEngineView, public WebPage
{
public:
    explicit LockedView(QWidget *parent)
        : QWebEngineView(parent)
        , m_page(new LockedPage(this))
    {
        setPage(m_page);
        setContextMenuPolicy(Qt::NoContextMenu);
        connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (m_loadFinished)
                m_loadFinished(ok);
        });
    }

    QWidget *widget() override { return this; }
    void setPageHtml(const QString &html) override { m_page->show(html); }
    void setLoadFinishedHandler(std::function<void(bool)> handler) override
    {
        m_loadFinished = std::move(handler);
    }
    void pageText(QObject *context, std::function<void(const QString &)> done) override
    {
        QPointer<QObject> alive(context);
        m_page->toPlainText([alive, done](const QString &text) {
            if (alive)
                done(text);
        });
    }

private:
    LockedPage *m_page;
    std::function<void(bool)> m_loadFinished;
};

} // namespace

WebPage *WebPagePlugin::create(QWidget *parent)
{
    return new LockedView(parent);
}
