#pragma once

// The app's dialogs: opened over the window, awaited with co_await (see session/async.h for the
// rest of the async toolkit).

#include <QCoro/QCoroTask>

class QDialog;

// How a dialog may be dismissed besides its own buttons and Escape.
enum class Dismiss {
    ByClickBeside, // a click beside the dialog rejects it (the default for the app's dialogs)
    OnlyByButtons, // system dialogs such as the file picker
};

// Opens `dialog` over the window that has the keyboard (unless the dialog has a parent of its
// own) and completes with its result code when it finishes, or with
// QDialog::Rejected when it is destroyed first; the dialog is deleted later either way. The dialog
// is a window of its own (a screen reader lists it as a dialog of the application), takes the
// keyboard on the control it chose, its default button or its first control, keeps Tab inside,
// closes on Escape, and gives the keyboard back to the control that had it when it closes.
QCoro::Task<int> runDialog(QDialog *dialog, Dismiss dismiss = Dismiss::ByClickBeside);

// The dialog on top, or nullptr when none is open.
QDialog *topDialog();
