// Starting at login: the sync screen's switch writes and removes the XDG autostart entry, the
// entry passes desktop-file-validate and starts exactly this binary hidden, whatever its path.

#include "screen_harness.h"

#include "app/autostart.h"
#include "app/corvane_app.h"
#include "screens/sync_screen.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The Exec key's value of an entry's text, with its string escapes undone.
QString execValue(const QString &entry)
{
    // The first line that starts with Exec= decides the result. An entry without one gives a null
    // string, which execArguments() splits into an empty list, so the callers' comparisons fail.
    for (const QString &line : entry.split(u'\n')) {
        if (!line.startsWith(u"Exec="_s))
            continue;
        QString value;
        for (qsizetype i = 5; i < line.size(); ++i) {
            if (line.at(i) == u'\\' && i + 1 < line.size()) {
                const QChar next = line.at(++i);
                // An escaped n or t becomes a line break or a tab, and any other escaped character
                // stands for itself. A path's single backslash is four in the entry: this step
                // leaves two, and the quoting rule in execArguments() leaves one.
                value.append(next == u'n' ? u'\n' : next == u't' ? u'\t' : next);
            } else {
                value.append(line.at(i));
            }
        }
        return value;
    }
    return {};
}

// The arguments of an Exec value as a launcher splits them: double quotes group, and inside
// them a backslash escapes the next character; "%%" is one "%".
QStringList execArguments(const QString &exec)
{
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Set once a quote is seen, so that "" counts as an empty argument instead of vanishing.
    bool any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // Tested before the quote branch, so an escaped quote does not end the group. Outside
        // quotes a backslash is an ordinary character.
        if (quoted && c == u'\\' && i + 1 < exec.size()) {
            current.append(exec.at(++i));
        } else if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if (c == u'%' && i + 1 < exec.size() && exec.at(i + 1) == u'%') {
            // Holds inside and outside quotes: /tmp/100%%/corvane gives /tmp/100%/corvane. A
            // single % falls through to the last branch and is kept.
            current.append(u'%');
            ++i;
        } else if (c == u' ' && !quoted) {
            // Several blanks in a row make no empty arguments.
            if (any || !current.isEmpty())
                arguments.append(current);
            current.clear();
            any = false;
        } else {
            current.append(c);
        }
    }
    // The last argument has no blank after it to end it.
    if (any || !current.isEmpty())
        arguments.append(current);
    return arguments;
}

