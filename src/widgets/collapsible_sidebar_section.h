#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QTimer;
class QToolButton;
class QVBoxLayout;

// Puts the focusable widgets below `root` into the Tab chain in the order of their layouts, so
// rows added after the window was built (loaded groups, subfolders) are reached where they show.
void chainTabOrder(QWidget *root);

// One clickable sidebar line: a symbol and a label cut with an ellipsis. Highlighted lines show
// both in the primary colour, the label bold, optionally on a background colour. Focusable, and
// its label is its accessible name.
class SidebarRow : public QAbstractButton
{
    Q_OBJECT
public:
    SidebarRow(const QString &iconName, const QString &label, QWidget *parent = nullptr);

    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlightBackground(const QColor &color); // invalid colour: none
    void setIconColor(const QColor &color); // when not highlighted; invalid: dimmed text
    void setTextSize(int pixelSize);
    void setIconSize(int pixelSize);
    QString iconName() const { return m_iconName; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_iconName;
    bool m_highlighted = false;
    bool m_hovered = false;
    QColor m_background;
    QColor m_iconColor;
    int m_textSize = 13;
    int m_iconSize = 18;
};

// A plain box with an optional rounded background (transparent when the colour is invalid).
class RoundedBox : public QWidget
{
    Q_OBJECT
public:
    explicit RoundedBox(QWidget *parent = nullptr, qreal radius = 8);
    void setBackground(const QColor &color);
    QColor background() const { return m_background; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_background;
    qreal m_radius;
};

// A small indeterminate progress ring.
class SpinnerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SpinnerWidget(int size = 16, qreal stroke = 2, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    qreal m_stroke;
    int m_angle = 0;
    QTimer *m_timer;
};

// A sidebar entry with a title line and a body of rows that can be folded away. Whether it is open
// is remembered for the whole run in AppState::openSections / closedSections, keyed by the title.
class CollapsibleSidebarSection : public QWidget
{
    Q_OBJECT
public:
    CollapsibleSidebarSection(const QString &title, const QString &iconName, bool isActive,
        bool initiallyExpanded, std::function<void()> onTap = {}, QWidget *parent = nullptr);

    QString id() const { return m_title; }
    QString title() const { return m_title; }
    bool isActive() const { return m_isActive; }
    bool expanded() const { return m_expanded; }
    void toggle();

    // Replaces the body; the section takes ownership of the rows.
    void setChildren(const QList<QWidget *> &rows);
    QList<QWidget *> rows() const { return m_rows; }

    QToolButton *arrowButton() const { return m_arrow; }

private:
    void tapTitle();
    void showState();
    void refreshLook();

    QString m_title;
    bool m_isActive;
    std::function<void()> m_onTap;
    bool m_expanded = false;
    QToolButton *m_arrow;
    SidebarRow *m_titleRow;
    RoundedBox *m_titleLine;
    QWidget *m_body;
    QVBoxLayout *m_bodyLayout;
    QList<QWidget *> m_rows;
};
