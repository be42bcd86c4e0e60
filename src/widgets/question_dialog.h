#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

class QPushButton;

// A modal yes/no question: "Avbryt" answers no, the filled confirm button yes; Escape, a click
// beside it or closing it in any other way answers no.
class QuestionDialog : public QDialog
{
    Q_OBJECT
public:
    QuestionDialog(const QString &title, const QString &body, const QString &confirmText,
        QWidget *parent = nullptr);

    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

    static QCoro::Task<bool> ask(QString title, QString body, QString confirmText);

private:
    QPushButton *m_confirm;
    QPushButton *m_cancel;
};
