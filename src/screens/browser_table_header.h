#pragma once

#include <QList>
#include <QWidget>

class QAbstractScrollArea;
class QPushButton;

// The header above the file table: "NAMN", "STORLEK" and "ÄNDRAD", each a button that asks for
// sorting by its column and shows an arrow while its column is the sort key. The rows are
// painted by their delegate, so the header lays its columns out with the same widths and keeps
// them above the rows' columns while the table's scroll bar comes and goes.
class BrowserTableHeader : public QWidget
{
    Q_OBJECT
public:
    explicit BrowserTableHeader(QWidget *parent = nullptr);

    void showSort(const QString &key, bool ascending);
    void refreshLook();
    // Keeps the columns above those of `table`'s rows from now on.
    void followRowsOf(QAbstractScrollArea *table);

signals:
    void sortRequested(const QString &key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *sortCell(const QString &title, int width, bool rightAlign, const QString &sortKey);
    void alignWithRows();

    QList<QPushButton *> m_cells;
    QAbstractScrollArea *m_table = nullptr;
    QString m_sortKey;
    bool m_ascending = true;
};
