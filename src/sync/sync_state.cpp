/*
 * Reads the state file's JSON object into a hash keyed by normalised path and writes entries back
 * as text; an entry's contents are checked only when a time is read.
 */
#include "sync/sync_state.h"

#include <stdexcept>

namespace SyncState {

QString normalizePath(const QString &path)
{
    QString text = path;
    text.replace(u'\\', u'/');
    // For "/a\b//", by now "/a/b//", start stops at 1 and end at 4, giving "a/b"; slashes alone
    // give an empty string.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == u'/')
        ++start;
    while (end > start && text.at(end - 1) == u'/')
        --end;
    return text.mid(start, end - start);
}

QHash<QString, Entry> parse(const QByteArray &content)
{
    auto parsed = Entry::parse(content.constData(), content.constData() + content.size());
    if (!parsed.is_object())
        throw std::runtime_error("innehållet är inget JSON-objekt");
    QHash<QString, Entry> state;
    state.reserve(qsizetype(parsed.size()));
    // Inserting replaces, so of keys that become equal the one iterated last wins.
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        state.insert(normalizePath(QString::fromStdString(it.key())), std::move(it.value()));
    return state;
}

std::optional<double> time(const Entry &entry, const char *member)
{
    if (!entry.is_object())
        return std::nullopt;
    const auto found = entry.find(member);
    if (found == entry.end())
        return 0.0;
    if (!found->is_number())
        return std::nullopt;
    return found->get<double>();
}

std::string serialize(const Entries &entries)
{
    std::string text = "{";
    for (const auto &[rel, entry] : entries) {
        if (text.size() > 1)
            text += ',';
        // Dumping the path as a JSON string quotes and escapes it.
        text += Entry(rel.toStdString()).dump() + ':' + entry.dump();
    }
    text += '}';
    return text;
}

} // namespace SyncState
