#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The texts of a card as typed in its dialog, not yet trimmed.
struct KanbanCardDraft
{
    QString title;
    QString description;
};

// The dialog for a new card ("Nytt kort") or an edited one ("Redigera kort", wider and with a
// taller description): a title field (focused), a description that grows with its text, "Avbryt"
// and "Spara". Enter in the title field saves.
class KanbanCardDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Kind { New, Edit };

    KanbanCardDialog(Kind kind, const KanbanCardDraft &start, QWidget *parent = nullptr);

    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Shows the dialog over the main window; the texts on "Spara", none otherwise.
    static QCoro::Task<std::optional<KanbanCardDraft>> ask(Kind kind, KanbanCardDraft start = {});

private:
    void fitDescription();

    int m_minLines;
    int m_maxLines;
    QLineEdit *m_title;
    QPlainTextEdit *m_description;
    QPushButton *m_save;
    QPushButton *m_cancel;
};
