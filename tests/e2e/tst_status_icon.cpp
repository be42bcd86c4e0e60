// The real app under Xvfb with a status icon host of the test's own: a StatusNotifierWatcher on
// the private session bus, through which the test reads and clicks the icon's menu (the
// com.canonical.dbusmenu the app exports). Closing the window with the watch active keeps the
// process running, "Synka nu" starts a run, a second start shows the running window, "Avsluta"
// ends it; started with --background it syncs without a window until asked for one; without a
// host, closing the window ends the app.

#include "await_task.h"
#include "ref_server.h"

#include "session/secure_store.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros that Qt's own names would meet.
#undef Bool
#undef Status
#undef None
#undef Always
#undef Success
#undef Unsorted
#undef CursorShape
#undef FocusIn
#undef FocusOut
#undef KeyPress
#undef KeyRelease
#undef Expose
#undef FontChange

using namespace Qt::Literals::StringLiterals;
using testsupport::awaitTask;

namespace {

// The well-known name under which applications look for a status icon host. Whoever owns it on the
// session bus is the panel.
const QString watcherService = u"org.kde.StatusNotifierWatcher"_s;

// The panel's side of StatusNotifierItem, as little as Qt's tray icon asks of it.
class FakeWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems MEMBER items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    QStringList items; // "<bus name><object path>" or a bus name
    // Qt's tray icon reads this before it takes the host as present.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    // Qt fills in the trailing message itself; on the bus the method takes just the string.
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        // A client may register by object path alone, and the sender's bus name then has to be put
        // in front: "/StatusNotifierItem" from ":1.7" becomes ":1.7/StatusNotifierItem".
        items.append(service.startsWith(u'/') ? message.service() + service : service);
    }
    void RegisterStatusNotifierHost(const QString &) { }
};

// The watcher on a bus connection of its own, as a panel would be, for as long as it lives.
struct Panel
{
    Panel()
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"panel"_s))
    {
        // The object comes before the name, because a client may call as soon as the name appears.
        // If the object cannot be registered, the name is not claimed at all.
        hosting = bus.registerObject(u"/StatusNotifierWatcher"_s, &watcher,
                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
            && bus.registerService(watcherService);
    }
    ~Panel()
    {
        // The name goes first, so the host is seen to leave before its object does. Disconnecting
        // also frees the connection name "panel" for the next Panel.
        bus.unregisterService(watcherService);
        bus.unregisterObject(u"/StatusNotifierWatcher"_s);
        QDBusConnection::disconnectFromBus(u"panel"_s);
    }
    bool isHosting() const { return hosting; }

    QDBusConnection bus;
    // Calls from the app are answered only while the test's event loop runs, as it does inside the
    // QTRY waits.
    FakeWatcher watcher;
    bool hosting = false;
};

struct MenuEntry
{
    int id = 0;
    QString label;
    // The menu protocol leaves out properties that have their default value, and entries are
    // visible by default.
    bool visible = true;
};

// Flattens one node of the menu tree, which is an id, a property map and an array of children.
// Children are appended before their parent, so a root 0 with children 1 and 2 gives 1, 2, 0;
// menu() relies on the root being last.
void readLayout(const QDBusArgument &argument, QList<MenuEntry> &entries)
{
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Each child arrives wrapped in a variant, which has to be opened before it can be read as
        // a node.
        readLayout(child.variant().value<QDBusArgument>(), entries);
    }
    argument.endArray();
    argument.endStructure();
    // An underscore marks the mnemonic in these labels, so "_Avsluta" has to become "Avsluta" to
    // match the texts in the tests.
    entries.append({ id, properties.value(u"label"_s).toString().remove(u'_'),
        properties.value(u"visible"_s, true).toBool() });
}

// The top-level window whose name is `name`, or 0.
Window findWindow(Display *display, Window under, const char *name)
{
    // Xlib allocates the name, so it is freed before either way out. The window itself is tested
    // first, then its children in depth, as a window manager may have put the app's window inside
    // a frame of its own.
    char *found = nullptr;
    if (XFetchName(display, under, &found) && found) {
        const bool match = qstrcmp(found, name) == 0;
        XFree(found);
        if (match)
            return under;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count))
        return 0;
    Window result = 0;
    // Stops at the first match; the child list is still freed afterwards.
    for (unsigned int i = 0; i < count && !result; ++i)
        result = findWindow(display, children[i], name);
    if (children)
        XFree(children);
    return result;
}

} // namespace

