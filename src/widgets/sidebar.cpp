/*
 * Builds the navigation column once in the constructor and afterwards only refills the parts that
 * depend on data, language or theme. The setters store what the screen hands over and call the
 * matching rebuild function, which makes its rows again from the stored members, so a language or
 * theme change can rerun it without new data. The rows either navigate through Routes or emit a
 * signal, depending on the kind of sidebar. Widgets that are restyled later are mostly found by
 * object name, so those names tie the build functions to refreshLook and retranslate.
 */
#include "widgets/sidebar.h"

#include "app/icons.h"
#include "app/routes.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "session/async.h"
#include "utils/translations.h"
#include "widgets/avatar.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/elided_label.h"
#include "widgets/folder_tree_node_widget.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A row that opens `route`: shown disabled while that screen is not part of the app.
void openOnClick(SidebarRow *row, QObject *context, std::function<void()> open, Screen screen)
{
    row->setEnabled(Routes::available(screen));
    QObject::connect(row, &SidebarRow::clicked, context, std::move(open));
}

// The id as a string, whichever JSON type it arrives in: a string is returned as it is, while the
// number 7 goes through QVariant and becomes "7". A record without an id gives an empty string.
QString groupId(const QJsonObject &group)
{
    const QJsonValue id = group.value(QStringLiteral("id"));
    return id.isString() ? id.toString() : id.toVariant().toString();
}

QString groupName(const QJsonObject &group)
{
    // toString() yields an empty string for a missing name and for one that is not a string, so
    // both cases fall back to the id, just as an empty name does.
    const QString name = group.value(QStringLiteral("name")).toString();
    return name.isEmpty() ? groupId(group) : name;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("sidebarDivider"));
    line->setFixedHeight(1);
    return line;
}

// The round avatar with the first letter of the user name.
// Logout: forget the stored session (awaited), end the session without waiting for the server,
// and leave the login screen alone on the stack if this sidebar's screen is still shown.
QCoro::Task<> logoutFlow(Sidebar *sidebar)
{
    // Taken before the first co_await: the sidebar may be destroyed while the coroutine is
    // suspended, so the raw pointer is used again only after stale() has returned false.
    const Guard guard(sidebar);
    try {
        co_await AppState::clearSaved();
    } catch (const std::exception &e) {
        // A store that cannot delete must not keep the user signed in; logout deletes again.
        qWarning() << "Logout: could not clear the stored session:" << e.what();
    }
    startDetached(AppState::logout(), QStringLiteral("logging out"));
    // These checks come after the logout has been started, so a sidebar that went away or was
    // covered in the meantime skips only the navigation; the session is ended in either case.
    if (guard.stale())
        co_return;
    if (!Routes::isOnTop(sidebar))
        co_return; // its screen is no longer shown
    Routes::clearAndPush(Route::login());
}

} // namespace

// ---- Configuration ---------------------------------------------------------------------------

SidebarConfig SidebarConfig::forKind(SidebarKind kind)
{
    SidebarConfig config;
    config.kind = kind;
    switch (kind) {
    case SidebarKind::Browser:
        break;
    case SidebarKind::Todo:
        config.treeMarker = QStringLiteral("__TODO__");
        config.groupsAsFolders = false;
        config.groupIcon = QStringLiteral("groups");
        config.showCreateGroup = false;
        config.translatedAdminLabel = false;
        break;
    case SidebarKind::Kanban:
        config.treeMarker = QStringLiteral("__KANBAN__");
        config.showSync = false;
        config.groupsAsFolders = false;
        config.groupIcon = QStringLiteral("group");
        config.showCreateGroup = false;
        config.highlightOnContainer = true;
        config.width = 260;
        break;
    }
    return config;
}

// ---- Sidebar ---------------------------------------------------------------------------------

