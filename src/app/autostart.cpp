/*
 * Manages the desktop entry that starts the program at login. The entry's existence is the whole
 * state: enabling writes it, disabling deletes it, and both hand back nothing on success or a text
 * for the user on failure.
 */
#include "app/autostart.h"

#include "utils/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

QString Autostart::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + u"/autostart/corvane.desktop"_s;
}

bool Autostart::isEnabled()
{
    return QFileInfo::exists(entryPath());
}

QString Autostart::execArgument(const QString &argument)
{
    // Field codes start with "%"; a literal one is written twice.
    QString text = argument;
    text.replace(u'%', u"%%"_s);
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    // An empty argument is quoted too, since without the quotes it would vanish from the command
    // line.
    const bool quote = text.isEmpty()
        || std::any_of(text.cbegin(), text.cend(), [](QChar c) { return reserved.contains(c); });
    if (quote) {
        QString quoted;
        // The quoting layer comes before the string layer below: a$b becomes "a\$b" here and
        // "a\\$b" once backslashes are doubled.
        for (const QChar c : std::as_const(text)) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted.append(u'\\');
            quoted.append(c);
        }
        text = u'"' + quoted + u'"';
    }
    // The whole value is a string of the entry, where a backslash is escaped again and a line
    // break cannot stand.
    text.replace(u'\\', u"\\\\"_s);
    // Has to follow the doubling, which would otherwise turn this escape's own backslash into two.
    text.replace(u'\n', u"\\n"_s);
    text.replace(u'\t', u"\\t"_s);
    return text;
}

QString Autostart::entryText(const QString &program)
{
    // The program is escaped on its own, so --background stays outside any quotes as a separate
    // argument.
    return u"[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane\n"
           "Comment=Keeps the chosen folder synchronised in the background\n"
           "Comment[sv]=Håller den valda mappen synkroniserad i bakgrunden\n"
           "Exec="_s
        + execArgument(program)
        + u" --background\n"
          "Icon=corvane\n"
          "Terminal=false\n"
          "NoDisplay=true\n"
          "X-GNOME-Autostart-enabled=true\n"_s;
}

std::optional<QString> Autostart::enable(const QString &program)
{
    const QString path = entryPath();
    const QString binary = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return S::pick(u"Kunde inte skapa mappen %1"_s, u"Could not create the folder %1"_s)
            .arg(QFileInfo(path).absolutePath());
    // QSaveFile replaces the entry only on commit, so a failed write leaves an earlier one as it
    // was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(binary).toUtf8()) < 0
        || !file.commit())
        return S::pick(u"Kunde inte skriva %1: %2"_s, u"Could not write %1: %2"_s)
            .arg(path, file.errorString());
    return std::nullopt;
}

std::optional<QString> Autostart::disable()
{
    QFile file(entryPath());
    // An entry that is already missing counts as removed.
    if (!file.exists() || file.remove())
        return std::nullopt;
    return S::pick(u"Kunde inte ta bort %1: %2"_s, u"Could not remove %1: %2"_s)
        .arg(file.fileName(), file.errorString());
}
