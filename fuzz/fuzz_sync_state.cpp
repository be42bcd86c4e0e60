// The state file a synchronisation run left in the local folder, as read by the next run. Reading
// it either fails with an exception or gives entries whose times can be asked for; writing the
// entries and reading them back gives the same entries.
#include "sync/sync_state.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QHash<QString, SyncState::Entry> state;
    try {
        state = SyncState::parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const std::exception &) {
        return 0; // an unreadable state file means a full run, never a crash
    }
    SyncState::Entries entries;
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        if (SyncState::normalizePath(it.key()) != it.key())
            std::abort();
        (void)SyncState::time(it.value(), "l_mtime");
        (void)SyncState::time(it.value(), "r_mtime");
        entries.append({ it.key(), it.value() });
    }
    const QHash<QString, SyncState::Entry> again
        = SyncState::parse(QByteArray::fromStdString(SyncState::serialize(entries)));
    if (again != state)
        std::abort();
    return 0;
}
