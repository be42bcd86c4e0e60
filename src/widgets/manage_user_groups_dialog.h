#pragma once

#include "session/async.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QJsonArray>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class CorvaneApi;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

// The group memberships of one user: every group of the server with a check box that says
// whether the user is a member. A click sends one request, chosen by the membership as loaded
// (a member is removed, a non-member invited), and then reloads the whole list, so the check
// boxes always show the server's latest view.
class ManageUserGroupsDialog : public QDialog
{
    Q_OBJECT
public:
    ManageUserGroupsDialog(
        QString username, std::shared_ptr<CorvaneApi> api, QWidget *parent = nullptr);

    QString username() const { return m_username; }
    const QJsonArray &groups() const { return m_groups; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    const QSet<QString> &busy() const { return m_busy; }

    QCoro::Task<> loadUserGroups(); // the first load
    QCoro::Task<> toggleMembership(QString groupId, bool isMember);

    // Opens the dialog over the main window and completes when it has closed.
    static QCoro::Task<> showFor(QString username, std::shared_ptr<CorvaneApi> api);

private:
    QCoro::Task<> reloadGroups(); // throws on failure
    bool shown() const { return !m_closed; }
    void showGroups();
    QWidget *groupRow(const QJsonObject &group);

    QString m_username;
    std::shared_ptr<CorvaneApi> m_api;
    QJsonArray m_groups;
    bool m_loading = true;
    std::optional<QString> m_error;
    QSet<QString> m_busy;
    bool m_closed = false; // finished: late answers are dropped
    Generation m_groupsGeneration; // a newer load supersedes the answers of older ones

    QStackedWidget *m_content;
    QLabel *m_message;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
};
