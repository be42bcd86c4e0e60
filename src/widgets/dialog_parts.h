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
// The answer buttons at the bottom right, cancel first.
QHBoxLayout *dialogButtons(QPushButton *cancel, QPushButton *confirm);
