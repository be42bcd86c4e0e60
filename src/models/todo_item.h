#pragma once

#include <QList>
#include <QString>

// One task of a todo list. The screen edits `text` and toggles `done` in place.
struct TodoItem
{
    QString text; // may hold line feeds and carriage returns
    bool done = false;

    // "[x] " or "[ ] " followed by the text, without escaping.
    QString toString() const;

    bool operator==(const TodoItem &other) const = default;
};

// A stored todo list is one text, one task per line: "[ ] " or "[x] " followed by the task,
// whose line feeds are written as backslash-n and carriage returns as backslash-r. There is no
// escape for the backslash itself and no line feed after the last line.

// Text to tasks, open before done. Blank lines are skipped; every line is trimmed first; a line
// without a check box is an open task. Never fails.
QList<TodoItem> parseTodoItems(const QString &content);
// Tasks to text, in the order given. Never fails.
QString serializeTodoItems(const QList<TodoItem> &items);

// Puts every open task before every done task; tasks with the same flag keep their order.
void orderByDone(QList<TodoItem> &items);

// `text` without white space at either end, counting every Unicode white-space character and
// the byte order mark (U+FEFF), which QString::trimmed leaves in place.
QString trimWhiteSpace(const QString &text);
