#pragma once

#include "session/async.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QJsonArray>
#include <QString>

#include <optional>

class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class SpinnerWidget;

// What the create-group dialog answers: both texts as typed (the caller trims them).
struct NewGroupDraft
{
    QString name;
    QString description;
};

// The create-group dialog: "Gruppnamn" (focused) and "Beskrivning (valfritt)", Avbryt / Skapa.
// Enter in a field does not close it; Escape or Avbryt gives no result.
class CreateGroupDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CreateGroupDialog(QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QLineEdit *descriptionField() const { return m_description; }
    QPushButton *createButton() const { return m_create; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Shows the dialog over the main window and answers the texts, or none when it was closed
    // in any other way than by "Skapa".
    static QCoro::Task<std::optional<NewGroupDraft>> ask();

private:
    QLineEdit *m_name;
    QLineEdit *m_description;
    QPushButton *m_create;
    QPushButton *m_cancel;
};

// The members of one group: the list (owner and own line without a remove button), an invite
// row and "Stäng". Its messages are plain message bars. Loads its members when opened.
class ManageMembersDialog : public QDialog
{
    Q_OBJECT
public:
    ManageMembersDialog(QString groupId, QString groupName, QWidget *parent = nullptr);

    QString groupId() const { return m_groupId; }
    QString groupName() const { return m_groupName; }
    const QJsonArray &members() const { return m_members; }
    bool loading() const { return m_loading; }
    bool inviting() const { return m_inviting; }
    QPushButton *inviteButton() const { return m_inviteButton; }

    QCoro::Task<> loadMembers();
    QCoro::Task<> invite();
    QCoro::Task<> remove(QString username);

    // Opens the dialog over the main window and completes when it has closed, in whatever way.
    static QCoro::Task<> showFor(QString groupId, QString groupName);

private:
    void showMembers();
    void fitListHeight();
    void setInviting(bool inviting);
    void startLoadMembers();
    void startInvite();
    void startRemove(const QString &username);

    QString m_groupId;
    QString m_groupName;
    QJsonArray m_members;
    bool m_loading = true;
    bool m_inviting = false;
    bool m_closed = false; // finished: late answers are dropped
    Generation m_membersGeneration; // a newer load of the list supersedes an older one

    QStackedWidget *m_listStack;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QLineEdit *m_inviteField;
    QStackedWidget *m_inviteStack;
    QPushButton *m_inviteButton;
};

// The confirmation before a member is removed; answers true only for "Ta bort".
QCoro::Task<bool> confirmRemoveMember(QString username);
