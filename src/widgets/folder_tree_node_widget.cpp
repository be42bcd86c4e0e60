/*
 * Draws one folder as a row with an arrow and, below it, a column of child nodes of the same class
 * that is filled on first opening. The arrow leads through toggle() to expand(), which waits for
 * the server, keeps the directories and has showChildren() build the nodes; a tap on the row only
 * reports the path to the callback. The flags m_expanded, m_loading and m_loaded hold the state,
 * and showState() has to follow a change to the first two to bring the widgets in line. A new
 * current path travels from parent to children and can open nodes on its way.
 */
#include "widgets/folder_tree_node_widget.h"

#include "app/icons.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "session/async.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

// The initializers rely on the order of the fields in the class: m_line reads m_name, since the
// parameter has already been moved from, and m_belowLayout needs m_below to exist.
FolderTreeNodeWidget::FolderTreeNodeWidget(QString name, QString path, QString currentPath,
    QString iconName, QColor iconColor, std::function<void(QString)> onTap, bool isRoot,
    QWidget *trailing, QWidget *parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_path(std::move(path))
    , m_currentPath(std::move(currentPath))
    , m_iconColor(std::move(iconColor))
    , m_onTap(std::move(onTap))
    , m_isRoot(isRoot)
    , m_lineBox(new RoundedBox)
    , m_arrow(new QToolButton)
    , m_line(new SidebarRow(iconName, m_name))
    , m_below(new QWidget)
    , m_belowLayout(new QVBoxLayout(m_below))
    , m_spinner(new SpinnerWidget(12, 1.5))
{
    m_arrow->setAutoRaise(true);
    m_arrow->setFixedSize(24, 24);
    m_arrow->setIconSize(QSize(20, 20));
    m_arrow->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));
    m_arrow->setFocusPolicy(Qt::StrongFocus);
    m_line->setObjectName(QStringLiteral("folderLine"));
    m_line->setIconSize(16);
    m_line->setTextSize(13);
    m_line->setIconColor(m_iconColor);

    auto *line = new QHBoxLayout(m_lineBox);
    line->setContentsMargins(0, 0, 2, 0);
    line->setSpacing(0);
    line->addWidget(m_arrow);
    line->addWidget(m_line, 1);
    if (trailing)
        line->addWidget(trailing);

    // Each node sits inside its parent's m_below, so the indents add up: the root's children start
    // at 8, theirs at 8 + 16 = 24, the next level at 40.
    m_belowLayout->setContentsMargins(m_isRoot ? 8 : 16, 0, 0, 0);
    m_belowLayout->setSpacing(0);
    auto *spinnerLine = new QHBoxLayout;
    spinnerLine->setContentsMargins(12, 4, 0, 4);
    spinnerLine->addWidget(m_spinner);
    spinnerLine->addStretch();
    m_belowLayout->addLayout(spinnerLine);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_lineBox);
    layout->addWidget(m_below);

    connect(m_arrow, &QToolButton::clicked, this, &FolderTreeNodeWidget::toggle);
    connect(m_line, &SidebarRow::clicked, this, [this] {
        if (m_onTap)
            m_onTap(m_path);
    });
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this,
        &FolderTreeNodeWidget::refreshLook);
    refreshLook();
    showState();

    // A node on the way to the current folder opens itself; its children do the same, so the
    // tree opens level by level down to that folder.
    if (liesBelow(m_currentPath))
        startExpand();
}

// The added slash makes the match stop at whole folder names: for the node "docs", "docs/a/b" lies
// below, while "docs2" and "docs" itself do not.
bool FolderTreeNodeWidget::liesBelow(const QString &currentPath) const
{
    // "" never matches: the root node never opens by itself.
    return !currentPath.isEmpty() && currentPath != m_path
        && currentPath.startsWith(m_path + QLatin1Char('/'));
}

// Searches depth first through the nodes built so far, including those under a collapsed node. A
// folder whose parent has not been loaded gives nullptr.
FolderTreeNodeWidget *FolderTreeNodeWidget::findNode(const QString &path) const
{
    if (path == m_path)
        return const_cast<FolderTreeNodeWidget *>(this);
    for (FolderTreeNodeWidget *child : m_childNodes) {
        if (FolderTreeNodeWidget *found = child->findNode(path))
            return found;
    }
    return nullptr;
}

void FolderTreeNodeWidget::setCurrentPath(const QString &currentPath)
{
    if (currentPath == m_currentPath)
        return;
    m_currentPath = currentPath;
    refreshLook();
    // A collapsed node passes the path on too, so its loaded children are already marked and
    // opened when it opens again. A node not loaded yet has no children to tell; they get the path
    // when showChildren() makes them.
    for (FolderTreeNodeWidget *child : std::as_const(m_childNodes))
        child->setCurrentPath(currentPath);
    // Never collapses; opens only when the new folder lies below and the node is closed.
    if (!m_expanded && liesBelow(currentPath))
        startExpand();
}