Sidebar::Sidebar(SidebarKind kind, QWidget *parent)
    : QWidget(parent)
    , m_config(SidebarConfig::forKind(kind))
{
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(m_config.width);
    // A plain QWidget subclass does not paint a background given by a style sheet unless this
    // attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);

    auto *content = new QWidget;
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(8, 4, 8, 8);
    m_body->setSpacing(2);

    m_body->addWidget(heading(QStringLiteral("MINA FILER")));
    const auto openFolder = [](QString path) { Routes::replace(Route::browser(path)); };
    m_homeNode = new FolderTreeNodeWidget(QStringLiteral("Filträd"), AppState::homePath(),
        treeCurrentPath(), QStringLiteral("anchor"), Theme::colors().primary, openFolder, true);
    m_homeNode->setObjectName(QStringLiteral("homeNode"));
    m_body->addWidget(m_homeNode);

    const bool todoActive = kind == SidebarKind::Todo;
    const bool kanbanActive = kind == SidebarKind::Kanban;
    std::function<void()> openLastList;
    if (!todoActive && Routes::available(Screen::Todo))
        openLastList = [] { Routes::replace(Route::todo(AppState::lastTodoList)); };
    m_todoSection = new CollapsibleSidebarSection(S::text(QStringLiteral("todo_lists")),
        QStringLiteral("check_box"), todoActive, todoActive, openLastList);
    m_todoSection->setObjectName(QStringLiteral("todoSection"));
    m_body->addWidget(m_todoSection);

    std::function<void()> openLastBoard;
    if (!kanbanActive && Routes::available(Screen::Kanban))
        openLastBoard = [] { Routes::replace(Route::kanban(AppState::lastKanbanBoard)); };
    m_kanbanSection = new CollapsibleSidebarSection(QStringLiteral("Kanban"),
        QStringLiteral("view_kanban"), kanbanActive, kanbanActive, openLastBoard);
    m_kanbanSection->setObjectName(QStringLiteral("kanbanSection"));
    m_body->addWidget(m_kanbanSection);

    if (m_config.showSync) {
        auto *sync = new SidebarRow(QStringLiteral("sync"), QStringLiteral("Synkronisering"));
        sync->setObjectName(QStringLiteral("syncRow"));
        openOnClick(
            sync, this, [] { Routes::push(Route::sync()); }, Screen::Sync);
        m_body->addWidget(sync);
    }

    m_body->addSpacing(6);
    m_body->addWidget(divider());
    m_body->addWidget(heading(QStringLiteral("MINA GRUPPER")));
    m_groupsBox = new QWidget;
    auto *groupsLayout = new QVBoxLayout(m_groupsBox);
    groupsLayout->setContentsMargins(0, 0, 0, 0);
    groupsLayout->setSpacing(0);
    m_body->addWidget(m_groupsBox);

    // The read-only and admin checks for this row and the administration block run once, during
    // construction. A later change of those rights does not add or remove the rows in an existing
    // sidebar.
    if (m_config.showCreateGroup && !AppState::isReadOnly()) {
        auto *create = new SidebarRow(
            QStringLiteral("group_add"), S::text(QStringLiteral("create_new_group")));
        create->setObjectName(QStringLiteral("createGroupRow"));
        connect(create, &SidebarRow::clicked, this, &Sidebar::createGroupRequested);
        m_body->addWidget(create);
    }

    if (AppState::isAdmin()) {
        m_body->addSpacing(6);
        m_body->addWidget(divider());
        m_body->addWidget(heading(QStringLiteral("ADMINISTRATÖR")));
        const QString label = m_config.translatedAdminLabel ? S::text(QStringLiteral("admin_panel"))
                                                            : QStringLiteral("Administratörspanel");
        auto *admin = new SidebarRow(QStringLiteral("shield"), label);
        admin->setObjectName(QStringLiteral("adminRow"));
        openOnClick(
            admin, this, [] { Routes::push(Route::admin()); }, Screen::Admin);
        m_body->addWidget(admin);
    }
    // Takes up the spare height, so that the rows stay together at the top when they do not fill
    // the scroll area.
    m_body->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitle());
    layout->addWidget(scroll, 1);
    layout->addWidget(divider());
    layout->addWidget(buildFooter());

    // The rebuild functions fill m_groupsBox and the two sections, and refreshLook dereferences
    // the theme and logout buttons made by buildFooter, so all of these must exist by now. The
    // members are still empty here: the first pass shows the "no groups" text until setGroups is
    // called.
    rebuildGroups();
    rebuildTodoRows();
    rebuildKanbanRows();
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, &Sidebar::refreshLook);
    connect(AppState::languageNotifier, &StringNotifier::changed, this, &Sidebar::retranslate);
    refreshLook();
    chainTabOrder(this);
}

