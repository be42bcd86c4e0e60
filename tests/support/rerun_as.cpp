/*
 * Finds a command that switches to the user a check needs, and reruns one test function behind it.
 * asOrdinaryUser() and asMounter() answer with the command's words, an empty list when no switch
 * is needed, or nothing when the switch fails here; only a list with words may go on to
 * rerunFunction().
 */
#include "rerun_as.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace testsupport {

namespace {

bool runs(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace

std::optional<QStringList> asOrdinaryUser()
{
    if (::geteuid() != 0)
        return QStringList {};
    const QStringList setpriv { u"setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s,
        u"--clear-groups"_s };
    // Being installed is not enough: a container may forbid the switch, so it is tried out on the
    // harmless "true".
    if (QStandardPaths::findExecutable(setpriv.first()).isEmpty()
        || !runs(setpriv.first(), setpriv.mid(1) + QStringList { u"true"_s }))
        return std::nullopt;
    return setpriv;
}

std::optional<QStringList> asMounter()
{
    if (::geteuid() == 0)
        return QStringList {};
    // Inside the new namespace the user is mapped to root, so asMounter() answers with an empty
    // list in the child and the function does not wrap itself again.
    const QStringList unshare { u"unshare"_s, u"--user"_s, u"--map-root-user"_s, u"--mount"_s };
    if (QStandardPaths::findExecutable(unshare.first()).isEmpty()
        || !runs(unshare.first(), unshare.mid(1) + QStringList { u"true"_s }))
        return std::nullopt;
    return unshare;
}

QString rerunFunction(const QStringList &wrapper, const QString &function)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(wrapper.first(),
        wrapper.mid(1) + QStringList { QCoreApplication::applicationFilePath(), function });
    if (!child.waitForFinished(15 * 60 * 1000))
        return u"the rerun did not end in time"_s;
    const QString output = QString::fromLocal8Bit(child.readAll());
    // It ran, all its checks held, and none was skipped.
    const QRegularExpression passed(u"^PASS   : \\w+::"_s + function + u"\\(\\)$"_s,
        QRegularExpression::MultilineOption);
    // The exit code alone proves too little, as a skipped function also ends with 0; hence the
    // search for the PASS line of this very function.
    const bool ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
        && passed.match(output).hasMatch() && !output.contains(u"\nSKIP   : "_s);
    return ok ? QString() : output;
}

} // namespace testsupport
