// The window around every screen: the navigation stack, the mouse's back button, the message
// bar and the two themes.

#include "app/routes.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "app/icons.h"
#include "app/message_bar.h"
#include "session/secure_store.h"
#include "app/theme.h"
#include "app/dialog_host.h"
#include "widgets/question_dialog.h"
#include "await_task.h"
#include "widgets/load_state_stack.h"
#include "widgets/app_bar.h"
#include "widgets/elided_label.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>

using testsupport::waitUntil;

namespace {

// The object name doubles as the label text, so tests can find a page by name or read which one is
// on top. The page has no parent; whoever is handed it takes over its lifetime.
QWidget *page(const QString &name)
{
    auto *widget = new QLabel(name);
    widget->setObjectName(name);
    return widget;
}

// Runs the deferred deletions of closed pages.
void flushDeletes()
{
    // Needed because processEvents() alone does not deliver deleteLater() requests. The null
    // receiver means the pending deletions of all objects run, not just those of pages.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A press (and release) of `button` with the pressed-buttons mask `buttons`, as the platform
// delivers it to a widget.
void press(QWidget *target, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The events go straight to `target` through sendEvent(), so their effects are in place when
    // this returns and callers can check at once. If the press closes the target, the release
    // still needs a live object, which holds as long as closing deletes through deleteLater().
    const QPointF local(target->width() / 2.0, target->height() / 2.0);
    const QPointF global = target->mapToGlobal(local);
    QMouseEvent down(QEvent::MouseButtonPress, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    // On a release the mask no longer contains the released button, hence NoButton here while the
    // press carries `buttons`.
    QMouseEvent up(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

// Pushes `page` and records when the navigator reports it closed.
QCoro::Task<> pushAndRecord(QWidget *page, std::shared_ptr<bool> done)
{
    // A QCoro task starts running when called, so the page is pushed before the caller gets
    // control back; only the line after the await is delayed. The flag is shared so that the
    // suspended coroutine can still write to it after a failed check has ended the test function.
    co_await CorvaneApp::navigator().pushAndWait(page);
    *done = true;
}

} // namespace

// Qt Test runs the private slots as tests: initTestCase() once, then init() and cleanup() around
// every test function and, for those with a `_data` partner, around every row. Each row therefore
// begins with a new window holding the single page "home".
class TestAppShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void navigatorPushReplaceClear();
    void pushAndWaitCompletesWhenThePageCloses_data();
    void pushAndWaitCompletesWhenThePageCloses();
    void backMouseButtonClosesDialogThenPage();
    void onlyTheBackButtonAloneGoesBack_data();
    void onlyTheBackButtonAloneGoesBack();
    void messageBarQueuesMessages();
    void themeSwitchAppliesPalettes();
    void lightSchemeComesFromTheSeed();
    void iconsDrawLigatures();
    void dialogHoldsTheInputAndGivesTheFocusBack();
    void userTextStaysPlainText_data();
    void userTextStaysPlainText();

private:
    // Recreated by init() and dropped by cleanup(), so pages and messages of one test do not reach
    // the next.
    std::unique_ptr<CorvaneApp> m_window;
};

// Runs before the first init(), so screens and store are in place before a window is built or the
// theme mode is set.
void TestAppShell::initTestCase()
{
    registerScreens();
    AppState::setStore(std::make_unique<MemoryStore>());
}

void TestAppShell::init()
{
    // Set before the window is built, because a previous test may have ended in another mode;
    // themeSwitchAppliesPalettes() starts by checking the dark colours.
    AppState::themeModeNotifier->setValue(ThemeMode::Dark);
    m_window = std::make_unique<CorvaneApp>(page(QStringLiteral("home")));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestAppShell::cleanup()
{
    // The window goes first, then the deletions still pending, so closed pages do not linger into
    // the next test.
    m_window.reset();
    flushDeletes();
}

void TestAppShell::navigatorPushReplaceClear()
{
    Navigator &nav = CorvaneApp::navigator();
    QSignalSpy closed(&nav, &Navigator::pageClosed);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("corvane"));
    QCOMPARE(nav.depth(), 1);
    QVERIFY(!nav.canGoBack());

    // A QPointer turns null when its object is deleted, which lets the test tell a closed page
    // from a destroyed one.
    QPointer<QWidget> a = page(QStringLiteral("a"));
    nav.push(a);
    QCOMPARE(nav.depth(), 2);
    QCOMPARE(nav.top(), a.data());
    QVERIFY(a->isVisible());
    QVERIFY(nav.canGoBack());

    QPointer<QWidget> b = page(QStringLiteral("b"));
    nav.replace(b);
    QCOMPARE(nav.depth(), 2);
    QCOMPARE(nav.top(), b.data());
    QCOMPARE(closed.count(), 1);
    // The signal carries the closed page. Only the pointer is compared here, ahead of the flush
    // that destroys the page.
    QCOMPARE(closed.at(0).at(0).value<QWidget *>(), a.data());
    QVERIFY(!nav.contains(a));
    flushDeletes();
    QVERIFY(a.isNull());

    nav.pop();
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.top()->objectName(), QStringLiteral("home"));
    QVERIFY(nav.top()->isVisible());
    nav.pop(); // never the last page
    QCOMPARE(nav.depth(), 1);

    nav.push(page(QStringLiteral("c")));
    nav.push(page(QStringLiteral("d")));
    QPointer<QWidget> alone = page(QStringLiteral("alone"));
    // Drops the earlier closings of "a" and "b", so the count below covers clearAndPush() alone:
    // "home", "c" and "d" make 3.
    closed.clear();
    nav.clearAndPush(alone);
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.top(), alone.data());
    QCOMPARE(closed.count(), 3);
    flushDeletes();
    // Unlike pop(), clearAndPush() does remove the first page, and after the flush it is no longer
    // among the window's children.
    QCOMPARE(m_window->findChildren<QLabel *>(QStringLiteral("home")).size(), 0);
    QVERIFY(!alone.isNull());
}

// Each row names one way for a page to go away; the test turns the name into a call. "delete" is
// the case where the page is destroyed without asking the navigator, and the waiter must still
// wake.
void TestAppShell::pushAndWaitCompletesWhenThePageCloses_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("popped") << "pop";
    QTest::newRow("back") << "back";
    QTest::newRow("replaced") << "replace";
    QTest::newRow("cleared away") << "clear";
    QTest::newRow("deleted") << "delete";
}