// desktop-file-validate's complaints about `path` (empty when it passes), or nothing when the
// tool is not installed.
std::optional<QString> validatorComplaints(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    if (tool.isEmpty())
        return std::nullopt;
    QProcess validate;
    validate.start(tool, { path });
    validate.waitForFinished();
    const QString said
        = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
    // A zero exit code is not enough, as output with the word "error" also counts as a complaint.
    // Other output, such as a warning, passes and is dropped.
    return validate.exitCode() == 0 && !said.contains(u"error"_s) ? QString() : said;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void click(QCheckBox *box)
{
    // The click lands near the left edge, on the box itself. The default point is the widget's
    // centre, which can miss when the check box is stretched wider than its text.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Points the configuration folder at a temporary one before any test asks for the entry's
        // path, so the user's own autostart entry stays untouched.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        QVERIFY2(m_ui.isRunning(), "the reference server did not start");
        QVERIFY(m_ui.addUser(u"bob"_s, u"read-write"_s));
    }

    void cleanup()
    {
        m_ui.closeWindow();
        // Set again before entryPath() is asked, because entryThatCannotBeWritten() leaves the
        // variable pointing at a plain file.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        QFile::remove(Autostart::entryPath());
    }

    void switchWritesAndRemovesTheEntry()
    {
        const QString path = m_config.path() + u"/autostart/corvane.desktop"_s;
        QCOMPARE(Autostart::entryPath(), path);
        m_ui.signIn(u"bob"_s);
        auto *screen = new SyncScreen;
        m_ui.show(screen);
        QCheckBox *loginStart = screen->loginStartSwitch();
        QCOMPARE(loginStart->text(), u"Starta vid inloggning"_s);
        QVERIFY(!loginStart->isChecked());

        click(loginStart);
        QVERIFY(loginStart->isChecked());
        QVERIFY(QFile::exists(path));
        const QString entry = readText(path);
        // The switch enters the running program, which here is the test binary.
        QCOMPARE(execArguments(execValue(entry)),
            QStringList({ QCoreApplication::applicationFilePath(), u"--background"_s }));
        if (const auto complaints = validatorComplaints(path))
            QVERIFY2(complaints->isEmpty(), qPrintable(*complaints));
        else
            qWarning("desktop-file-validate is not installed: the entry's form went unchecked");
        QVERIFY(!screen->autoSync()); // the other switch is a setting of its own

        click(loginStart);
        QVERIFY(!loginStart->isChecked());
        QVERIFY(!QFile::exists(path));
        QVERIFY(m_ui.messages.isEmpty());

        // The switch shows the entry as it stands when the screen opens.
        QVERIFY(!Autostart::enable());
        // The entry was made by enable() and not by a switch, so the new screen can only know of
        // it by looking.
        auto *again = new SyncScreen;
        CorvaneApp::navigator().push(again);
        QVERIFY(again->loginStartSwitch()->isChecked());
    }

    // An entry that cannot be written is said, and the switch stays off.
    void entryThatCannotBeWritten()
    {
        // A plain file stands where the configuration folder should be. Nothing can be created
        // below it, not even by root, whom missing write permission would not stop.
        const QString blocker = m_config.path() + u"/not-a-folder"_s;
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker));
        m_ui.signIn(u"bob"_s);
        auto *screen = new SyncScreen;
        m_ui.show(screen);
        click(screen->loginStartSwitch());
        QVERIFY(!screen->loginStartSwitch()->isChecked());
        QTRY_COMPARE(m_ui.messages.size(), 1);
        QVERIFY(m_ui.messages.first().second);
        QVERIFY2(
            m_ui.messages.first().first.contains(blocker), qPrintable(m_ui.messages.first().first));
    }

    void programPathsComeBackWhole_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << u"/usr/bin/corvane"_s;
        QTest::newRow("blanks") << u"/opt/My Apps/corvane"_s;
        // These four characters need a backslash inside a quoted Exec argument, and that backslash
        // needs escaping again in the entry.
        QTest::newRow("quotes, dollar, backslash, backtick") << u"/tmp/a\"b$c\\d`e/corvane"_s;
        // A lone % would start a field code in an Exec line, so it has to be doubled.
        QTest::newRow("percent") << u"/tmp/100%/corvane"_s;
        QTest::newRow("shell characters") << u"/tmp/x;y&z|(w)/cor*vane?"_s;
        QTest::newRow("non-ASCII") << u"/home/åsa/bin/corvane"_s;
    }

    void programPathsComeBackWhole()
    {
        QFETCH(QString, program);
        // A true result means an error, hence the negation here and for disable().
        QVERIFY(!Autostart::enable(program));
        const QString entry = readText(Autostart::entryPath());
        QCOMPARE(execArguments(execValue(entry)), QStringList({ program, u"--background"_s }));
        if (const auto complaints = validatorComplaints(Autostart::entryPath()))
            QVERIFY2(complaints->isEmpty(), qPrintable(*complaints + u"\n"_s + entry));
        QVERIFY(!Autostart::disable());
        QVERIFY(!Autostart::isEnabled());
        QVERIFY(!Autostart::disable()); // no entry: nothing to do, no error
    }

private:
    // Declared before m_ui, so it is destroyed after it and the folder outlives the window.
    QTemporaryDir m_config;
    testsupport::ScreenHarness m_ui;
};

QTEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
