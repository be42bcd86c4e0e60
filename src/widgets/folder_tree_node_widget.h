#pragma once

#include "models/file_entry.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QToolButton;
class QVBoxLayout;
class RoundedBox;
class SidebarRow;
class SpinnerWidget;

// One node of the sidebar's folder tree: one server folder on one line, expandable into its
// subfolders, which it loads from the server the first time it is opened (one level per
// expansion). It marks the folder of `currentPath` and opens itself on the way to it.
class FolderTreeNodeWidget : public QWidget
{
    Q_OBJECT
public:
    FolderTreeNodeWidget(QString name, QString path, QString currentPath, QString iconName,
        QColor iconColor, std::function<void(QString)> onTap, bool isRoot = false,
        QWidget *trailing = nullptr, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    QString path() const { return m_path; }
    QString currentPath() const { return m_currentPath; }
    bool isMarked() const { return m_currentPath == m_path; }
    bool expanded() const { return m_expanded; }
    bool loading() const { return m_loading; }
    bool loaded() const { return m_loaded; }
    // The subfolders of the last successful load (not `children`, which QObject already has).
    const QList<FileEntry> &childEntries() const { return m_children; }
    QList<FolderTreeNodeWidget *> childNodes() const { return m_childNodes; }
    // The node of `path` in this subtree, or nullptr when it is not shown.
    FolderTreeNodeWidget *findNode(const QString &path) const;

    // A new current path from the sidebar: passed down, and opens the way to it.
    void setCurrentPath(const QString &currentPath);
    void setName(const QString &name);
    void setIconColor(const QColor &color); // of the line's icon while not marked

    QCoro::Task<> expand();
    void collapse();
    void toggle();

    QToolButton *arrowButton() const { return m_arrow; }

    // Amber 700, the colour of subfolder icons.

private:
    bool liesBelow(const QString &currentPath) const;
    void startExpand();
    void showChildren();
    void showState();
    void refreshLook();

    QString m_name;
    QString m_path;
    QString m_currentPath;
    QColor m_iconColor;
    std::function<void(QString)> m_onTap;
    bool m_isRoot;

    QList<FileEntry> m_children;
    bool m_loading = false;
    bool m_expanded = false;
    bool m_loaded = false;

    RoundedBox *m_lineBox;
    QToolButton *m_arrow;
    SidebarRow *m_line;
    QWidget *m_below;
    QVBoxLayout *m_belowLayout;
    SpinnerWidget *m_spinner;
    QList<FolderTreeNodeWidget *> m_childNodes;
};