Sidebar::~Sidebar() = default;

// A marker takes precedence over the stored path. With "__TODO__" configured, every node is given
// that text whatever setCurrentPath received; with the browser's empty marker the nodes get the
// real path.
QString Sidebar::treeCurrentPath() const
{
    return m_config.treeMarker.isEmpty() ? m_currentPath : m_config.treeMarker;
}

QWidget *Sidebar::buildTitle()
{
    auto *title = new QWidget;
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(16, 14, 16, 10);
    row->setSpacing(10);
    // Left without a picture here; refreshLook draws the pixmap, since its colour follows the
    // theme.
    auto *anchor = new QLabel;
    anchor->setObjectName(QStringLiteral("sidebarAnchor"));
    anchor->setFixedSize(26, 26);
    auto *name = new QLabel(QStringLiteral("corvane"));
    QFont f = name->font();
    f.setPixelSize(20);
    f.setBold(true);
    name->setFont(f);
    row->addWidget(anchor);
    row->addWidget(name, 1);
    return title;
}

// All headings share one object name, by which refreshLook finds and recolours them. A heading
// under another name would keep its old colour after a theme change.
QLabel *Sidebar::heading(const QString &text)
{
    auto *label = new QLabel(text.toUpper());
    label->setObjectName(QStringLiteral("sidebarHeading"));
    label->setContentsMargins(8, 10, 8, 4);
    QFont f = label->font();
    f.setPixelSize(11);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(f);
    return label;
}

