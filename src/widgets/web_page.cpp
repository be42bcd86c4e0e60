#include "widgets/web_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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
    // Only beside the executable (the build tree), in the installed library folder relative to
    // it, or the file a test names: never a search path that someone else could put a library
    // into.
    QString file = pluginFile();
    if (file.isEmpty()) {
        const QDir bin(QCoreApplication::applicationDirPath());
        const QString name = QStringLiteral("corvane_webview.so");
        file = bin.filePath(name);
        if (!QFileInfo::exists(file))
            file = QDir::cleanPath(
                bin.filePath(QStringLiteral(CORVANE_INSTALLED_PLUGIN_DIR "/") + name));
    }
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
