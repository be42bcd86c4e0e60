#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The state file a synchronisation run leaves in the local folder: one JSON object that maps each
// relative path to what the run saw of it ("l_mtime", "r_mtime", "size", and any member an older
// run wrote, which is kept as it stands).
namespace SyncState {

using Entry = nlohmann::json;
using Entries = QList<QPair<QString, Entry>>;

// The path with '\' turned into '/' and leading and trailing '/' removed.
QString normalizePath(const QString &path);

// Throws std::runtime_error when the bytes are no JSON object. Keys are normalised; a key that
// repeats after normalisation keeps one of its entries. Entries are not checked here: see `time`.
QHash<QString, Entry> parse(const QByteArray &content);

// An entry's "l_mtime" or "r_mtime": a missing member counts as 0 and any JSON number is taken.
// Nothing when the entry is no object or the member is no number.
std::optional<double> time(const Entry &entry, const char *member);

// The file's text, the entries in the given order.
std::string serialize(const Entries &entries);

} // namespace SyncState