// Creates m_themeButton and m_logoutButton but leaves their icons, and the theme button's tooltip
// and accessible name, to refreshLook. It must therefore run before the first refreshLook call.
QWidget *Sidebar::buildFooter()
{
    auto *footer = new QWidget;
    auto *column = new QVBoxLayout(footer);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);

    auto *userRow = new QHBoxLayout;
    userRow->setSpacing(10);
    userRow->addWidget(new Avatar(AppState::username, 36, Avatar::Whose::Own));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *name = new ElidedLabel(AppState::username);
    name->setObjectName(QStringLiteral("sidebarUserName"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    auto *roleLine = new ElidedLabel(roleLineText());
    roleLine->setObjectName(QStringLiteral("sidebarRoleLine"));
    QFont small = roleLine->font();
    small.setPixelSize(11);
    roleLine->setFont(small);
    texts->addWidget(name);
    texts->addWidget(roleLine);
    userRow->addLayout(texts, 1);

    m_themeButton = new QToolButton;
    m_themeButton->setObjectName(QStringLiteral("themeButton"));
    m_themeButton->setAutoRaise(true);
    m_themeButton->setIconSize(QSize(20, 20));
    connect(m_themeButton, &QToolButton::clicked, this, [] {
        // Anything other than Dark switches to Dark. The handler changes only the shared mode; the
        // button's own icon and tooltip follow through the notifier's changed signal, which the
        // constructor connects to refreshLook.
        const bool dark = AppState::themeModeNotifier->value() == ThemeMode::Dark;
        AppState::themeModeNotifier->setValue(dark ? ThemeMode::Light : ThemeMode::Dark);
    });
    userRow->addWidget(m_themeButton);
    column->addLayout(userRow);

    m_logoutButton = new QPushButton(QStringLiteral("Logga ut"));
    m_logoutButton->setObjectName(QStringLiteral("logoutButton"));
    m_logoutButton->setAccessibleName(m_logoutButton->text());
    m_logoutButton->setAutoDefault(false);
    connect(m_logoutButton, &QPushButton::clicked, this, &Sidebar::logout);
    column->addWidget(m_logoutButton);
    return footer;
}

QString Sidebar::roleLineText()
{
    const QString role = S::text(
        AppState::isAdmin() ? QStringLiteral("admin_label") : QStringLiteral("user_label"));
    return role + QStringLiteral(" • v") + AppState::appVersion;
}

// The texts that follow the language. A section keeps the title it was built with, since its
// remembered open state is keyed by that title.
void Sidebar::retranslate()
{
    if (auto *create = findChild<SidebarRow *>(QStringLiteral("createGroupRow")))
        create->setText(S::text(QStringLiteral("create_new_group")));
    if (auto *admin = findChild<SidebarRow *>(QStringLiteral("adminRow"));
        admin && m_config.translatedAdminLabel)
        admin->setText(S::text(QStringLiteral("admin_panel")));
    // The cast is valid because buildFooter gives this name to an ElidedLabel. The text goes in
    // through setFullText, so that the label receives the whole text and not a shortened one.
    if (auto *role = findChild<QLabel *>(QStringLiteral("sidebarRoleLine")))
        static_cast<ElidedLabel *>(role)->setFullText(roleLineText());
    // Rows and the "no groups" text are made anew with translated strings. Folder nodes survive
    // the rebuild, and their members buttons get the new language because showMembersButton sets
    // the tooltip on each call.
    rebuildGroups();
    rebuildTodoRows();
    rebuildKanbanRows();
    refreshLook();
}

// Applies the colours of the current theme to widgets that hold them as fixed values, in style
// sheets and rendered icons, and therefore do not follow a theme change by themselves. Runs at the
// end of construction, on a theme change and after a language change, since the theme button's
// tooltip is translated too.
void Sidebar::refreshLook()
{
    const ThemeColors &colors = Theme::colors();
    if (auto *anchor = findChild<QLabel *>(QStringLiteral("sidebarAnchor")))
        anchor->setPixmap(Icons::pixmap(QStringLiteral("anchor"), colors.primary, 26));
    const QString dimmed = colors.onSurfaceVariant.name(QColor::HexArgb);
    for (QLabel *label : findChildren<QLabel *>(QStringLiteral("sidebarHeading")))
        label->setStyleSheet(QStringLiteral("color: %1;").arg(dimmed));
    if (auto *role = findChild<QLabel *>(QStringLiteral("sidebarRoleLine")))
        role->setStyleSheet(QStringLiteral("color: %1;").arg(dimmed));
    if (auto *noGroups = findChild<QLabel *>(QStringLiteral("noGroups")))
        noGroups->setStyleSheet(QStringLiteral("color: %1;").arg(dimmed));
    for (QFrame *line : findChildren<QFrame *>(QStringLiteral("sidebarDivider")))
        line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                                .arg(colors.divider.name(QColor::HexArgb)));

    // Dark mode offers the sun (to light), light mode the moon (to dark).
    const bool dark = AppState::themeModeNotifier->value() == ThemeMode::Dark;
    const QString tip = dark ? S::pick(QStringLiteral("Ljust tema"), QStringLiteral("Light theme"))
                             : S::pick(QStringLiteral("Mörkt tema"), QStringLiteral("Dark theme"));
    m_themeButton->setIcon(
        Icons::icon(dark ? QStringLiteral("light_mode") : QStringLiteral("dark_mode"),
            colors.onSurfaceVariant, 20));
    m_themeButton->setToolTip(tip);
    m_themeButton->setAccessibleName(tip);
    m_logoutButton->setIcon(Icons::icon(QStringLiteral("logout"), colors.onSurface, 18));
    m_homeNode->setIconColor(colors.primary);
    // The entries are QPointers, which turn null when a node is destroyed elsewhere, hence the
    // test before each use.
    for (const auto &node : std::as_const(m_groupNodes)) {
        if (node)
            node->setIconColor(colors.onSurfaceVariant);
    }
    // The group id follows the prefix in each button's name, as in "manageMembers:7", so the
    // buttons can only be matched by how the name starts.
    for (QToolButton *button : findChildren<QToolButton *>()) {
        if (button->objectName().startsWith(QLatin1String("manageMembers:")))
            button->setIcon(
                Icons::icon(QStringLiteral("manage_accounts"), colors.onSurfaceVariant, 16));
    }
    if (m_config.highlightOnContainer)
        rebuildKanbanRows(); // the highlight background is a theme colour
    update();
}