void TestAppShell::pushAndWaitCompletesWhenThePageCloses()
{
    QFETCH(QString, how);
    Navigator &nav = CorvaneApp::navigator();
    auto done = std::make_shared<bool>(false);
    QPointer<QWidget> pushed = page(QStringLiteral("pushed"));
    // The returned task is dropped on purpose: the coroutine lives on by itself and reports
    // through `done`.
    pushAndRecord(pushed, done);
    QCOMPARE(nav.top(), pushed.data());

    // Nothing completes while the page is open, nor when another page closes.
    nav.push(page(QStringLiteral("above")));
    nav.pop();
    QCoreApplication::processEvents(); // a wrongly woken waiter would have resumed by now
    QVERIFY(!*done);

    if (how == QLatin1String("pop"))
        nav.pop();
    else if (how == QLatin1String("back"))
        nav.back();
    else if (how == QLatin1String("replace"))
        nav.replace(page(QStringLiteral("other")));
    else if (how == QLatin1String("clear"))
        nav.clearAndPush(page(QStringLiteral("other")));
    else
        delete pushed.data();
    // Polls instead of checking directly, since the waiter may be resumed from the event loop.
    QVERIFY(waitUntil([&] { return *done; }, 2000));
    QVERIFY(!nav.contains(pushed));
}

void TestAppShell::backMouseButtonClosesDialogThenPage()
{
    Navigator &nav = CorvaneApp::navigator();
    QWidget *home = nav.top();
    QWidget *second = page(QStringLiteral("second"));
    nav.push(second);

    auto *dialog = new QDialog(m_window.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The spy keeps the recorded result, so it can be read after the dialog has closed.
    QSignalSpy finished(dialog, &QDialog::finished);
    // open() returns at once, where exec() would block the test in a nested loop.
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(QApplication::activeModalWidget(), dialog);
    // There is a page to go back from, so the depth staying at 2 below shows that the dialog took
    // the press and not that nothing could be popped.
    QVERIFY(nav.canGoBack());

    press(dialog, Qt::BackButton, Qt::BackButton);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    QCOMPARE(nav.depth(), 2); // the dialog went, the page stays

    press(second, Qt::BackButton, Qt::BackButton);
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.top(), home);

    press(home, Qt::BackButton, Qt::BackButton); // the first page stays
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.top(), home);
}

