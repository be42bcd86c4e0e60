/*
 * Prepares a server folder's listing for display: paths and breadcrumbs, size and time labels, the
 * drag payload, and the filtered, sorted rows. `ShownList` keeps the entries in the order received
 * and works on index lists: name order, then the chosen order, then the hits of the query. Its
 * setters only mark stages as stale, and the next read recomputes what is needed. `FileTableModel`
 * puts a Qt model on top, wraps each change in a model reset and may add a ".." row in front,
 * which shifts every entry down by one.
 */
#include "models/browser_listing.h"

#include "utils/translations.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QStringMatcher>

#include <algorithm>
#include <cmath>

namespace BrowserListing {

// One map for the whole process, from a group's folder name to its display name. The functions
// below that take a `groupNames` parameter use the map they are handed, not this one.
QHash<QString, QString> &groupNames()
{
    static QHash<QString, QString> names;
    return names;
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b".
QStringList segments(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Cuts at the last slash: "a/b" gives "a", and a single segment gives the empty path, the root. A
// trailing slash counts as that last slash, so "a/b/" gives "a/b".
QString parentPath(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// An admin may climb up to the root, others stop at their own or a group's folder.
bool canGoUp(const QString &currentPath, const QString &role, const QString &username)
{
    if (currentPath.isEmpty())
        return false;
    if (role == QLatin1String("admin"))
        return true;
    const QString home = QStringLiteral("Users/") + username;
    if (currentPath.toLower() == home.toLower())
        return false;
    // Compares depth: "Users/anna" has two segments, so "Groups/x" (two) is a top folder, while
    // "Groups/x/docs" (three) has a parent to go to.
    return currentPath.split(QLatin1Char('/')).size() > home.split(QLatin1Char('/')).size();
}

// The first crumb stands for the root, or for the user's or group's folder when the path lies in
// one; its two segments then get no crumbs of their own. With "Sales" stored for "7",
// "groups/7/docs" gives a crumb for Sales followed by "docs". At the root the list is empty.
QList<Breadcrumb> breadcrumbs(
    const QString &currentPath, const QString &username, const QHash<QString, QString> &groupNames)
{
    QList<Breadcrumb> items;
    if (currentPath.isEmpty())
        return items;

    const QStringList segs = segments(currentPath);
    const bool inGroups = !segs.isEmpty() && segs.first().toLower() == QLatin1String("groups");
    Breadcrumb first { S::text(QStringLiteral("root")), QString() };
    int skipped = 0;

    if (!username.isEmpty() && segs.size() >= 2) {
        if (segs[0].toLower() == QLatin1String("users")) {
            const QString second = segs[1].toLower();
            const QString user = username.toLower();
            if (second.startsWith(user) || user.startsWith(second)) {
                first.path = QStringLiteral("Users/") + username;
                skipped = 2;
            }
        } else if (inGroups) {
            // A group without a stored name is shown by its folder name.
            const QString name = groupNames.value(segs[1], segs[1]);
            first.label
                = S::text(QStringLiteral("group_prefix"), { { QStringLiteral("name"), name } });
            first.path = segs[0] + QLatin1Char('/') + segs[1];
            skipped = 2;
        }
    }
    items.append(first);

    for (int i = skipped; i < segs.size(); ++i) {
        Breadcrumb item;
        item.label = segs[i];
        // Reached only when the username is empty, as otherwise the group was folded into the
        // first crumb above.
        if (i == 1 && inGroups)
            item.label = groupNames.value(segs[1], segs[1]);
        item.chevronBefore = true;
        // The last crumb is the folder being shown, so it is not clickable and gets no path.
        item.clickable = i < segs.size() - 1;
        // Built from all segments, including those folded into the first crumb, so the path is
        // complete from the root.
        if (item.clickable)
            item.path = segs.mid(0, i + 1).join(QLatin1Char('/'));
        items.append(item);
    }
    return items;
}

// Shows a group's own folder as "Sales (7)". Only the name changes; `rel` keeps the real path,
// which navigation and dragging depend on.
FileEntry mapGroupEntry(const FileEntry &entry, const QHash<QString, QString> &groupNames)
{
    if (!entry.rel.startsWith(QLatin1String("groups/"), Qt::CaseInsensitive))
        return entry;
    const QStringList parts = entry.rel.split(QLatin1Char('/'));
    // Exactly two parts means the group folder itself; anything deeper keeps its own name.
    if (parts.size() != 2)
        return entry;
    const auto name = groupNames.constFind(parts[1]);
    if (name == groupNames.cend())
        return entry;
    FileEntry shown = entry;
    shown.name = *name + QStringLiteral(" (") + parts[1] + QLatin1Char(')');
    return shown;
}

// The one-off form of `ShownList`, for callers that keep no list between changes.
QList<FileEntry> filtered(const QList<FileEntry> &entries, const QString &query,
    const QString &sortKey, bool sortAscending, const QHash<QString, QString> &groupNames)
{
    ShownList list;
    list.setEntries(entries, groupNames);
    list.setQuery(query);
    list.setSort(sortKey, sortAscending);
    return list.shown();
}

bool acceptsDrop(const FileEntry &dragged, const FileEntry &folder)
{
    if (!folder.isDir)
        return false;
    if (dragged.rel == folder.rel)
        return false;
    // A folder cannot go into its own subtree. The added slash matters: dragging "a/b" is refused
    // on "a/b/c" but allowed on "a/bc".
    return !folder.rel.startsWith(dragged.rel + QLatin1Char('/'));
}

namespace {
// n / unit with exactly one decimal, rounded to the nearest tenth (halves upward).
QString oneDecimal(qint64 n, qint64 unit)
{
    // Counts in tenths with integers, so no floating-point error creeps in: 1100 bytes gives
    // (11000 + 512) / 1024 = 11, shown as "1.1". `n * 10` must fit in 64 bits.
    const qint64 tenths = (n * 10 + unit / 2) / unit;
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10);
}
} // namespace

QString rowSizeLabel(const FileEntry &entry)
{
    // A folder, or a file whose size is unknown, gets a dash rather than "0 B".
    if (entry.isDir || !entry.size)
        return QStringLiteral("—");
    const qint64 n = *entry.size;
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" B");
    // The unit is chosen before rounding, so 1048575 bytes reads "1024.0 KB". MB is the largest
    // unit: 5 GiB reads "5120.0 MB".
    if (n < 1048576)
        return oneDecimal(n, 1024) + QStringLiteral(" KB");
    return oneDecimal(n, 1048576) + QStringLiteral(" MB");
}

QString rowTimeLabel(double mtime)
{
    // Beyond the four-digit years the label has no form; such times get no label.
    constexpr double kLimit = 253402300799.0; // 9999-12-31 23:59:59 UTC
    // Checked before the cast below, because converting NaN or a value too large for `qint64` is
    // undefined.
    if (!std::isfinite(mtime) || mtime < -62135596800.0 || mtime > kLimit)
        return {};
    const auto ms = static_cast<qint64>(std::trunc(mtime * 1000.0));
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    // The limits above are in UTC, but the label is in local time: east of Greenwich the last
    // hours of 9999 already fall in the year 10000, so the year is checked again.
    if (!time.isValid() || time.date().year() < 1 || time.date().year() > 9999)
        return {};
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The folder test comes first, so a folder named "notes.md" still gets the folder icon. Its
// colour, 0xFFA000, equals the `folder` role in theme.cpp but is written out separately here.
KindIcon kindIcon(const FileEntry &entry)
{
    if (entry.isDir)
        return { QStringLiteral("folder"), QColor(0xFF, 0xA0, 0x00) };
    if (entry.name.toLower().endsWith(QLatin1String(".md")))
        return { QStringLiteral("edit_note"), QColor(0x42, 0xA5, 0xF5) };
    return { QStringLiteral("description"), QColor(0xBD, 0xBD, 0xBD) };
}

QByteArray encodeEntry(const FileEntry &entry)
{
    QJsonObject object { { QStringLiteral("name"), entry.name },
        { QStringLiteral("is_dir"), entry.isDir }, { QStringLiteral("mtime"), entry.mtime },
        { QStringLiteral("rel"), entry.rel } };
    // Stored as text because JSON numbers are commonly read as doubles, which are exact only up to
    // 2^53. An unknown size is left out, which `decodeEntry` turns back into no size.
    if (entry.size)
        object.insert(QStringLiteral("size"), QString::number(*entry.size));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The inverse of `encodeEntry`. Name, path and folder flag must be present with the right type, or
// nothing is returned; a missing time becomes 0.
std::optional<FileEntry> decodeEntry(const QByteArray &data)
{
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    if (!object.value(QStringLiteral("name")).isString()
        || !object.value(QStringLiteral("rel")).isString()
        || !object.value(QStringLiteral("is_dir")).isBool())
        return std::nullopt;
    FileEntry entry;
    entry.name = object.value(QStringLiteral("name")).toString();
    entry.rel = object.value(QStringLiteral("rel")).toString();
    entry.isDir = object.value(QStringLiteral("is_dir")).toBool();
    entry.mtime = object.value(QStringLiteral("mtime")).toDouble();
    bool ok = false;
    // A size that is absent, or a JSON number instead of text, reads as an empty string. The
    // conversion then fails and the size stays unset.
    const qint64 size = object.value(QStringLiteral("size")).toString().toLongLong(&ok);
    if (ok)
        entry.size = size;
    return entry;
}

// ShownList

void ShownList::setEntries(
    const QList<FileEntry> &entries, const QHash<QString, QString> &groupNames)
{
    const qsizetype n = entries.size();
    m_mapped = entries; // shared; only group folders are copied when mapped
    // These lists run parallel to `m_mapped`: position i in each describes entry i. The order
    // lists hold such positions, so sorting and searching leave the entries themselves in place.
    m_lowerNames.clear();
    m_lowerNames.reserve(n);
    m_isDir.resize(n);
    m_sizes.resize(n);
    m_mtimes.resize(n);
    for (qsizetype i = 0; i < n; ++i) {
        // Tested first because writing through `m_mapped[i]` detaches the shared list and copies
        // it; a listing without group folders skips that cost. The const access below avoids it
        // too.
        if (entries[i].rel.startsWith(QLatin1String("groups/"), Qt::CaseInsensitive))
            m_mapped[i] = mapGroupEntry(entries[i], groupNames);
        const FileEntry &entry = std::as_const(m_mapped)[i];
        m_lowerNames.append(entry.name.toLower());
        m_isDir[i] = entry.isDir;
        // Folders and files of unknown size count as 0 when sorting by size.
        m_sizes[i] = entry.size.value_or(0);
        m_mtimes[i] = entry.mtime;
    }
    // The old positions mean nothing in the new list, so all three stages are stale. The query and
    // the sort choice stay in force.
    m_nameOrderValid = false;
    m_orderValid = false;
    m_shownValid = false;
}

// The order does not depend on the query, so only the last stage becomes stale.
void ShownList::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    m_lowerQuery = query.toLower();
    m_shownValid = false;
}

void ShownList::setSort(const QString &sortKey, bool ascending)
{
    if (sortKey == m_sortKey && ascending == m_ascending)
        return;
    m_sortKey = sortKey;
    m_ascending = ascending;
    // The name order is kept: it depends on the entries alone, and the size and time sorts reuse
    // it for ties.
    m_orderValid = false;
    m_shownValid = false;
}

void ShownList::ensureNameOrder() const
{
    if (m_nameOrderValid)
        return;
    const int n = m_mapped.size();
    m_nameOrder.resize(n);
    for (int i = 0; i < n; ++i)
        m_nameOrder[i] = i;
    // Compares lower-cased names by character code, neither by locale nor by numeric value, so
    // "file10" comes before "file2". Names differing only in case keep the order they were
    // received in.
    const auto less = [this](int a, int b) {
        if (m_isDir[a] != m_isDir[b])
            return m_isDir[a] > m_isDir[b];
        return QString::compare(m_lowerNames[a], m_lowerNames[b], Qt::CaseSensitive) < 0;
    };
    // The server's listing is already in this order; checking it is one pass.
    if (!std::is_sorted(m_nameOrder.begin(), m_nameOrder.end(), less))
        std::stable_sort(m_nameOrder.begin(), m_nameOrder.end(), less);
    m_nameOrderValid = true;
}

namespace {
// One entry while sorting by a number: folders first, then the key, ties by name order.
template<typename Key>
struct SortItem
{
    char dirFirst; // 0 for folders, 1 for files
    Key key;
    // Unique for each item, so no two compare equal. That is why the unstable `std::sort` still
    // gives a repeatable order.
    int namePosition;
    int index;
};

// Copies the keys next to each other and sorts those items instead of looking up several lists per
// comparison, then writes out only the positions.
template<typename Key>
void sortByKey(QVector<int> &order, const QVector<int> &nameOrder, const QVector<char> &isDir,
    const QVector<Key> &keys, bool ascending)
{
    std::vector<SortItem<Key>> items(nameOrder.size());
    for (int position = 0; position < nameOrder.size(); ++position) {
        const int index = nameOrder[position];
        items[position] = { char(isDir[index] ? 0 : 1), keys[index], position, index };
    }
    std::sort(items.begin(), items.end(), [ascending](const auto &a, const auto &b) {
        if (a.dirFirst != b.dirFirst)
            return a.dirFirst < b.dirFirst;
        // The direction applies to the key alone: two files of equal size stay in ascending name
        // order even when sorting descending.
        if (a.key != b.key)
            return ascending ? a.key < b.key : a.key > b.key;
        return a.namePosition < b.namePosition;
    });
    order.resize(int(items.size()));
    for (size_t i = 0; i < items.size(); ++i)
        order[int(i)] = items[i].index;
}
} // namespace

void ShownList::ensureOrder() const
{
    if (m_orderValid)
        return;
    // Folders first in either direction; within each kind the key, reversed when descending.
    // Ties keep the name order, so that the result does not depend on the run.
    ensureNameOrder();
    if (m_sortKey == QLatin1String("size")) {
        sortByKey(m_order, m_nameOrder, m_isDir, m_sizes, m_ascending);
    } else if (m_sortKey == QLatin1String("mtime")) {
        sortByKey(m_order, m_nameOrder, m_isDir, m_mtimes, m_ascending);
    } else {
        // Descending by name is the ascending order reversed within folders and within files.
        m_order = m_nameOrder;
        // Relies on the name order having all folders in front: a/, b/, c.txt, d.txt becomes b/,
        // a/, d.txt, c.txt. Reversing the whole list would put the files first.
        if (!m_ascending) {
            const auto firstFile = std::find_if(
                m_order.begin(), m_order.end(), [this](int i) { return !m_isDir[i]; });
            std::reverse(m_order.begin(), firstFile);
            std::reverse(firstFile, m_order.end());
        }
    }
    m_orderValid = true;
    m_shownValid = false;
    // An empty query with every entry shown is a consistent starting point for `ensureShown`. Hits
    // kept from before would still be in the old order, and a narrowing search would carry that
    // order on.
    m_shownQuery.clear();
    m_shown = m_order;
}

// Must bring the order up to date first, since that may reset the hits and the query they belong
// to.
void ShownList::ensureShown() const
{
    if (m_shownValid)
        return;
    ensureOrder();
    if (m_lowerQuery == m_shownQuery) {
        m_shownValid = true;
        return;
    }
    // Typing at the end only narrows: the hits of the longer text are among those shown now.
    const bool narrows = !m_shownQuery.isEmpty() && m_lowerQuery.contains(m_shownQuery);
    // Going from "re" to "rep" searches only the current hits; going back to "re" starts again
    // from the full order, because dropped entries may match once more.
    const QVector<int> &candidates = narrows ? m_shown : m_order;
    QVector<int> shown;
    if (m_lowerQuery.isEmpty()) {
        shown = m_order;
    } else {
        shown.reserve(candidates.size());
        const QStringMatcher matcher(m_lowerQuery, Qt::CaseSensitive);
        const bool oneChar = m_lowerQuery.size() == 1;
        const QChar first = m_lowerQuery.front();
        for (int index : candidates) {
            const QString &name = m_lowerNames[index];
            if (oneChar ? name.contains(first) : matcher.indexIn(name) >= 0)
                shown.append(index);
        }
    }
    // Done after the loop, as `candidates` may refer to `m_shown` itself.
    m_shown = std::move(shown);
    m_shownQuery = m_lowerQuery;
    m_shownValid = true;
}

// Positions in the mapped entries, not rows. The reference is to the cached list, whose contents
// change on the next read after a setter.
const QVector<int> &ShownList::shownIndices() const
{
    ensureShown();
    return m_shown;
}

QList<FileEntry> ShownList::shown() const
{
    QList<FileEntry> result;
    const QVector<int> &indices = shownIndices();
    result.reserve(indices.size());
    for (int index : indices)
        result.append(m_mapped[index]);
    return result;
}

// FileTableModel

FileTableModel::FileTableModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

// Runs a change between the two reset signals, so views do not read rows while the list is half
// changed. A reset also makes views drop their selection and current row, which is why the setters
// below return early when nothing changes.
template<typename Change>
void FileTableModel::reshape(Change change)
{
    beginResetModel();
    change();
    m_list.shownIndices(); // computed once here, not inside the view's first paint
    endResetModel();
}

void FileTableModel::setEntries(
    const QList<FileEntry> &entries, const QHash<QString, QString> &groupNames)
{
    reshape([&] { m_list.setEntries(entries, groupNames); });
}

void FileTableModel::setQuery(const QString &query)
{
    if (query == m_list.query())
        return;
    reshape([&] { m_list.setQuery(query); });
}

void FileTableModel::setSort(const QString &sortKey, bool ascending)
{
    if (sortKey == m_list.sortKey() && ascending == m_list.sortAscending())
        return;
    reshape([&] { m_list.setSort(sortKey, ascending); });
}

void FileTableModel::setUpRow(bool shown)
{
    if (shown == m_upRow)
        return;
    // The entries are the same, but every row moves by one, so a full reset is used here too.
    reshape([&] { m_upRow = shown; });
}

// Maps a view row to its entry. With the ".." row shown, row 3 is the third entry, index 2, and
// row 0 gives null, as does any row out of range.
const FileEntry *FileTableModel::entryAt(int row) const
{
    const int index = row - (m_upRow ? 1 : 0);
    if (row < 0 || index < 0 || index >= m_list.shownCount())
        return nullptr;
    return &m_list.shownAt(index);
}

// Searches the shown rows one by one for an exact path; -1 also means that the query hides the
// entry.
int FileTableModel::rowOf(const QString &rel) const
{
    const QVector<int> &indices = m_list.shownIndices();
    for (int i = 0; i < indices.size(); ++i) {
        if (m_list.mapped().at(indices[i]).rel == rel)
            return i + (m_upRow ? 1 : 0);
    }
    return -1;
}

int FileTableModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so any valid parent has zero rows.
    if (parent.isValid())
        return 0;
    return m_list.shownCount() + (m_upRow ? 1 : 0);
}

QVariant FileTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // Handled first because `entryAt` gives null for this row, which would leave it blank.
    if (isUpRow(index.row())) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return QStringLiteral("..");
        case IsUpRowRole:
            return true;
        default:
            return {};
        }
    }
    const FileEntry *entry = entryAt(index.row());
    if (!entry)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return entry->name;
    case IsUpRowRole:
        return false;
    case IsDirRole:
        return entry->isDir;
    case RelRole:
        return entry->rel;
    case SizeLabelRole:
        return rowSizeLabel(*entry);
    case TimeLabelRole:
        return rowTimeLabel(entry->mtime);
    default:
        return {};
    }
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The ".." row can be activated but neither dragged nor dropped on.
    if (isUpRow(index.row()))
        return Qt::ItemIsEnabled;
    const FileEntry *entry = entryAt(index.row());
    // No row carries the selectable flag, so a view's own selection does not apply to them. Only
    // folders accept drops; `acceptsDrop` has the finer rule for a given pair.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    if (entry && entry->isDir)
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

QStringList FileTableModel::mimeTypes() const
{
    return { QString::fromLatin1(kEntryMimeType) };
}

// Carries the first index only, one entry per drag. The caller takes ownership of the result;
// null, as for the ".." row, means there is nothing to drag.
QMimeData *FileTableModel::mimeData(const QModelIndexList &indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    const FileEntry *entry = entryAt(indexes.first().row());
    if (!entry)
        return nullptr;
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(kEntryMimeType), encodeEntry(*entry));
    return mime;
}

} // namespace BrowserListing