// Stores the path even when a marker hides it, and passes the effective one to the home node and
// to each group node. Nodes created later ask treeCurrentPath themselves, so they start with the
// same value.
void Sidebar::setCurrentPath(const QString &path)
{
    m_currentPath = path;
    const QString marked = treeCurrentPath();
    m_homeNode->setCurrentPath(marked);
    for (const auto &node : std::as_const(m_groupNodes)) {
        if (node)
            node->setCurrentPath(marked);
    }
}

void Sidebar::setGroups(const QJsonArray &groups)
{
    m_groups = groups;
    rebuildGroups();
}

// Empties the layout and fills it again in the order of m_groups, reusing the folder node of a
// group that was there before. If the groups change from A, B to B, C, then B's node is put back,
// C gets a new one and A's is deleted at the end. Plain rows carry no state and are always made
// anew.
void Sidebar::rebuildGroups()
{
    auto *layout = static_cast<QVBoxLayout *>(m_groupsBox->layout());
    // Take every row out; folder nodes of groups that remain are put back with their state.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Folder nodes are only taken out of the layout here. They remain children of
            // m_groupsBox, and the loops below decide whether each is put back or deleted.
            if (!qobject_cast<FolderTreeNodeWidget *>(widget))
                widget->deleteLater();
        }
        // takeAt hands over ownership of the layout item. Deleting it frees only the item, not the
        // widget it wrapped.
        delete item;
    }

    if (m_groups.isEmpty()) {
        auto *none = new QLabel(S::text(QStringLiteral("no_groups")));
        none->setObjectName(QStringLiteral("noGroups"));
        none->setWordWrap(true);
        none->setContentsMargins(8, 4, 8, 4);
        // Coloured at creation as well as in refreshLook, because setGroups can create this label
        // without a refreshLook call following.
        none->setStyleSheet(QStringLiteral("color: %1;")
                                .arg(Theme::colors().onSurfaceVariant.name(QColor::HexArgb)));
        layout->addWidget(none);
        none->show();
    }

    QHash<QString, QPointer<FolderTreeNodeWidget>> kept;
    for (const QJsonValue &value : std::as_const(m_groups)) {
        const QJsonObject group = value.toObject();
        const QString id = groupId(group);
        const QString name = groupName(group);
        const QString path = QStringLiteral("Groups/") + id;
        if (!m_config.groupsAsFolders) {
            auto *row = new SidebarRow(m_config.groupIcon, name);
            openOnClick(
                row, this, [path] { Routes::replace(Route::browser(path)); }, Screen::Browser);
            layout->addWidget(row);
            row->show();
            continue;
        }
        // value() gives a null pointer for an unknown id and for a node that has been destroyed,
        // and both lead to a new node. The kept test stops a repeated id from placing the same
        // widget in the layout twice.
        FolderTreeNodeWidget *node = m_groupNodes.value(id);
        if (node && !kept.contains(id)) {
            node->setName(name);
        } else {
            node = nullptr;
        }
        if (!node) {
            // The slot at the row's end holds the members button whenever the group's latest
            // record allows it; it is decided anew on every reload.
            auto *slot = new QWidget;
            // The id in the name lets the lookup below find this slot again inside a node reused
            // from an earlier load, where the local variable is long gone.
            slot->setObjectName(QStringLiteral("membersSlot:") + id);
            auto *slotLayout = new QHBoxLayout(slot);
            slotLayout->setContentsMargins(0, 0, 0, 0);
            const auto openFolder = [](QString folder) { Routes::replace(Route::browser(folder)); };
            node = new FolderTreeNodeWidget(name, path, treeCurrentPath(), QStringLiteral("groups"),
                Theme::colors().onSurfaceVariant, openFolder, false, slot);
        }
        // An administrator may manage each group; anyone else only those whose record says
        // "owner". A missing role reads as an empty string and so gives no button.
        const bool manages
            = group.value(QStringLiteral("my_role")).toString() == QLatin1String("owner")
            || AppState::isAdmin();
        showMembersButton(
            node->findChild<QWidget *>(QStringLiteral("membersSlot:") + id), id, name, manages);
        kept.insert(id, node);
        layout->addWidget(node);
        node->show();
    }

    // Compares the old map with the new one. An id that is gone yields a null pointer from kept,
    // which differs from the old node, so that node is deleted; a reused node equals its entry and
    // stays. This must happen before m_groupNodes is overwritten, as the old map is what leads to
    // the dropped nodes.
    for (auto it = m_groupNodes.cbegin(); it != m_groupNodes.cend(); ++it) {
        if (it.value() && kept.value(it.key()) != it.value())
            it.value()->deleteLater();
    }
    m_groupNodes = kept;
    chainTabOrder(this);
}

