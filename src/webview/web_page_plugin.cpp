#include "webview/web_page_plugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace {

// The pages are handed to the engine as files in a folder of this process's own (readable by
// the user alone, removed at exit): a page given inline as a "data:" URL may be at most 2 MB.
const QTemporaryDir &pageFolder()
{
    static const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/corvane-pages-XXXXXX"));
    return folder;
}

bool isPageFile(const QUrl &url)
{
    return url.isLocalFile() && pageFolder().isValid()
        && QFileInfo(url.toLocalFile()).absolutePath() == QDir(pageFolder().path()).absolutePath();
}

// Every request the page would make beyond its own text is blocked: remote addresses, other
// local files, anything. The page itself is a file of the page folder.
class BlockEverything : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const bool ownPage = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
            && isPageFile(info.requestUrl());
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

    ~LockedPage() override
    {
        if (!m_file.isEmpty())
            QFile::remove(m_file);
    }

    // Writes the page to a new file of the page folder, in UTF-8 with a byte order mark that
    // tells the engine so, and loads it; the page shown before goes with its file. A page that
    // cannot be written fails to load like any other.
    void show(const QString &html)
    {
        if (!m_file.isEmpty())
            QFile::remove(m_file);
        static int pages = 0;
        m_file = pageFolder().filePath(QStringLiteral("page-%1.html").arg(++pages));
        QFile file(m_file);
        const bool written = pageFolder().isValid() && file.open(QIODevice::WriteOnly)
            && file.write("\xEF\xBB\xBF") == 3 && file.write(html.toUtf8()) >= 0 && file.flush();
        file.close();
        m_expected = written ? QUrl::fromLocalFile(m_file) : QUrl();
        if (!written) {
            emit loadFinished(false);
            return;
        }
        load(m_expected);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && !m_expected.isEmpty() && url == m_expected) {
            m_expected.clear();
            return true;
        }
        return false;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    QString m_file; // the page shown now
    QUrl m_expected; // the one navigation accepted: the load of the page given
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
