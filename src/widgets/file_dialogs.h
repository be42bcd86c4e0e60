#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// What a name dialog shows: title, the field's label (none when empty), its hint, its first
// text, and the confirm button's text.
struct NameDialogOptions
{
    QString title;
    QString label;
    QString hint;
    QString initialText;
    QString confirmText;
};

// A modal dialog with one text field (focused at once), "Avbryt" and a filled confirm button.
// Enter in the field confirms; Escape or "Avbryt" gives no result.
class NameDialog : public QDialog
{
    Q_OBJECT
public:
    explicit NameDialog(const NameDialogOptions &options, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Shows the dialog over the main window; answers the field's text as typed, or none when
    // the dialog was closed in any other way than by confirming.
    static QCoro::Task<std::optional<QString>> ask(NameDialogOptions options);

private:
    QLineEdit *m_field;
    QPushButton *m_confirm;
    QPushButton *m_cancel;
};