// The flags travel as int and are cast back in the test. The mask must equal the back button, not
// merely contain it: back alone is 8 and goes back, back with left held is 8 + 1 = 9 and does not.
void TestAppShell::onlyTheBackButtonAloneGoesBack_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<bool>("goesBack");
    QTest::newRow("back alone (mask 8)") << int(Qt::BackButton) << int(Qt::BackButton) << true;
    QTest::newRow("back with left held")
        << int(Qt::BackButton) << int(Qt::BackButton | Qt::LeftButton) << false;
    QTest::newRow("left") << int(Qt::LeftButton) << int(Qt::LeftButton) << false;
    QTest::newRow("right") << int(Qt::RightButton) << int(Qt::RightButton) << false;
    QTest::newRow("forward") << int(Qt::ForwardButton) << int(Qt::ForwardButton) << false;
}

void TestAppShell::onlyTheBackButtonAloneGoesBack()
{
    QFETCH(int, button);
    QFETCH(int, buttons);
    QFETCH(bool, goesBack);
    Navigator &nav = CorvaneApp::navigator();
    QWidget *top = page(QStringLiteral("top"));
    nav.push(top);
    press(top, Qt::MouseButton(button), Qt::MouseButtons(buttons));
    // The push made the depth 2, so going back leaves 1 and an ignored press leaves 2.
    QCOMPARE(nav.depth(), goesBack ? 1 : 2);
}

void TestAppShell::messageBarQueuesMessages()
{
    MessageBar *bar = m_window->findChild<MessageBar *>(QStringLiteral("messageBar"));
    QVERIFY(bar);
    QCOMPARE(bar->duration(), 4000);
    QVERIFY(!bar->isVisible());
    // Shortened so the queue moves on within the test; with 4000 ms the 3000 ms wait below would
    // run out first.
    bar->setDuration(150);

    CorvaneApp::showMessage(QStringLiteral("Sparad"));
    CorvaneApp::showMessage(QStringLiteral("Behörighet saknas"), true);
    QCOMPARE(bar->text(), QStringLiteral("Sparad"));
    QVERIFY(!bar->isError());
    QVERIFY(bar->isVisible());
    // The message on show is not counted: two were sent, one is visible, one waits.
    QCOMPARE(bar->pending(), 1);
    // At the bottom of the window, inside it.
    QVERIFY(bar->geometry().bottom() < m_window->height());
    QVERIFY(bar->geometry().top() > m_window->height() / 2);

    // The second message takes over when the first one's 150 ms are up, and brings its error flag
    // and colour with it.
    QVERIFY(waitUntil([&] { return bar->text() == QStringLiteral("Behörighet saknas"); }, 3000));
    QVERIFY(bar->isError());
    QCOMPARE(bar->palette().color(QPalette::Window), MessageBar::errorBackground());
    QVERIFY(bar->isVisible());

    QVERIFY(waitUntil([&] { return !bar->isVisible(); }, 3000));
    QCOMPARE(bar->text(), QString());
    QCOMPARE(bar->pending(), 0);

    // A click dismisses at once; the next message follows.
    bar->setDuration(60000);
    CorvaneApp::showMessage(QStringLiteral("ett"));
    CorvaneApp::showMessage(QStringLiteral("två"));
    QTest::mouseClick(bar, Qt::LeftButton);
    QCOMPARE(bar->text(), QStringLiteral("två"));
    // The red of the earlier error message must not stick to an ordinary one.
    QVERIFY(bar->palette().color(QPalette::Window) != MessageBar::errorBackground());
}

