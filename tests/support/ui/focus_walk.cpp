/*
 * Collects the Tab controls of a window, then presses real Tab keys and compares where the focus
 * went with where the layout says it should go. tabStops finds the controls and sorts them by
 * geometry; walkFocus checks their names, looks for clickable widgets outside the Tab chain, and
 * then drives the keyboard. Faults gather as text in a FocusWalk, whose report puts them on lines.
 * The geometry is read from live widgets, so the window must be shown and laid out before a walk
 * starts.
 */
#include "focus_walk.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <QSet>
#include <QTest>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

namespace testsupport {

namespace {

// The mask is compared with the whole of Qt::TabFocus, so StrongFocus, which includes the Tab bit,
// passes, while ClickFocus alone does not.
bool isControl(QWidget *widget, QWidget *window)
{
    return widget->window() == window && widget->isVisible() && widget->isEnabled()
        && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy();
}

// The children of `parent` that hold a control, in rows from top to bottom, each row from left
// to right.
QList<QWidget *> childrenInReadingOrder(QWidget *parent, const QSet<QWidget *> &holders)
{
    QList<QWidget *> children;
    for (QObject *object : parent->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child && !child->isWindow() && holders.contains(child))
            children.append(child);
    }
    // Sorting by top edge first lets the loop below form the rows in one pass. The sort is stable,
    // so children at the same position keep their order in the parent.
    std::stable_sort(children.begin(), children.end(), [](QWidget *a, QWidget *b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    QList<QList<QWidget *>> rows;
    int rowBottom = 0;
    for (QWidget *child : children) {
        const int centre = child->y() + child->height() / 2;
        // A row with a child at y 0 and height 30 has its bottom at 29. A child at y 10 and height
        // 30 has its centre at 25 and joins that row; at y 20 its centre is 35 and it starts a new
        // one.
        if (rows.isEmpty() || centre >= rowBottom) {
            rows.append(QList<QWidget *>());
            rowBottom = child->geometry().bottom();
        }
        // A taller child extends the row, so a high sidebar keeps everything whose centre lies
        // beside it in the same row.
        rowBottom = std::max(rowBottom, child->geometry().bottom());
        rows.last().append(child);
    }
    QList<QWidget *> ordered;
    for (QList<QWidget *> &row : rows) {
        // Within a row the order so far is by top edge, which a few pixels of alignment decide;
        // reading order needs the left edge first.
        std::stable_sort(row.begin(), row.end(), [](QWidget *a, QWidget *b) {
            return a->x() != b->x() ? a->x() < b->x() : a->y() < b->y();
        });
        ordered += row;
    }
    return ordered;
}

// Appends depth first: a widget that is itself a stop comes before the stops inside it, and a
// child's whole subtree comes before the next child. Branches without a stop are skipped through
// `holders`.
void collectInReadingOrder(QWidget *widget, const QSet<QWidget *> &stops,
    const QSet<QWidget *> &holders, QList<QWidget *> &out)
{
    if (stops.contains(widget))
        out.append(widget);
    for (QWidget *child : childrenInReadingOrder(widget, holders))
        collectInReadingOrder(child, stops, holders, out);
}

// A multi-line field that types a tab character on Tab is left with Ctrl+Tab (the app's
// fields that keep Tab give that way out).
bool keepsTab(QWidget *widget)
{
    // A read-only field counts as one that Tab leaves, whatever its tabChangesFocus says.
    if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
        return !plain->tabChangesFocus() && !plain->isReadOnly();
    if (auto *rich = qobject_cast<QTextEdit *>(widget))
        return !rich->tabChangesFocus() && !rich->isReadOnly();
    return false;
}

// The widget keys go to: an open popup keeps its own focus.
QWidget *focused()
{
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup->focusWidget();
    return QApplication::focusWidget();
}

// Returns the widget focused after the key, which is `from` itself when the key was swallowed and
// nullptr when nothing has the focus.
QWidget *pressTab(QWidget *from)
{
    QTest::keyClick(from, Qt::Key_Tab, keepsTab(from) ? Qt::ControlModifier : Qt::NoModifier);
    return focused();
}

QString describeList(const QList<QWidget *> &widgets)
{
    QStringList parts;
    for (QWidget *widget : widgets)
        parts.append(describeWidget(widget));
    return QStringLiteral("\n      ") + parts.join(QStringLiteral("\n      "));
}

} // namespace

// The kinds of fault come in a fixed order: no controls, missing names, mouse-only widgets, then
// Tab problems. Callers match or print just the first line, so changing this order changes what
// they see.
QString FocusWalk::report() const
{
    QStringList lines;
    if (controls.isEmpty())
        lines.append(QStringLiteral("no control takes the focus by Tab"));
    for (const QString &control : unnamed)
        lines.append(QStringLiteral("no accessible name: ") + control);
    for (const QString &widget : mouseOnly)
        lines.append(QStringLiteral("clickable, but Tab cannot reach it: ") + widget);
    lines += problems;
    return lines.join(QLatin1Char('\n'));
}

QList<QWidget *> tabStops(QWidget *root)
{
    QWidget *window = root->window();
    QSet<QWidget *> stops;
    QSet<QWidget *> holders; // the stops and every widget between them and root
    // findChildren leaves out root itself, so it is added by hand. The order of this list does not
    // matter, since it fills sets only.
    const QList<QWidget *> all = root->findChildren<QWidget *>();
    for (QWidget *widget : all + QList<QWidget *> { root }) {
        if (!isControl(widget, window))
            continue;
        stops.insert(widget);
        // The climb stops before root, which needs no entry because collectInReadingOrder starts
        // there.
        for (QWidget *up = widget; up && up != root; up = up->parentWidget())
            holders.insert(up);
    }
    QList<QWidget *> ordered;
    collectInReadingOrder(root, stops, holders, ordered);
    return ordered;
}

// WA_SetCursor limits this to widgets with a cursor of their own; a child that merely inherits the
// hand from its parent is not reported as well.
QList<QWidget *> mouseOnlyWidgets(QWidget *root)
{
    QList<QWidget *> found;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (widget->window() == root->window() && widget->isVisible() && widget->isEnabled()
            && widget->testAttribute(Qt::WA_SetCursor)
            && widget->cursor().shape() == Qt::PointingHandCursor
            && (widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus && !widget->focusProxy())
            found.append(widget);
    }
    return found;
}

QString spokenName(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    if (!accessible)
        return {};
    QString name = accessible->text(QAccessible::Name);
    // An icon drawn from an icon font is a private-use character: nothing a reader can say.
    name.removeIf([](QChar c) { return c.category() == QChar::Other_PrivateUse; });
    return name.trimmed();
}

QString describeWidget(QWidget *widget)
{
    QString text = QString::fromLatin1(widget->metaObject()->className());
    const QString name = spokenName(widget);
    if (!name.isEmpty())
        text += QStringLiteral(" '%1'").arg(name);
    if (!widget->objectName().isEmpty())
        text += QStringLiteral(" (%1)").arg(widget->objectName());
    // Names the nearest ancestor that has an object name, or the window by its class when none
    // has, so that like widgets can be told apart.
    for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (!up->objectName().isEmpty() || up->isWindow()) {
            text += QStringLiteral(" in %1").arg(up->objectName().isEmpty()
                    ? QString::fromLatin1(up->metaObject()->className())
                    : up->objectName());
            break;
        }
    }
    const QPoint at = widget->mapTo(widget->window(), QPoint());
    return text + QStringLiteral(" at %1,%2").arg(at.x()).arg(at.y());
}

// Names and mouse-only widgets are checked before the window is activated, so those findings are
// kept even when the keyboard part has to stop early.
FocusWalk walkFocus(QWidget *root)
{
    FocusWalk walk;
    walk.controls = tabStops(root);
    for (QWidget *control : std::as_const(walk.controls)) {
        if (spokenName(control).isEmpty())
            walk.unnamed.append(describeWidget(control));
    }
    for (QWidget *widget : mouseOnlyWidgets(root))
        walk.mouseOnly.append(describeWidget(widget));
    if (walk.controls.isEmpty())
        return walk;

    QWidget *window = root->window();
    // Keyboard focus follows the active window; without activation focused() would not give the
    // first control.
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) {
        walk.problems.append(QStringLiteral("the window did not become active"));
        return walk;
    }
    QWidget *first = walk.controls.first();
    first->setFocus(Qt::TabFocusReason);
    if (!QTest::qWaitFor([&] { return focused() == first; }, 2000)) {
        walk.problems.append(QStringLiteral("the first control does not take the focus: ")
            + describeWidget(first));
        return walk;
    }

