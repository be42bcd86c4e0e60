/*
 * Asks for a new group's name and description, asks before a member is removed, and shows a
 * group's members with ways to invite and remove them. The first two only return the user's
 * answer; the members dialog itself calls the server through AppState::api. There, an invitation
 * or removal that succeeds leads back to loadMembers(), which replaces m_members and has
 * showMembers() rebuild the rows and fit the height. Its tasks can outlast the dialog, so after a
 * wait they check the guard and m_closed before they touch it.
 */
#include "widgets/group_dialogs.h"

#include "app/corvane_app.h"
#include "app/dialog_host.h"
#include "app/icons.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "session/async.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/dialog_parts.h"
#include "widgets/focus_order.h"
#include "widgets/question_dialog.h"

#include <QCoro/QCoroSignal>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// ---- Create a group --------------------------------------------------------------------------

CreateGroupDialog::CreateGroupDialog(QWidget *parent)
    : QDialog(parent)
    , m_name(new QLineEdit)
    , m_description(new QLineEdit)
    , m_create(dialogButton(S::text(QStringLiteral("create")), true))
    , m_cancel(dialogButton(S::text(QStringLiteral("cancel")), false))
{
    setWindowTitle(S::text(QStringLiteral("create_new_group")));
    setAccessibleName(windowTitle());
    setMinimumWidth(380);

    m_name->setPlaceholderText(S::text(QStringLiteral("group_name")));
    m_name->setAccessibleName(S::text(QStringLiteral("group_name")));
    m_description->setPlaceholderText(S::text(QStringLiteral("description")));
    m_description->setAccessibleName(S::text(QStringLiteral("description")));

    QLabel *title = dialogTitle(windowTitle(), this);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_create);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addSpacing(16);
    layout->addWidget(m_name);
    layout->addSpacing(16);
    layout->addWidget(m_description);
    layout->addSpacing(20);
    // The widgets in the button row get the dialog as their parent only here, when their layout
    // joins the dialog's.
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_create, &QPushButton::clicked, this, &QDialog::accept);
    // Set after the layout has made the field a child of the dialog; the focus then waits for the
    // window to become active.
    m_name->setFocus();
}

QCoro::Task<std::optional<NewGroupDraft>> CreateGroupDialog::ask()
{
    auto *dialog = new CreateGroupDialog();
    const int result = co_await runDialog(dialog);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    // Both texts go back as typed, neither trimmed nor checked for being empty, so that is left to
    // the caller.
    co_return NewGroupDraft { dialog->nameField()->text(), dialog->descriptionField()->text() };
}

// ---- Confirm a removal -----------------------------------------------------------------------

QCoro::Task<bool> confirmRemoveMember(QString username)
{
    // The name is put into the question so that the user sees who is about to be removed.
    auto *dialog = new ConfirmDialog(S::text(QStringLiteral("remove_member_title")),
        S::text(QStringLiteral("remove_member_confirm"), { { "user", username } }));
    dialog->setObjectName(QStringLiteral("removeMemberConfirm"));
    dialog->deleteButton()->setObjectName(QStringLiteral("confirmDelete"));
    // Closing the question in any way other than accepting it counts as a no.
    co_return co_await runDialog(dialog) == QDialog::Accepted;
}

// ---- The members of a group ------------------------------------------------------------------

