#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

class QPushButton;

// A modal yes/no question: "Avbryt" answers no, the filled confirm button yes; Escape, a click
// beside it or closing it in any other way answers no. "Avbryt" is the default: a stray Enter
// answers no.
class QuestionDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Tone { Primary, Danger }; // the confirm button filled with the primary colour or red

    QuestionDialog(const QString &title, const QString &body, const QString &confirmText,
        Tone tone = Tone::Primary, QWidget *parent = nullptr);

    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

    static QCoro::Task<bool> ask(
        QString title, QString body, QString confirmText, Tone tone = Tone::Primary);

private:
    QPushButton *m_confirm;
    QPushButton *m_cancel;
};

// The question before a deletion: its yes is a red "Ta bort".
class ConfirmDialog : public QuestionDialog
{
    Q_OBJECT
public:
    ConfirmDialog(const QString &title, const QString &body, QWidget *parent = nullptr);

    QPushButton *deleteButton() const { return confirmButton(); }

    static QCoro::Task<bool> ask(QString title, QString body);
};
