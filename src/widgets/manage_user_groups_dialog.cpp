/*
 * Shows a user's membership of groups as check boxes and changes it through the API. The
 * constructor starts loadUserGroups(), which fetches the list with reloadGroups() and has
 * showGroups() draw it. A click runs toggleMembership(), which sends the change and then fetches
 * the list again, so the boxes follow the server's answer. m_groups, m_busy, m_loading and m_error
 * hold the state, and showGroups() rebuilds the view from them after a change. After a wait the
 * coroutines check that the dialog is still there before they touch it.
 */
#include "widgets/manage_user_groups_dialog.h"

#include "api/corvane_api.h"
#include "app/corvane_app.h"
#include "app/dialog_host.h"
#include "app/theme.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/dialog_parts.h"
#include "widgets/focus_order.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Signed out meanwhile: there is no client to ask.
std::runtime_error noSession()
{
    return std::runtime_error(
        S::pick(QStringLiteral("Ingen session"), QStringLiteral("No session")).toStdString());
}

constexpr int kContentWidth = 400;
constexpr int kContentHeight = 300;
// The values are the pages' indexes in m_content, so the pages must be inserted in this order.
enum Page { Progress, Message, List };

// A missing key or a value that is not a string gives an empty string, which groupRow() treats as
// absent.
QString textOf(const QJsonObject &record, const char *key)
{
    const QJsonValue value = record.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

ManageUserGroupsDialog::ManageUserGroupsDialog(
    QString username, std::shared_ptr<CorvaneApi> api, QWidget *parent)
    : QDialog(parent)
    , m_username(std::move(username))
    , m_api(std::move(api))
    , m_content(new QStackedWidget(this))
    , m_message(new QLabel(this))
    , m_list(new QWidget)
    , m_listLayout(new QVBoxLayout(m_list))
{
    setObjectName(QStringLiteral("manageUserGroupsDialog"));
    const QString title = QStringLiteral("Gruppmedlemskap för ") + m_username;
    setWindowTitle(title);
    setAccessibleName(title);

    QLabel *titleLabel = dialogTitle(title, this);

    auto *progress = new QWidget;
    auto *progressLayout = new QVBoxLayout(progress);
    progressLayout->addWidget(new SpinnerWidget(32, 3), 0, Qt::AlignCenter);
    m_message->setObjectName(QStringLiteral("groupsMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("groupsList"));
    scroll->setWidget(m_list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the rows' check boxes
    m_content->insertWidget(Progress, progress);
    m_content->insertWidget(Message, m_message);
    m_content->insertWidget(List, scroll);
    // A fixed size keeps the dialog from changing its shape when the page changes.
    m_content->setFixedSize(kContentWidth, kContentHeight);

    auto *close = new QPushButton(QStringLiteral("Stäng"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(close->text());
    close->setFlat(true);
    // Keeps Enter in the dialog from pressing this button when the focus is elsewhere.
    close->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(titleLabel);
    layout->addWidget(m_content);
    layout->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Closing by the button and by Escape both end in finished, so this catches either way.
    connect(this, &QDialog::finished, this, [this] { m_closed = true; });

    showGroups();
    // The coroutine runs at once up to its first wait, so the widgets it may use must be ready by
    // now.
    startDetached(loadUserGroups(), QStringLiteral("loading a user's groups"));
}

QCoro::Task<> ManageUserGroupsDialog::showFor(QString username, std::shared_ptr<CorvaneApi> api)
{
    co_await runDialog(
        new ManageUserGroupsDialog(std::move(username), std::move(api)));
}

// Replaces the list by the server's answer, unless the dialog has closed or a load started
// later has replaced it already: the check boxes must decide on the latest view.
QCoro::Task<> ManageUserGroupsDialog::reloadGroups()
{
    const Guard guard(this, m_groupsGeneration);
    // The local copy keeps the client alive while the request runs, even if the dialog goes away.
    const auto api = m_api;
    const QString username = m_username;
    // The exception comes out at the caller's co_await, where both callers turn it into a text.
    if (!api)
        throw noSession();
    QJsonArray groups = co_await api->getUserGroups(username);
    if (guard.stale() || !shown())
        co_return;
    m_groups = std::move(groups);
}

QCoro::Task<> ManageUserGroupsDialog::loadUserGroups()
{
    const Guard guard(this);
    std::optional<QString> failure;
    try {
        co_await reloadGroups();
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    // The guard is asked before members are touched, which is also why the failure is kept in a
    // local until here.
    if (guard.stale() || !shown())
        co_return;
    if (failure)
        m_error = failure;
    m_loading = false;
    showGroups();
}

// groupId is taken by value: showGroups() below discards the row whose click handler holds the
// original string.
QCoro::Task<> ManageUserGroupsDialog::toggleMembership(QString groupId, bool isMember)
{
    if (m_busy.contains(groupId))
        co_return; // its change is still running
    const Guard guard(this);
    const auto api = m_api;
    m_busy.insert(groupId);
    // Redraws the row as disabled and with a spinner while its change runs; other rows can still
    // be used.
    showGroups();
    std::optional<QString> failure;
    try {
        if (!api)
            throw noSession();
        if (isMember)
            co_await api->removeGroupMember(groupId, m_username);
        else
            co_await api->inviteGroupMember(groupId, m_username);
        if (guard.stale())
            co_return;
        co_await reloadGroups();
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    if (guard.stale() || !shown())
        co_return;
    // A failed change is reported as a passing message and the list stays, whereas a failed first
    // load fills the page through m_error.
    if (failure)
        CorvaneApp::showMessage(QStringLiteral("Fel: ") + *failure, true);
    m_busy.remove(groupId);
    showGroups();
}

void ManageUserGroupsDialog::showGroups()
{
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide(); // gone at once, deleted later (it may be sending the click)
            old->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and deleting it does not delete its
        // widget. The stretch at the end has no widget.
        delete item;
    }
    if (m_loading) {
        m_content->setCurrentIndex(Progress);
    } else if (m_error) {
        m_message->setText(*m_error);
        m_content->setCurrentIndex(Message);
    } else if (m_groups.isEmpty()) {
        m_message->setText(QStringLiteral("Inga grupper tillgängliga"));
        m_content->setCurrentIndex(Message);
    } else {
        for (const QJsonValue &value : std::as_const(m_groups)) {
            QWidget *row = groupRow(value.toObject());
            m_listLayout->addWidget(row);
            row->show(); // now, in place of the row it replaces
        }
        m_listLayout->addStretch(1);
        // New rows join the focus chain at its end, behind the close button, so the order has to
        // be set again after a rebuild.
        followInTabOrder(m_content->widget(List), m_list);
        m_content->setCurrentIndex(List);
    }
}

// One check-box row. A record without a text id or a truth value for the membership cannot
// choose its request, so its row is shown but cannot be changed.
QWidget *ManageUserGroupsDialog::groupRow(const QJsonObject &group)
{
    const QString id = textOf(group, "id");
    const QJsonValue memberValue = group.value(QStringLiteral("is_member"));
    // For example, a record with the id "g1" and the string "true" as is_member is not usable: its
    // box is unchecked and the row disabled.
    const bool usable = !id.isEmpty() && memberValue.isBool();
    const bool isMember = memberValue.toBool();
    const bool busy = m_busy.contains(id);
    const QString name
        = group.value(QStringLiteral("name")).isString() ? textOf(group, "name") : id;
    const QString description = textOf(group, "description");

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("group:") + id);
    row->setEnabled(usable && !busy);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 6, 4, 6);

    auto *check = new QCheckBox(row);
    check->setObjectName(QStringLiteral("memberCheck"));
    check->setChecked(isMember);
    check->setAccessibleName(name);
    layout->addWidget(check, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new QLabel(name, row);
    title->setObjectName(QStringLiteral("groupName"));
    texts->addWidget(title);
    if (!description.isEmpty()) {
        auto *subtitle = new QLabel(row);
        subtitle->setObjectName(QStringLiteral("groupDescription"));
        // Line breaks become spaces so that the text can be cut to one line of 400 - 90 = 310 px;
        // the tooltip keeps the full text.
        QString oneLine = description;
        oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
        subtitle->setText(
            subtitle->fontMetrics().elidedText(oneLine, Qt::ElideRight, kContentWidth - 90));
        subtitle->setToolTip(description);
        subtitle->setStyleSheet(QStringLiteral("color: %1;")
                                    .arg(Theme::colors().onSurfaceVariant.name(QColor::HexArgb)));
        texts->addWidget(subtitle);
    }
    layout->addLayout(texts, 1);
    if (busy)
        layout->addWidget(new SpinnerWidget(18, 2, row), 0, Qt::AlignVCenter);

    if (usable) {
        // isMember is the state before the click. The box has already flipped itself by now, so
        // reading it here would choose the opposite request: a member's box is now unchecked, and
        // true leads to removeGroupMember().
        connect(check, &QCheckBox::clicked, this, [this, id, isMember] {
            startDetached(toggleMembership(id, isMember), QStringLiteral("changing a membership"));
        });
    }
    return row;
}
