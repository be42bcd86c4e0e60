#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

// The bar at the top of a pushed page: a back button, the title and the page's actions at the
// right. The back button only announces `backRequested`; the page decides whether it closes.
class AppBar : public QWidget
{
    Q_OBJECT
public:
    enum class Title { Selectable, Elided }; // selectable text, or one line cut with "…"

    explicit AppBar(const QString &title, Title kind, QWidget *parent = nullptr);

    QToolButton *backButton() const { return m_back; }
    QLabel *titleLabel() const { return m_title; }
    QString title() const { return m_fullTitle; }
    // Right after the title (e.g. a badge).
    void addTitleWidget(QWidget *widget);
    // Actions stand at the right, in the order added.
    void addAction(QWidget *widget);

    // An icon button with a tooltip (also its accessible name) for the bar's actions.
    static QToolButton *iconButton(
        const QString &icon, const QString &tooltip, const QString &objectName, QWidget *parent);

signals:
    void backRequested();

private:
    QToolButton *m_back;
    QLabel *m_title;
    QHBoxLayout *m_titleRow;
    QHBoxLayout *m_actions;
    QString m_fullTitle;
};
