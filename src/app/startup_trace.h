#pragma once

#include <QLoggingCategory>
#include <QString>

class QWidget;

// Start-up timing, off unless the logging category "corvane.startup" is enabled
// (QT_LOGGING_RULES="corvane.startup.debug=true"): the first painted frame of a marked widget is
// written to the debug log as "first frame: <what> <ms> ms", counted from the start of main. A
// paint of any widget inside the marked one counts. Every screen the route table opens is marked
// with its object name ("browserScreen", ...). The start-up benchmark and the end-to-end tests
// read these lines.
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

namespace StartupTrace {

void startClock(); // at the top of main
void markFirstPaint(QWidget *widget, const QString &what);

} // namespace StartupTrace
