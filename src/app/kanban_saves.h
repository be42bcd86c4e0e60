#pragma once

#include "models/kanban_board.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class CorvaneApi;

// Sends the saves of kanban boards one after another, in the order they were asked for, so the
// server always ends with the latest document of each board. A save asked for while an earlier
// save of the same board still waits replaces that waiting one (only the newest document
// matters). The queue belongs to the process, not to a screen: saves asked for just before the
// kanban screen closes are still sent. A failed save is dropped without a word; the next save of
// that board carries the whole document again.
class KanbanSaves : public QObject
{
    Q_OBJECT
public:
    static KanbanSaves &instance();

    void save(std::shared_ptr<CorvaneApi> api, QString board, Kanban::Document document);
    bool busy() const { return m_running; }
    int waiting() const { return int(m_queue.size()); }
    // Completes once every save asked for so far has been answered (at once when none is left).
    QCoro::Task<> idle();

signals:
    void becameIdle();

private:
    struct Save
    {
        std::shared_ptr<CorvaneApi> api;
        QString board;
        Kanban::Document document;
    };

    QCoro::Task<> run();

    QList<Save> m_queue;
    bool m_running = false;
};
