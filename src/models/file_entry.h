#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

// One file or folder of a server listing.
struct FileEntry
{
    QString name;
    bool isDir = false;
    std::optional<qint64> size; // bytes; none for folders or when the server sends null
    double mtime = 0; // seconds since the Unix epoch, possibly with a fraction
    QString rel; // the entry's full server path

    // Reads one object of a listing with strict types: "name" and "rel" texts, "is_dir" a
    // boolean, "mtime" a number, "size" a signed 64-bit integer (written without fraction or
    // exponent), null or absent. Throws FormatError otherwise. Takes an nlohmann::json because
    // QJsonValue cannot tell 12 from 12.0.
    static FileEntry fromJson(const nlohmann::json &value);

    QString ext() const;
    bool isMarkdown() const;
    bool isHtml() const;
    bool isImage() const;
    // "" without size; "<n> B", "<n.n> KB" or "<n.n> MB".
    QString sizeLabel() const;
};
// Its members move by plain byte copy, so a list of a large folder grows without touching each
// entry.
Q_DECLARE_TYPEINFO(FileEntry, Q_RELOCATABLE_TYPE);

// Folders first, then files; each group by lower-cased name, code unit by code unit. Equal
// names keep their order.
void sortForBrowse(QList<FileEntry> &entries);

// The order of sortForBrowse, gathered entry by entry as a list is being built, while each
// name is still at hand in the cache; `apply` then sorts the list of exactly those entries.
class BrowseOrder
{
public:
    void reserve(qsizetype count);
    void add(const FileEntry &entry);
    void apply(QList<FileEntry> &entries);

private:
    struct Key
    {
        std::array<quint64, 3> head; // files after folders, then code units 0-2, 3-6 and 7-10
        quint32 size; // of the lower-cased name
        quint32 index; // in the list, and of the name's start
    };
    std::u16string m_units; // the lower-cased names, one after another
    std::vector<size_t> m_starts;
    std::vector<Key> m_keys;
};