void TestAppShell::themeSwitchAppliesPalettes()
{
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x0D1117));
    QCOMPARE(QApplication::palette().color(QPalette::Highlight), QColor(0x58A6FF));
    QVERIFY(qApp->styleSheet().contains(QLatin1String("border-radius")));

    // The palette checks follow without running the event loop, so setting the value has to apply
    // the theme before it returns.
    AppState::themeModeNotifier->setValue(ThemeMode::Light);
    const ThemeColors light = Theme::light();
    QCOMPARE(QApplication::palette().color(QPalette::Window), light.pageBackground);
    QCOMPARE(QApplication::palette().color(QPalette::Highlight), light.primary);
    QCOMPARE(QApplication::palette().color(QPalette::WindowText), QColor(0x111111));
    QCOMPARE(Theme::colors().primary, light.primary);

    // The change fades in: a picture of the old look lies on top and goes away after 200 ms.
    QWidget *fade = m_window->findChild<QWidget *>(QStringLiteral("themeFade"));
    QVERIFY(fade);
    QVERIFY(fade->isVisible());
    // The overlay has to be gone, not just hidden: the lookup by name must find nothing.
    QVERIFY(waitUntil(
        [&] { return !m_window->findChild<QWidget *>(QStringLiteral("themeFade")); }, 2000));

    AppState::themeModeNotifier->setValue(ThemeMode::Dark);
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x0D1117));
    QCOMPARE(QApplication::palette().color(QPalette::Base), QColor(0x161B22));
    QCOMPARE(QApplication::palette().color(QPalette::Text), QColor(0xC9D1D9));
}

void TestAppShell::lightSchemeComesFromTheSeed()
{
    const ThemeColors light = Theme::light();
    // The seed's HSL hue is about 212, so with the tolerance of 12 the roles below may lie between
    // roughly 200 and 224.
    const QColor seed(0x0969DA);
    // The tonal roles keep the seed's hue, and are ordered in lightness as the roles require.
    for (const QColor &role : { light.primary, light.primaryContainer, light.onPrimaryContainer })
        QVERIFY2(qAbs(role.hslHue() - seed.hslHue()) <= 12,
            qPrintable(role.name() + " vs " + seed.name()));
    // From dark to light the order is onPrimaryContainer, primary, primaryContainer.
    QVERIFY(light.primary.lightness() < light.primaryContainer.lightness());
    QVERIFY(light.onPrimaryContainer.lightness() < light.primary.lightness());
    QCOMPARE(light.onPrimary, QColor(Qt::white));
    QVERIFY(light.surface.lightness() > 240);
    QCOMPARE(light.onSurface, QColor(0x111111));
    QCOMPARE(light.onSurfaceVariant, QColor(0x222222));
    QCOMPARE(light.bodyTextSmall, QColor(0x222222));
    // Hue is a circle and red sits at its seam, so both ends of the range count.
    QVERIFY(light.error.hslHue() < 20 || light.error.hslHue() > 340); // red

    const ThemeColors dark = Theme::dark();
    // Built with fromRgba() because the QColor constructor taking an RGB number ignores alpha;
    // 0x80 is about half transparent.
    QCOMPARE(dark.outlineVariant, QColor::fromRgba(0x8030363D));
    QCOMPARE(dark.error, QColor(0xCF6679));
    QCOMPARE(dark.secondary, QColor(0x03DAC6));
}

void TestAppShell::iconsDrawLigatures()
{
    // A ligature draws one glyph, not its name as text: some pixels are set, and the picture
    // differs from that of another name.
    const QImage anchor = Icons::pixmap(QStringLiteral("anchor"), Qt::black, 48).toImage();
    const QImage folder = Icons::pixmap(QStringLiteral("folder"), Qt::black, 48).toImage();
    QVERIFY(!anchor.isNull());
    // Counts pixels that are more than half opaque, so faint antialiased edges do not make an
    // almost empty picture pass.
    int inked = 0;
    for (int y = 0; y < anchor.height(); ++y)
        for (int x = 0; x < anchor.width(); ++x)
            inked += qAlpha(anchor.pixel(x, y)) > 128;
    QVERIFY2(inked > 100, qPrintable(QString::number(inked)));
    QVERIFY(anchor != folder);
    QVERIFY(!Icons::icon(QStringLiteral("folder")).isNull());
    QVERIFY(!Icons::icon(QStringLiteral("folder")).pixmap(24, 24).isNull());
}