    walk.visited.append(first);
    bool wrapped = false;
    // Leaves room for stops that are no controls: 5 controls allow 18 presses. It bounds the walk
    // if ever more new widgets turn up.
    const int limit = int(walk.controls.size()) * 2 + 8;
    for (int step = 0; step < limit; ++step) {
        QWidget *from = focused();
        QWidget *next = pressTab(from);
        // Tested before the two checks below. The first control is already in `visited`, so a
        // proper return would otherwise count as a fault, and so would a window with a single
        // control, where Tab stays put.
        if (next == first) {
            wrapped = true;
            break;
        }
        if (!next || next == from) {
            walk.problems.append(QStringLiteral("Tab does not leave ") + describeWidget(from));
            break;
        }
        if (walk.visited.contains(next)) {
            walk.problems.append(QStringLiteral("Tab comes back to ") + describeWidget(next)
                + QStringLiteral(" before reaching the first control again"));
            break;
        }
        walk.visited.append(next);
    }
    // The other ways out of the loop set `wrapped` or add a problem, so this speaks for a walk
    // that used up its limit.
    if (!wrapped && walk.problems.isEmpty())
        walk.problems.append(QStringLiteral("Tab does not come back to the first control"));

    QList<QWidget *> unreached;
    for (QWidget *control : std::as_const(walk.controls)) {
        if (!walk.visited.contains(control))
            unreached.append(control);
    }
    QList<QWidget *> strays;
    for (QWidget *widget : std::as_const(walk.visited)) {
        if (!walk.controls.contains(widget))
            strays.append(widget);
    }
    if (!unreached.isEmpty())
        walk.problems.append(QStringLiteral("Tab never reaches:") + describeList(unreached));
    if (!strays.isEmpty())
        walk.problems.append(
            QStringLiteral("Tab stops on what is no control:") + describeList(strays));
    // The order is compared only when both lists hold the same widgets; otherwise a missing or
    // extra stop would be reported a second time as a wrong order.
    if (unreached.isEmpty() && strays.isEmpty() && walk.visited != walk.controls) {
        walk.problems.append(QStringLiteral("Tab order differs from the reading order."
                                            "\n    reading order:")
            + describeList(walk.controls) + QStringLiteral("\n    Tab order:")
            + describeList(walk.visited));
    }
    return walk;
}

} // namespace testsupport