// Brings the slot in line with `shown` and can be called repeatedly: an existing button is reused,
// so a slot never gets a second one. Tooltip and accessible name are set on each call, which is
// how a renamed group or a new language reaches a button made earlier.
void Sidebar::showMembersButton(QWidget *slot, const QString &id, const QString &name, bool shown)
{
    auto *button = slot->findChild<QToolButton *>();
    if (!shown) {
        // Deleted at once and not with deleteLater, so a following call cannot find the outgoing
        // button and reuse it. When there was no button the pointer is null and delete does
        // nothing.
        delete button;
        return;
    }
    if (!button) {
        button = new QToolButton(slot);
        button->setObjectName(QStringLiteral("manageMembers:") + id);
        button->setAutoRaise(true);
        button->setIconSize(QSize(16, 16));
        button->setFixedSize(24, 24);
        button->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));
        button->setIcon(
            Icons::icon(QStringLiteral("manage_accounts"), Theme::colors().onSurfaceVariant, 16));
        connect(button, &QToolButton::clicked, this, [this, id] {
            // The name may have changed since the button was made.
            QString current = id;
            for (const QJsonValue &value : std::as_const(m_groups)) {
                if (groupId(value.toObject()) == id)
                    current = groupName(value.toObject());
            }
            emit manageMembersRequested(id, current);
        });
        slot->layout()->addWidget(button);
    }
    button->setToolTip(S::text(QStringLiteral("manage_members")));
    button->setAccessibleName(
        S::text(QStringLiteral("manage_members")) + QStringLiteral(": ") + name);
}

void Sidebar::setTodoLists(
    const QStringList &names, bool loading, const std::optional<QString> &openList)
{
    m_todoLists = names;
    m_todoLoading = loading;
    m_openList = openList;
    rebuildTodoRows();
}

void Sidebar::setKanbanBoards(
    const QStringList &names, bool loading, const std::optional<QString> &openBoard)
{
    m_kanbanBoards = names;
    m_kanbanLoading = loading;
    m_openBoard = openBoard;
    rebuildKanbanRows();
}

