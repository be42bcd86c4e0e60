#include "widgets/web_page.h"

#include <QCoreApplication>
#include <QPluginLoader>

namespace {

QString &pluginFile()
{
    static QString file;
    return file;
}

} // namespace

namespace WebPages {

void setPluginFile(const QString &path)
{
    pluginFile() = path;
}

WebPage *create(QWidget *parent, QString *error)
{
    // Only the file beside the executable (or the one a test names): never a search path that
    // someone else could put a library into.
    const QString file = pluginFile().isEmpty()
        ? QCoreApplication::applicationDirPath() + QStringLiteral("/corvane_webview.so")
        : pluginFile();
    static QPluginLoader loader; // stays loaded for the rest of the process
    if (loader.fileName() != file)
        loader.setFileName(file);
    auto *factory = qobject_cast<WebPageFactory *>(loader.instance());
    if (!factory) {
        if (error)
            *error = loader.errorString();
        return nullptr;
    }
    return factory->create(parent);
}

} // namespace WebPages