void FolderTreeNodeWidget::setName(const QString &name)
{
    m_name = name;
    m_line->setText(name);
    m_line->setAccessibleName(name);
    m_line->updateGeometry();
}

void FolderTreeNodeWidget::setIconColor(const QColor &color)
{
    m_iconColor = color;
    m_line->setIconColor(color);
}

void FolderTreeNodeWidget::toggle()
{
    if (m_expanded)
        collapse();
    else
        startExpand();
}

// A load in progress is not cancelled: it still fills the node, and the result stays hidden until
// the next opening.
void FolderTreeNodeWidget::collapse()
{
    m_expanded = false; // the children stay loaded
    showState();
}

void FolderTreeNodeWidget::startExpand()
{
    // The task runs at once up to its first wait, also when the constructor calls this, so the
    // node's widgets must be in place by then.
    startDetached(expand(), QStringLiteral("opening a folder of the tree"));
}

QCoro::Task<> FolderTreeNodeWidget::expand()
{
    const Guard guard(this);
    m_expanded = true;
    showState();
    // A load already running fills the node when it answers; a second one would only repeat it.
    if (m_loaded || m_loading)
        co_return;

    m_loading = true;
    showState();
    // This copy keeps the client alive through the wait even if AppState::api is replaced
    // meanwhile.
    const std::shared_ptr<CorvaneApi> api = AppState::api;
    const QString path = m_path;
    try {
        if (!api)
            throw std::runtime_error("no session");
        // The node may be gone when this wait ends, by an answer or by an exception, so both paths
        // ask the guard before they touch a member.
        QList<FileEntry> entries = co_await api->browse(path);
        if (guard.stale())
            co_return; // removed meanwhile
        m_children.clear();
        for (FileEntry &entry : entries) {
            if (entry.isDir)
                m_children.append(std::move(entry));
        }
        m_loaded = true;
        // Cleared before showChildren(), whose showState() would otherwise hide the new children
        // and keep the spinner.
        m_loading = false;
        showChildren();
    } catch (const std::exception &e) {
        // Silent on purpose: the node stays open and empty, and the next expansion retries.
        if (guard.stale())
            co_return;
        // m_loaded stays false and the node stays open, so the arrow has to be clicked twice, to
        // close and to open, before the server is asked again.
        qDebug() << "Folder tree: could not load" << path << e.what();
        m_loading = false;
        showState();
    }
}

void FolderTreeNodeWidget::showChildren()
{
    qDeleteAll(m_childNodes);
    m_childNodes.clear();
    for (const FileEntry &entry : std::as_const(m_children)) {
        // Takes m_currentPath as it is now, not as it was when the load began, so a child on the
        // way to a folder chosen meanwhile still opens itself.
        auto *child = new FolderTreeNodeWidget(entry.name, entry.rel, m_currentPath,
            QStringLiteral("folder_open"), Theme::colors().folder, m_onTap, false, nullptr, m_below);
        m_belowLayout->addWidget(child);
        m_childNodes.append(child);
    }
    chainTabOrder(this);
    showState();
}

void FolderTreeNodeWidget::showState()
{
    // An open folder without subfolders, or one whose load failed, hides the whole area and takes
    // no room below its row.
    m_below->setVisible(m_expanded && (m_loading || !m_childNodes.isEmpty()));
    m_spinner->setVisible(m_loading);
    for (FolderTreeNodeWidget *child : std::as_const(m_childNodes))
        child->setVisible(!m_loading);

    const QString text = m_expanded
        ? S::pick(QStringLiteral("Fäll ihop"), QStringLiteral("Collapse"))
        : S::pick(QStringLiteral("Fäll ut"), QStringLiteral("Expand"));
    m_arrow->setToolTip(text);
    // The folder's name is added so that the arrows can be told apart without seeing the rows, as
    // in "Expand docs".
    m_arrow->setAccessibleName(text + QStringLiteral(" ") + m_name);
    m_arrow->setIcon(
        Icons::icon(m_expanded ? QStringLiteral("arrow_drop_down") : QStringLiteral("arrow_right"),
            Theme::colors().onSurfaceVariant, 20));
}

void FolderTreeNodeWidget::refreshLook()
{
    // Also runs on a theme change, which is why it ends in showState(): the arrow's icon is drawn
    // in a theme colour and has to be made again.
    QColor faint = Theme::colors().primary;
    faint.setAlphaF(0.08);
    m_lineBox->setBackground(isMarked() ? faint : QColor());
    m_line->setHighlighted(isMarked());
    showState();
}
