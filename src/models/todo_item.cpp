#include "models/todo_item.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kOpenBox = u"[ ] "_s;
const QString kDoneBox = u"[x] "_s;

bool isWhiteSpace(QChar c)
{
    return c.isSpace() || c == QChar(0xFEFF);
}

// Backslash-n becomes a line feed, then backslash-r a carriage return, each scanned from the
// left. A backslash before a line break therefore reads back as written ("\\\\n": "\\" + LF).
QString unescape(QString text)
{
    return text.replace(u"\\n"_s, u"\n"_s).replace(u"\\r"_s, u"\r"_s);
}

QString escape(QString text)
{
    return text.replace(u"\n"_s, u"\\n"_s).replace(u"\r"_s, u"\\r"_s);
}

} // namespace

QString TodoItem::toString() const
{
    return (done ? kDoneBox : kOpenBox) + text;
}

QString trimWhiteSpace(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpace(text.at(begin)))
        ++begin;
    while (end > begin && isWhiteSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QList<TodoItem> parseTodoItems(const QString &content)
{
    QList<TodoItem> items;
    for (const QString &rawLine : content.split(u'\n')) {
        // Trimmed before the box is looked for, so "  [x] milk" with a carriage return at its end
        // gives the done task "milk".
        const QString line = trimWhiteSpace(rawLine);
        if (line.isEmpty())
            continue;
        TodoItem item;
        if (line.startsWith(kOpenBox)) {
            item.text = line.mid(kOpenBox.size());
        } else if (line.startsWith(kDoneBox)) {
            item.text = line.mid(kDoneBox.size());
            item.done = true;
        } else {
            item.text = line;
        }
        // Decoded only after the split, so a line break inside a task cannot cut it in two.
        item.text = unescape(item.text);
        items.append(item);
    }
    orderByDone(items);
    return items;
}

QString serializeTodoItems(const QList<TodoItem> &items)
{
    QStringList lines;
    lines.reserve(items.size());
    for (const TodoItem &item : items)
        lines.append((item.done ? kDoneBox : kOpenBox) + escape(item.text));
    return lines.join(u'\n');
}

void orderByDone(QList<TodoItem> &items)
{
    // Done A, open B, done C, open D becomes B, D, A, C.
    std::stable_partition(
        items.begin(), items.end(), [](const TodoItem &item) { return !item.done; });
}