// A dialog is a window of its own that holds the input while it is open: it takes the keyboard
// on its safe answer, keys typed into the window beside it go nowhere, and a press beside it
// closes it without reaching the control under the pointer. The keyboard then goes back to the
// control that opened it.
void TestAppShell::dialogHoldsTheInputAndGivesTheFocusBack()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *opener = new QPushButton(QStringLiteral("Öppna"), page);
    auto *beneath = new QPushButton(QStringLiteral("Under"), page);
    auto *field = new QLineEdit(page);
    layout->addWidget(opener);
    layout->addWidget(beneath);
    layout->addWidget(field);
    CorvaneApp::navigator().push(page);
    m_window->activateWindow();
    // QApplication::focusWidget() reports nothing while no window of the application is active, so
    // the focus checks below depend on this.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    opener->setFocus();
    QSignalSpy clicked(beneath, &QPushButton::clicked);

    auto *dialog = new QuestionDialog(QStringLiteral("Fråga"), QStringLiteral("Säker?"),
        QStringLiteral("Ja"));
    // Runs the dialog without blocking; `answer` receives the result once it closes.
    const auto answer = testsupport::startTask(runDialog(dialog));
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == dialog->cancelButton(); }));
    QCOMPARE(topDialog(), dialog);
    QVERIFY(dialog->isWindow());
    QCOMPARE(dialog->parentWidget(), m_window.get()); // over the window it was opened from

    // Typed straight at the field, although the focus is in the dialog, and still nothing may
    // arrive.
    QTest::keyClicks(field, QStringLiteral("abc"));
    QCOMPARE(field->text(), QString());

    const QPoint under = beneath->mapTo(m_window.get(), beneath->rect().center());
    // Clicks through the native window rather than the button, so that Qt's own dispatch decides
    // who gets the press. The position is therefore in window coordinates.
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, under);
    QVERIFY(waitUntil([&] { return answer->finished; }));
    // The value is read only after `finished`, when the task has stored it.
    QCOMPARE(*answer->result.value, int(QDialog::Rejected));
    QCOMPARE(clicked.count(), 0);
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == opener; }));
    QCOMPARE(topDialog(), nullptr);
}

// Names, titles and messages from users and the server are shown as typed: a screen reader reads
// the text of a label that Qt took for markup without its tags, its line breaks joined.
void TestAppShell::userTextStaysPlainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("tag") << QStringLiteral("Fix the <div> layout");
    QTest::newRow("bold") << QStringLiteral("<b>fet</b> resten");
    QTest::newRow("line break") << QStringLiteral("första\nandra");
    QTest::newRow("entity") << QStringLiteral("Q&amp;A");
}

void TestAppShell::userTextStaysPlainText()
{
    QFETCH(QString, text);
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *bar = new AppBar(text, AppBar::Title::Selectable, page);
    auto *stack = new LoadStateStack(page);
    stack->errorLabel()->setText(text);
    // Brings the error page to the front, so the label is checked in the state in which a user
    // meets it.
    stack->setCurrentWidget(stack->errorPage());
    auto *plain = new QLabel(text, page);
    auto *elided = new ElidedLabel(text, page); // its whole text is its tooltip
    layout->addWidget(elided);
    layout->addWidget(bar);
    layout->addWidget(stack);
    layout->addWidget(plain);
    CorvaneApp::navigator().push(page);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    for (QLabel *label : { bar->titleLabel(), stack->errorLabel(), plain }) {
        // The accessible name is used because text() returns the raw string even when the label
        // renders it as markup.
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(label);
        QVERIFY(read);
        QCOMPARE(read->text(QAccessible::Name), text);
    }

    // A tooltip shows the same text, whatever it holds.
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), elided->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(elided, &hover);
    QLabel *tip = nullptr;
    QVERIFY(waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // Qt shows tooltips in a private QLabel subclass, so it can only be recognised by
            // class name; the cast relies on that base class.
            if (widget->inherits("QTipLabel") && widget->isVisible())
                tip = static_cast<QLabel *>(widget);
        }
        return tip != nullptr;
    }));
    // Compares what the reader sees, not the raw tip text: a plain tip is taken literally, any
    // other is rendered as HTML first. An escaped tip thus passes when its rendering gives back
    // the original.
    QTextDocument shown;
    if (tip->textFormat() == Qt::PlainText)
        shown.setPlainText(tip->text());
    else
        shown.setHtml(tip->text());
    QCOMPARE(shown.toPlainText().replace(QChar::LineSeparator, u'\n'), text);
    // A tip left on screen could be picked up by the next row's search for a visible one.
    QToolTip::hideText();
}

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"
