#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The pieces every dialog of the app is built from, so that they look and read alike.

// The dialog's layout with its margins and spacing.
QVBoxLayout *dialogLayout(QWidget *dialog);
// The title at the top, large and wrapped.
QLabel *dialogTitle(const QString &text, QWidget *dialog);
// "Avbryt" ("Cancel"), a text button.
QPushButton *dialogCancelButton(QWidget *dialog);
// An answer button that never reacts to Enter in a field of its dialog: a text button, or one
// filled with the primary colour; named "textButton" or "filledButton".
QPushButton *dialogButton(const QString &text, bool filled, QWidget *dialog = nullptr);
// The answer buttons at the bottom right, cancel first.
QHBoxLayout *dialogButtons(QPushButton *cancel, QPushButton *confirm);
