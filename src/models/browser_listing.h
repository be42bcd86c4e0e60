#pragma once

#include "models/file_entry.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <optional>

// The browser's logic without widgets: which folder the up row leads to, the path bar, the
// group-name mapping, search and sort of the shown entries, the labels of a table row and the
// rules for dropping one entry on a folder row. Everything here is pure or owns only its data.
namespace BrowserListing {

// One item of the path bar: a clickable text navigating to `path`, or the plain last segment.
// `chevronBefore` asks for a chevron icon in front of the item.
struct Breadcrumb
{
    QString label;
    QString path;
    bool clickable = true;
    bool chevronBefore = false;

    bool operator==(const Breadcrumb &other) const = default;
};

// Group id -> group name, shared by every browser screen of the process. Filled by the browser's
// load (entries added or overwritten), never cleared, not even at logout.
QHash<QString, QString> &groupNames();

// The "/"-separated segments of a server path, empty segments dropped.
QStringList segments(const QString &path);
// The path without its last segment; "" for a one-segment path or the root.
QString parentPath(const QString &path);

bool canGoUp(const QString &currentPath, const QString &role, const QString &username);

QList<Breadcrumb> breadcrumbs(
    const QString &currentPath, const QString &username, const QHash<QString, QString> &groupNames);

// A group's root folder ("Groups/<id>") with a known name shows as "<name> (<id>)".
FileEntry mapGroupEntry(const FileEntry &entry, const QHash<QString, QString> &groupNames);

// The shown entries: mapped, filtered by `query` (case-insensitive substring of the name), then
// sorted folders first by `sortKey` ("name", "size" or "mtime"; anything else sorts by name).
QList<FileEntry> filtered(const QList<FileEntry> &entries, const QString &query,
    const QString &sortKey, bool sortAscending, const QHash<QString, QString> &groupNames);

// Whether a folder row accepts a dragged entry: not the folder itself and not one of the
// dragged folder's own subfolders. File rows accept nothing.
bool acceptsDrop(const FileEntry &dragged, const FileEntry &folder);

// Labels of a table row: size ("—" for folders and unknown sizes) and local modification time
// "yyyy-MM-dd HH:mm" (empty when the time cannot be shown).
QString rowSizeLabel(const FileEntry &entry);
QString rowTimeLabel(double mtime);

// The kind icon of a row: Material Icons ligature and its colour.
struct KindIcon
{
    QString name;
    QColor color;
};
KindIcon kindIcon(const FileEntry &entry);

// Drag payload of a table row (an entry of this window only).
inline constexpr char kEntryMimeType[] = "application/x-corvane-file-entry";
QByteArray encodeEntry(const FileEntry &entry);
std::optional<FileEntry> decodeEntry(const QByteArray &data);

// The entries of one listing prepared for fast filtering and sorting: names mapped and lower-cased
// and the sort keys gathered once per listing, the order of the active key computed once per
// change of key or direction. A search keystroke is then one pass over the entries, and a
// keystroke that only narrows the search (text typed at the end) one pass over the hits.
class ShownList
{
public:
    void setEntries(const QList<FileEntry> &entries, const QHash<QString, QString> &groupNames);
    void setQuery(const QString &query);
    void setSort(const QString &sortKey, bool ascending);

    const QString &query() const { return m_query; }
    const QString &sortKey() const { return m_sortKey; }
    bool sortAscending() const { return m_ascending; }

    // Indices into mapped() of the shown entries, in their shown order.
    const QVector<int> &shownIndices() const;
    const QList<FileEntry> &mapped() const { return m_mapped; }
    int shownCount() const { return shownIndices().size(); }
    const FileEntry &shownAt(int row) const { return m_mapped.at(shownIndices().at(row)); }
    QList<FileEntry> shown() const;

private:
    void ensureNameOrder() const;
    void ensureOrder() const;
    void ensureShown() const;

    QList<FileEntry> m_mapped;
    QStringList m_lowerNames;
    QVector<char> m_isDir;
    QVector<qint64> m_sizes; // absent counts as 0
    QVector<double> m_mtimes;
    QString m_query;
    QString m_lowerQuery;
    QString m_sortKey = QStringLiteral("name");
    bool m_ascending = true;

    mutable QVector<int> m_nameOrder; // every entry, folders first, by name ascending
    mutable bool m_nameOrderValid = false;
    mutable QVector<int> m_order; // every entry, sorted by the active key
    mutable bool m_orderValid = false;
    mutable QVector<int> m_shown; // m_order filtered by m_shownQuery
    mutable QString m_shownQuery; // the lower-cased query m_shown was filtered by
    mutable bool m_shownValid = false;
};

// The table's model: the up row (when offered) followed by the shown entries. One column; a row
// paints all of its columns itself.
class FileTableModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        IsUpRowRole = Qt::UserRole + 1,
        IsDirRole,
        RelRole,
        SizeLabelRole,
        TimeLabelRole,
    };

    explicit FileTableModel(QObject *parent = nullptr);

    void setEntries(const QList<FileEntry> &entries, const QHash<QString, QString> &groupNames);
    void setQuery(const QString &query);
    void setSort(const QString &sortKey, bool ascending);
    void setUpRow(bool shown);

    const ShownList &list() const { return m_list; }
    bool hasUpRow() const { return m_upRow; }
    bool isUpRow(int row) const { return m_upRow && row == 0; }
    // The entry of a table row; nullptr for the up row or a row out of range.
    const FileEntry *entryAt(int row) const;
    // The table row of the shown entry with this path, or -1.
    int rowOf(const QString &rel) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

private:
    template<typename Change>
    void reshape(Change change);

    ShownList m_list;
    bool m_upRow = false;
};

} // namespace BrowserListing