// Each test starts an app process of its own, but the server, the stored settings and the local
// folder are shared by all. Files from earlier tests are therefore still there, and every wait for
// a synced file needs a name not used before.
class TestStatusIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips all the tests, so surroundings that lack a display, a bus
        // or a Secret Service do not count as failures.
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            QSKIP("no X display (the test runs under xvfb-run)");
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus (run inside scripts/with-secret-service)");
        KeychainStore store;
        // Only a probe: the value is not looked at, just whether the store answers.
        if (!awaitTask(store.read(u"server_url"_s)).ok())
            QSKIP("no Secret Service in this session");
        QVERIFY2(m_server.isRunning(), qPrintable(m_server.errorString()));
        const QString token = m_server.login(m_server.adminName(), m_server.adminPassword());
        // The folder that sync_remote_path names below. writeServerFile() needs it, since opening
        // a file does not create its directory.
        QDir().mkpath(m_server.filesDir() + u"/Users/admin/tray"_s);
        // The app runs as a separate process and learns its session and folder pair from these
        // entries; startApp() passes none of it.
        const QList<QPair<QString, QString>> stored { { u"server_url"_s, m_server.baseUrlText() },
            { u"username"_s, u"admin"_s }, { u"token"_s, token }, { u"role"_s, u"admin"_s },
            { u"sync_local_path"_s, m_local.path() },
            { u"sync_remote_path"_s, u"Users/admin/tray"_s },
            { u"sync_auto_startup"_s, u"true"_s } };
        for (const auto &[key, value] : stored)
            QVERIFY(awaitTask(store.write(key, value)).ok());
    }

    void cleanupTestCase()
    {
        awaitTask(KeychainStore().deleteAll());
        // Runs after a skip in initTestCase too, when there may be no display to close.
        if (m_display)
            XCloseDisplay(m_display);
    }

    void closeKeepsSyncingWithAHost()
    {
        // Declared before the process, so it is destroyed after it: the app is gone before its
        // host leaves the bus.
        Panel panel;
        QVERIFY(panel.isHosting());
        FakeWatcher &watcher = panel.watcher;

        writeServerFile(u"first.txt"_s);
        QProcess app;
        startApp(app);
        // The watch starts by itself; its first run brings the server's file.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_local.filePath(u"first.txt"_s)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.items.isEmpty(), 20000);
        const QString item = watcher.items.first();
        // Everything before the first slash: ":1.7/StatusNotifierItem" gives ":1.7", and a plain
        // bus name stays whole.
        const QString itemService = item.section(u'/', 0, 0);
        const QString menuPath = menuPathOf(itemService);
        QVERIFY2(!menuPath.isEmpty(), qPrintable(item));
        QStringList labels;
        // Separators carry no label and are passed over. The comparison then covers both the texts
        // and their order.
        for (const MenuEntry &entry : menu(itemService, menuPath))
            if (entry.visible && !entry.label.isEmpty())
                labels.append(entry.label);
        QCOMPARE(labels,
            QStringList({ u"Öppna Corvane"_s, u"Synka nu"_s, u"Pausa synkronisering"_s,
                u"Öppna lokal mapp"_s, u"Avsluta"_s }));
        pictureOfTheMenu(itemService);
        // A failed check inside the helper only leaves the helper, so the test has to stop here by
        // itself.
        if (QTest::currentTestFailed())
            return;

        const Window window = appWindow();
        QVERIFY(window);
        closeWindow(window);
        QTRY_VERIFY_WITH_TIMEOUT(!isMapped(window), 10000);
        QVERIFY(!menu(itemService, menuPath).isEmpty()); // it answers: still running
        QCOMPARE(app.state(), QProcess::Running);

        // Only "Synka nu" brings a server change this soon (the server is checked every 2 min).
        writeServerFile(u"second.txt"_s);
        click(itemService, menuPath, u"Synka nu"_s);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_local.filePath(u"second.txt"_s)), 30000);

        // A second start shows the running window and ends.
        QProcess second;
        startApp(second);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        // The window id is the one from before the close, so this shows that the window was hidden
        // and brought back, not built anew.
        QTRY_VERIFY_WITH_TIMEOUT(isMapped(window), 10000);
        QCOMPARE(app.state(), QProcess::Running);

        click(itemService, menuPath, u"Avsluta"_s);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // Started at login: the session and the watch come back, the window only when asked for.
    void backgroundStartShowsNoWindow()
    {
        Panel panel;
        QVERIFY(panel.isHosting());
        FakeWatcher &watcher = panel.watcher;

        writeServerFile(u"background.txt"_s);
        QProcess app;
        startApp(app, { u"--background"_s });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_local.filePath(u"background.txt"_s)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.items.isEmpty(), 20000);
        const QString itemService = watcher.items.first().section(u'/', 0, 0);
        const QString menuPath = menuPathOf(itemService);
        // Checked only after the file and the icon have arrived, when the app has had time to open
        // a window. No window at all passes as well, since isMapped() is false for 0.
        QVERIFY(!isMapped(appWindow()));

        click(itemService, menuPath, u"Öppna Corvane"_s);
        // Looked up afresh on each try, because the window may not exist before the click.
        QTRY_VERIFY_WITH_TIMEOUT(isMapped(appWindow()), 20000);
        click(itemService, menuPath, u"Avsluta"_s);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitCode(), 0);
    }

    // No Panel is created here, and those of the other tests ended with their functions, so nobody
    // owns the watcher name.
    void closeQuitsWithoutAHost()
    {
        writeServerFile(u"third.txt"_s);
        QProcess app;
        startApp(app);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_local.filePath(u"third.txt"_s)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(appWindow() && isMapped(appWindow()), 20000);
        // Closed while idle: a run in progress would ask first. The run writes its state last,
        // right before it ends.
        QTRY_VERIFY_WITH_TIMEOUT(stateLists(u"third.txt"_s), 30000);
        closeWindow(appWindow());
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    }

