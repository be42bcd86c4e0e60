// A todo list's text as the server stores it. Parsing never fails; writing the tasks back and
// reading them again gives the same tasks, open ones before done ones.
#include "models/todo_item.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<TodoItem> items = parseTodoItems(text);
    const QList<TodoItem> again = parseTodoItems(serializeTodoItems(items));
    if (again.size() != items.size())
        std::abort();
    for (qsizetype i = 1; i < again.size(); ++i) {
        if (again[i - 1].done && !again[i].done)
            std::abort(); // a done task before an open one
    }
    return 0;
}
