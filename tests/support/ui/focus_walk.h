#pragma once

// A keyboard and screen-reader walk over one window: which controls take the focus by Tab, what
// a screen reader calls each of them, and whether Tab reaches them all in reading order.
//
//     const testsupport::FocusWalk walk = testsupport::walkFocus(dialog);
//     QVERIFY2(walk.ok(), qPrintable(walk.report()));
//
// A control is a widget of the window that is shown, enabled and takes the focus by Tab (a
// widget that hands its focus to a proxy counts as that proxy). A shown, enabled widget that
// sets a pointing-hand cursor says "click me" and must be a control too.
//
// Reading order is the order of the layout, read as a page: the children of a widget are read
// in rows from top to bottom, and within a row from left to right; a child belongs to the row
// above when its vertical centre lies above that row's bottom. Each child is read whole before
// the next one, so a sidebar beside the content is read before it, and a row of buttons below a
// list after the whole list.

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace testsupport {

struct FocusWalk
{
    QList<QWidget *> controls; // in reading order
    QList<QWidget *> visited; // in the order Tab reached them, from the first control
    QStringList unnamed; // controls a screen reader has no name for
    QStringList mouseOnly; // widgets that look clickable (a pointing hand) but take no Tab
    QStringList problems; // unreached controls, a wrong order, a Tab that went nowhere

    bool ok() const
    {
        return !controls.isEmpty() && unnamed.isEmpty() && mouseOnly.isEmpty()
            && problems.isEmpty();
    }
    QString report() const;
};

// The controls of `root`'s window below `root`, in reading order.
QList<QWidget *> tabStops(QWidget *root);
// The widgets below `root` that look clickable but cannot be reached by Tab.
QList<QWidget *> mouseOnlyWidgets(QWidget *root);
// What a screen reader says for `widget`: its accessible name, without icon-font glyphs.
QString spokenName(QWidget *widget);
// "QPushButton 'Avbryt' (objectName)" for reports.
QString describeWidget(QWidget *widget);

// Activates `root`'s window, puts the focus on its first control and presses Tab until the
// focus comes back to it (or goes nowhere new); checks names, reach and order.
FocusWalk walkFocus(QWidget *root);

} // namespace testsupport
