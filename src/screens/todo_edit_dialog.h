#pragma once

#include "session/async.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QEvent;
class QPlainTextEdit;
class QPushButton;

// Ctrl+Enter confirms a task's text: Enter alone breaks the line.
bool isCtrlEnter(const QEvent *event);

// The edit dialog of one task: a multi-line field holding the text; Ctrl+Enter or the filled
// button confirms, "cancel" or a click beside it gives no result.
class TodoEditDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TodoEditDialog(const QString &text, QWidget *parent = nullptr);

    static QString title(); // "Redigera uppgift", also what a task row is named for

    QPlainTextEdit *field() const { return m_field; }
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

    // The field's text when confirmed, none otherwise.
    static QCoro::Task<std::optional<QString>> ask(QString text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPlainTextEdit *m_field;
    QPushButton *m_confirm;
    QPushButton *m_cancel;
};