private:
    // Looks for the name as plain bytes without parsing the JSON. A state file that is not there
    // yet gives false, so a waiting caller simply tries again.
    bool stateLists(const QString &name)
    {
        QFile state(m_local.filePath(u".sync_state.json"_s));
        return state.open(QIODevice::ReadOnly) && state.readAll().contains(name.toUtf8());
    }

    void startApp(QProcess &app, const QStringList &arguments = {})
    {
        // Starts from the test's own environment, so the app reaches the same display and the same
        // session bus.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        app.setProcessEnvironment(env);
        // The app's error output appears among the test's own messages.
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(CORVANE_APP_PATH), arguments);
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
    }

    // Writes straight into the server's folder, past the server itself. The content is the file's
    // own name.
    void writeServerFile(const QString &name)
    {
        QFile file(m_server.filesDir() + u"/Users/admin/tray/"_s + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name.toUtf8());
    }

    QString menuPathOf(const QString &itemService)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            itemService, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
        get << u"org.kde.StatusNotifierItem"_s << u"Menu"_s;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        // The reply holds a variant whose content is an object path, hence the two steps. A failed
        // call gives an empty path above.
        const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
        return value.value<QDBusObjectPath>().path();
    }

    QList<MenuEntry> menu(const QString &itemService, const QString &menuPath)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            itemService, menuPath, u"com.canonical.dbusmenu"_s, u"GetLayout"_s);
        // Asks from the root (0), through all levels (-1), with an empty name list for all
        // properties.
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        QList<MenuEntry> entries;
        // The reply is a revision number followed by the layout, so fewer than two arguments leave
        // nothing to read.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return entries;
        readLayout(reply.arguments().at(1).value<QDBusArgument>(), entries);
        entries.removeLast(); // the root
        return entries;
    }

    // Reads the menu anew for each click, so the id belongs to the menu as it is now. An id still
    // at -1 means that no visible entry has the label.
    void click(const QString &itemService, const QString &menuPath, const QString &label)
    {
        int id = -1;
        for (const MenuEntry &entry : menu(itemService, menuPath))
            if (entry.label == label && entry.visible)
                id = entry.id;
        QVERIFY2(id >= 0, qPrintable(label));
        QDBusMessage event = QDBusMessage::createMethodCall(
            itemService, menuPath, u"com.canonical.dbusmenu"_s, u"Event"_s);
        // The types must match the protocol's signature: id, event name, a variant for data and an
        // unsigned timestamp. The variant is wrapped so that it is sent as one, not as a bare
        // integer.
        event << id << u"clicked"_s << QVariant::fromValue(QDBusVariant(0)) << uint(0);
        // The reply shows only that the event was accepted; callers wait for its effect
        // themselves.
        QCOMPARE(QDBusConnection::sessionBus().call(event).type(), QDBusMessage::ReplyMessage);
    }

    // A host that draws no menu of its own asks the app to show it; the picture is kept.
    void pictureOfTheMenu(const QString &itemService)
    {
        // The menu is recognised as the top-level window that was not viewable before the request.
        const QList<Window> before = viewableWindows();
        QDBusMessage ask = QDBusMessage::createMethodCall(itemService, u"/StatusNotifierItem"_s,
            u"org.kde.StatusNotifierItem"_s, u"ContextMenu"_s);
        ask << 900 << 40;
        QCOMPARE(QDBusConnection::sessionBus().call(ask).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(viewableWindows().size() > before.size(), 10000);
        Window menu = 0;
        for (const Window window : viewableWindows())
            if (!before.contains(window))
                menu = window;
        XWindowAttributes shown;
        QVERIFY(XGetWindowAttributes(m_display, menu, &shown));
        const int margin = 24;
        // A crop area as width x height + left + top. A menu of 200 by 150 at 900,40 gives
        // "248x198+876+16"; qMax keeps a menu near the edge from giving a negative offset.
        const QString area = u"%1x%2+%3+%4"_s.arg(shown.width + 2 * margin)
                                 .arg(shown.height + 2 * margin)
                                 .arg(qMax(0, shown.x - margin))
                                 .arg(qMax(0, shown.y - margin));
        QDir().mkpath(QStringLiteral(CORVANE_ARTIFACTS_DIR));
        const QString picture = QStringLiteral(CORVANE_ARTIFACTS_DIR "/status-icon-menu.png");
        QProcess grab;
        grab.start(
            u"import"_s, { u"-window"_s, u"root"_s, u"-crop"_s, area, u"+repage"_s, picture });
        // The picture is an extra: without the tool the test warns and goes on.
        if (!grab.waitForFinished(20000) || grab.exitCode() != 0)
            qWarning("no picture of the menu: ImageMagick's import did not run");
        // Closes the menu again. The wait compares whole lists, so it ends when the same windows
        // are back in the same stacking order.
        QProcess::execute(u"xdotool"_s, { u"key"_s, u"Escape"_s });
        QTRY_VERIFY_WITH_TIMEOUT(viewableWindows() == before, 10000);
    }

    QList<Window> viewableWindows()
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        QList<Window> viewable;
        // Lists only the direct children of the root window, so positions read from them are
        // screen positions.
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return viewable;
        for (unsigned int i = 0; i < count; ++i)
            if (isMapped(children[i]))
                viewable.append(children[i]);
        if (children)
            XFree(children);
        return viewable;
    }

    // The name has to match exactly, including case; the result is 0 while there is no such
    // window.
    Window appWindow() { return findWindow(m_display, DefaultRootWindow(m_display), "corvane"); }

    bool isMapped(Window window)
    {
        XWindowAttributes attributes;
        // Window 0 is turned away before Xlib is asked. IsViewable also demands that every
        // ancestor is mapped, so a window inside a hidden frame does not count.
        return window && XGetWindowAttributes(m_display, window, &attributes)
            && attributes.map_state == IsViewable;
    }

    // What a window manager sends when the user closes a window.
    void closeWindow(Window window)
    {
        // A request, not a forced end: the app handles it as its own close event and can hide, ask
        // or quit.
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        // Format 32 means that the data is read as the long values set below.
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the event goes to the client that created the window.
        XSendEvent(m_display, window, False, NoEventMask, &event);
        // Xlib buffers requests; without the flush the message could sit here while the test
        // already waits for the window to go.
        XFlush(m_display);
    }

    // The test's own X connection, needed because its application object has no GUI.
    Display *m_display = nullptr;
    RefServer m_server;
    // The local side of the synced pair; the folder is removed with the test object.
    QTemporaryDir m_local;
};

// The test itself needs an event loop for D-Bus and the waits, but no windows; those belong to the
// app process.
QTEST_GUILESS_MAIN(TestStatusIcon)
#include "tst_status_icon.moc"