ManageMembersDialog::ManageMembersDialog(QString groupId, QString groupName, QWidget *parent)
    : QDialog(parent)
    , m_groupId(std::move(groupId))
    , m_groupName(std::move(groupName))
    , m_listStack(new QStackedWidget)
    , m_list(new QWidget)
    , m_listLayout(new QVBoxLayout(m_list))
    , m_inviteField(new QLineEdit)
    , m_inviteStack(new QStackedWidget)
    , m_inviteButton(dialogButton(S::text(QStringLiteral("invite")), true))
{
    setObjectName(QStringLiteral("manageMembersDialog"));
    setWindowTitle(S::text(QStringLiteral("group_members"), { { "name", m_groupName } }));
    setAccessibleName(windowTitle());
    // As wide as a dialog may be: the window less a margin on each side.
    if (parent)
        setMinimumWidth(qMax(360, parent->width() - 80));
    else
        setMinimumWidth(480);

    QLabel *title = dialogTitle(windowTitle(), this);

    auto *busy = new QWidget;
    auto *busyLayout = new QHBoxLayout(busy);
    busyLayout->addStretch();
    busyLayout->addWidget(new SpinnerWidget(32, 3));
    busyLayout->addStretch();
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(4);
    auto *scroll = new QScrollArea;
    scroll->setWidget(m_list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the rows' buttons
    // The order of the pages is fixed by their use: showMembers() picks 0 for the spinner and 1
    // for the list, and takes page 1 as the starting point for the tab order.
    m_listStack->addWidget(busy);
    m_listStack->addWidget(scroll);

    auto *line = new QFrame;
    line->setFixedHeight(1);
    // HexArgb keeps the colour's alpha, which the default form of name() would drop.
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(Theme::colors().divider.name(QColor::HexArgb)));

    m_inviteField->setObjectName(QStringLiteral("inviteField"));
    m_inviteField->setPlaceholderText(S::text(QStringLiteral("username_label")));
    m_inviteField->setAccessibleName(S::text(QStringLiteral("username_label")));
    auto *inviteBusy = new QWidget;
    auto *inviteBusyLayout = new QHBoxLayout(inviteBusy);
    inviteBusyLayout->setContentsMargins(0, 0, 0, 0);
    inviteBusyLayout->addWidget(new SpinnerWidget(24, 2));
    // Page 0 is the button and page 1 the spinner, as setInviting() expects.
    m_inviteStack->addWidget(m_inviteButton);
    m_inviteStack->addWidget(inviteBusy);
    // A stack's size hint covers its largest page, so with a fixed size the field beside it does
    // not change width when button and spinner swap.
    m_inviteStack->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *inviteRow = new QHBoxLayout;
    inviteRow->setSpacing(8);
    inviteRow->addWidget(m_inviteField, 1);
    inviteRow->addWidget(m_inviteStack);

    auto *close = dialogButton(S::text(QStringLiteral("close")), false);
    close->setObjectName(QStringLiteral("closeButton"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(m_listStack, 1);
    layout->addWidget(line);
    layout->addLayout(inviteRow);
    layout->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_inviteButton, &QPushButton::clicked, this, &ManageMembersDialog::startInvite);
    // finished comes for every way of closing a dialog, be it the button, Escape or the window
    // frame. The flag covers the time between closing and deletion, when the object still exists
    // but a late answer should no longer change it.
    connect(this, &QDialog::finished, this, [this] { m_closed = true; });

    // Gives the dialog its first rows and height before the load starts. Without an api the load
    // fails inside the next call, so everything loadMembers() uses must be built by now.
    showMembers();
    startLoadMembers();
}

QCoro::Task<> ManageMembersDialog::showFor(QString groupId, QString groupName)
{
    // No parent is passed, so the constructor takes its fixed minimum width of 480 instead of one
    // reckoned from a parent.
    co_await runDialog(
        new ManageMembersDialog(std::move(groupId), std::move(groupName)));
}

void ManageMembersDialog::startLoadMembers()
{
    startDetached(loadMembers(), QStringLiteral("loading the group's members"));
}

void ManageMembersDialog::startInvite()
{
    startDetached(invite(), QStringLiteral("inviting a member"));
}

void ManageMembersDialog::startRemove(const QString &username)
{
    // remove() takes its own copy of the name. The one passed here belongs to the click handler of
    // a row, and that row can be deleted while the task still waits.
    startDetached(remove(username), QStringLiteral("removing a member"));
}

// Serves the first load and the reloads after a change. It clears m_loading but does not set it,
// so during a reload the old rows stay visible instead of the spinner.
QCoro::Task<> ManageMembersDialog::loadMembers()
{
    const Guard guard(this, m_membersGeneration);
    const std::shared_ptr<CorvaneApi> api = AppState::api;
    const QString groupId = m_groupId;
    QString failure;
    try {
        if (!api)
            throw std::runtime_error("no session");
        // The answer is held in a local first, so a failed or late one leaves m_members as it was.
        QJsonArray members = co_await api->getGroupMembers(groupId);
        // The guard is asked first because m_closed is itself part of the dialog, which may be
        // gone.
        if (guard.stale() || m_closed)
            co_return;
        m_members = std::move(members);
    } catch (const std::exception &e) {
        if (guard.stale() || m_closed)
            co_return;
        failure = describeError(e);
    }
    // Reached after success and failure alike, so the spinner ends in both cases; after a failure
    // the rows are rebuilt from the members known before.
    m_loading = false;
    showMembers();
    if (!failure.isEmpty())
        CorvaneApp::showMessage(
            S::text(QStringLiteral("error_loading_members")) + QStringLiteral(": ") + failure);
}

QCoro::Task<> ManageMembersDialog::invite()
{
    // Spaces around the name are dropped, so a field holding only spaces counts as empty and sends
    // nothing. While an invitation is under way, a second call returns here as well.
    const QString username = m_inviteField->text().trimmed();
    if (username.isEmpty() || m_inviting)
        co_return;
    const Guard guard(this);
    const std::shared_ptr<CorvaneApi> api = AppState::api;
    setInviting(true);
    QString failure;
    bool invited = false;
    try {
        if (!api)
            throw std::runtime_error("no session");
        co_await api->inviteGroupMember(m_groupId, username);
        invited = true;
    } catch (const std::exception &e) {
        failure = failureText(e, S::text(QStringLiteral("invite_error")) + QStringLiteral(": "));
    }
    // The field is cleared only on success; after a failure the name stays there to be corrected.
    if (invited && !guard.stale() && !m_closed) {
        m_inviteField->clear();
        // loadMembers() reports its own failures, so a reload that goes wrong is not shown as a
        // failed invitation. The spinner in place of the button stays until the reload is done.
        co_await loadMembers();
    }
    // Shown even if the dialog was closed meanwhile, unlike the failures of loading and removing;
    // this step uses no member of the dialog.
    if (!failure.isEmpty())
        CorvaneApp::showMessage(failure);
    // Checked again because the reload above is another wait during which the dialog can close.
    if (!guard.stale() && !m_closed)
        setInviting(false);
}

QCoro::Task<> ManageMembersDialog::remove(QString username)
{
    const Guard guard(this);
    // Taken before the question is asked, so the removal goes to the client that was current at
    // the click, even if AppState::api changes while the question is open.
    const std::shared_ptr<CorvaneApi> api = AppState::api;
    const bool confirmed = co_await confirmRemoveMember(username);
    if (!confirmed || guard.stale() || m_closed)
        co_return;
    QString failure;
    try {
        if (!api)
            throw std::runtime_error("no session");
        co_await api->removeGroupMember(m_groupId, username);
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    if (guard.stale() || m_closed)
        co_return;
    if (!failure.isEmpty()) {
        CorvaneApp::showMessage(S::pick(QStringLiteral("Kunde inte ta bort medlem: "),
                                    QStringLiteral("Could not remove member: "))
            + failure);
        // Nothing changed as far as is known, so the rows stay as they are and no reload is made.
        co_return;
    }
    // The row is not taken out by hand; it goes when the server's new list no longer holds the
    // name.
    co_await loadMembers();
}

void ManageMembersDialog::setInviting(bool inviting)
{
    m_inviting = inviting;
    m_inviteStack->setCurrentIndex(inviting ? 1 : 0);
}

// The list is as tall as its lines, up to what the window leaves; beyond that it scrolls.
void ManageMembersDialog::fitListHeight()
{
    // The parent is looked up on each call, as it may differ from the one given to the
    // constructor.
    const int available = parentWidget() ? parentWidget()->height() - 260 : 400;
    const int wanted = m_loading ? 64 : m_listLayout->sizeHint().height();
    // With a parent 800 high, 540 is available, so rows needing 700 get 540 and scroll, and rows
    // needing 20 get 40. A parent only 300 high leaves 40, which is raised to 120; this also keeps
    // the upper bound above the lower one, as qBound requires.
    m_listStack->setFixedHeight(qBound(40, wanted, qMax(120, available)));
    adjustSize();
}

void ManageMembersDialog::showMembers()
{
    m_listStack->setCurrentIndex(m_loading ? 0 : 1);
    // Empties the layout of rows and of the stretch from the last run. The layout items belong to
    // whoever takes them and are deleted here, while the row widgets wait for the event loop,
    // since one of their buttons may still be handling an event.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    const ThemeColors &colors = Theme::colors();
    for (const QJsonValue &value : std::as_const(m_members)) {
        // An entry that is not an object becomes an empty one and so gives a "?" row with the
        // member role.
        const QJsonObject member = value.toObject();
        const QJsonValue nameValue = member.value(QStringLiteral("username"));
        // A record without a text name is shown, but cannot be removed by a name it lacks.
        const bool named = nameValue.isString();
        const QString username = named ? nameValue.toString() : QStringLiteral("?");
        // Any role other than "owner", also a missing one, is shown as a plain member.
        const bool isOwner
            = member.value(QStringLiteral("role")).toString() == QLatin1String("owner");

        auto *line = new QWidget;
        line->setObjectName(QStringLiteral("member:") + username);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 4, 0, 4);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *name = new QLabel(username);
        auto *role = new QLabel(S::text(QLatin1String(isOwner ? "owner" : "member")));
        role->setObjectName(QStringLiteral("memberRole"));
        role->setStyleSheet(
            QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name(QColor::HexArgb)));
        texts->addWidget(name);
        texts->addWidget(role);
        row->addLayout(texts, 1);
        // Owners, records without a name and the user in AppState::username get no remove button.
        // If that is "a", a member "b" gets one, but "a" does not, whatever its role.
        if (named && !isOwner && username != AppState::username) {
            auto *remove = new QToolButton;
            remove->setObjectName(QStringLiteral("remove:") + username);
            remove->setAutoRaise(true);
            remove->setIconSize(QSize(22, 22));
            remove->setIcon(Icons::icon(QStringLiteral("remove_circle_outline"), colors.error, 22));
            remove->setToolTip(S::text(QStringLiteral("remove_member_title")));
            remove->setAccessibleName(
                S::text(QStringLiteral("remove_member_title")) + QStringLiteral(": ") + username);
            // The name is captured by value because the local ends with this pass of the loop,
            // long before a click.
            connect(
                remove, &QToolButton::clicked, this, [this, username] { startRemove(username); });
            row->addWidget(remove);
        }
        m_listLayout->addWidget(line);
        line->show(); // now, so the list's height below counts it
    }
    // Takes up the spare height when the rows need less than the list area, so they stay together
    // at the top.
    m_listLayout->addStretch(1);
    // Needs the finished rows, since it links the buttons it finds in them, placing them right
    // after the scroll area.
    followInTabOrder(m_listStack->widget(1), m_list);
    fitListHeight();
}