namespace {

QWidget *spinnerRow()
{
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 6, 0, 6);
    row->addWidget(new SpinnerWidget(16, 2));
    row->addStretch();
    return box;
}

} // namespace

void Sidebar::rebuildTodoRows()
{
    QList<QWidget *> rows;
    switch (m_config.kind) {
    case SidebarKind::Browser:
        break; // no rows; the title opens the todo screen
    case SidebarKind::Todo:
        if (m_todoLoading) {
            rows.append(spinnerRow());
            break;
        }
        for (const QString &name : std::as_const(m_todoLists)) {
            auto *row = new SidebarRow(QStringLiteral("list"), name);
            // An empty optional never equals a string, so with no open list no row is highlighted,
            // not even one with an empty name.
            row->setHighlighted(m_openList == name);
            connect(row, &SidebarRow::clicked, this, [this, name] { emit todoListChosen(name); });
            rows.append(row);
        }
        {
            auto *create = new SidebarRow(
                QStringLiteral("add_task"), S::text(QStringLiteral("new_list_title")));
            connect(create, &SidebarRow::clicked, this, &Sidebar::createTodoListRequested);
            rows.append(create);
        }
        break;
    case SidebarKind::Kanban:
        for (const QString &name : std::as_const(m_todoLists)) {
            auto *row = new SidebarRow(QStringLiteral("list"), name);
            openOnClick(
                row, this, [name] { Routes::replace(Route::todo(name)); }, Screen::Todo);
            rows.append(row);
        }
        break;
    }
    m_todoSection->setChildren(rows);
}

void Sidebar::rebuildKanbanRows()
{
    QList<QWidget *> rows;
    switch (m_config.kind) {
    case SidebarKind::Browser:
        break; // no rows; the title opens the kanban screen
    case SidebarKind::Todo: {
        for (const QString &name : std::as_const(m_kanbanBoards)) {
            auto *row = new SidebarRow(QStringLiteral("view_kanban"), name);
            openOnClick(
                row, this, [name] { Routes::replace(Route::kanban(name)); }, Screen::Kanban);
            rows.append(row);
        }
        auto *create = new SidebarRow(QStringLiteral("add"), QStringLiteral("Ny Kanban-tavla..."));
        // Passing nullopt opens the kanban screen without naming a board.
        openOnClick(
            create, this, [] { Routes::replace(Route::kanban(std::nullopt)); }, Screen::Kanban);
        rows.append(create);
        break;
    }
    case SidebarKind::Kanban: {
        if (m_kanbanLoading) {
            rows.append(spinnerRow());
            break;
        }
        // Read once per rebuild and copied into the rows, which is why a theme change has to build
        // them again.
        const QColor container = Theme::colors().primaryContainer;
        for (const QString &name : std::as_const(m_kanbanBoards)) {
            auto *row = new SidebarRow(QStringLiteral("view_kanban"), name);
            row->setHighlighted(m_openBoard == name);
            if (m_config.highlightOnContainer)
                row->setHighlightBackground(container);
            connect(
                row, &SidebarRow::clicked, this, [this, name] { emit kanbanBoardChosen(name); });
            rows.append(row);
        }
        if (!AppState::isReadOnly()) {
            auto *create
                = new SidebarRow(QStringLiteral("add"), QStringLiteral("Ny Kanban-tavla..."));
            connect(create, &SidebarRow::clicked, this, &Sidebar::createKanbanBoardRequested);
            rows.append(create);
        }
        break;
    }
    }
    m_kanbanSection->setChildren(rows);
}

void Sidebar::logout()
{
    // Disabled before the detached flow starts, so that a second click cannot start another logout
    // while the first one is waiting. Nothing here enables it again, as the flow ends by moving to
    // the login screen.
    m_logoutButton->setEnabled(false);
    startDetached(logoutFlow(this), QStringLiteral("logging out"));
}
