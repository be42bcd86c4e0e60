#include "models/file_entry.h"
#include "models/file_entry_members.h"

#include "models/format_error.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <vector>

namespace {

using Json = nlohmann::json;
using namespace Qt::Literals::StringLiterals;

// The reader's own type words, for error texts; nlohmann calls every integer a "number".
QLatin1String typeName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QLatin1String("null");
    case Json::value_t::boolean:
        return QLatin1String("boolean");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QLatin1String("integer");
    case Json::value_t::number_float:
        return QLatin1String("real");
    case Json::value_t::string:
        return QLatin1String("string");
    case Json::value_t::array:
        return QLatin1String("array");
    case Json::value_t::object:
        return QLatin1String("object");
    default:
        return QLatin1String("unknown");
    }
}

// The parser keeps the last of repeated member names, so a lookup finds the one that counts.
const Json *member(const Json &object, const char *name)
{
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

const Json &required(const Json *value, const char *name)
{
    if (!value)
        throw FormatError(QStringLiteral("A listing entry lacks \"%1\"").arg(QLatin1String(name)));
    return *value;
}

[[noreturn]] void wrongType(const char *name, const char *expected, const Json &value)
{
    throw FormatError(QStringLiteral("Listing entry member \"%1\" must be %2, not %3")
                          .arg(QLatin1String(name), QLatin1String(expected), typeName(value)));
}

QString text(const Json &value)
{
    const std::string &utf8 = value.get_ref<const std::string &>();
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// "size": nlohmann reads a non-negative integer as unsigned and an integer beyond 64 bits as a
// real; a size must fit a signed 64-bit integer.
std::optional<qint64> byteCount(const Json &value)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<Json::number_unsigned_t>();
        if (number > Json::number_unsigned_t(std::numeric_limits<qint64>::max()))
            throw FormatError(u"Listing entry member \"size\" is beyond 64 bits"_s);
        return qint64(number);
    }
    if (value.is_number_integer())
        return qint64(value.get<Json::number_integer_t>());
    if (value.is_null())
        return std::nullopt;
    wrongType("size", "an integer or null", value);
}

} // namespace

FileEntry FileEntry::fromJson(const Json &value)
{
    if (!value.is_object())
        throw FormatError(
            QStringLiteral("A listing entry is not an object but %1").arg(typeName(value)));
    return fileEntryFromMembers({ member(value, "name"), member(value, "is_dir"),
        member(value, "size"), member(value, "mtime"), member(value, "rel") });
}

FileEntry fileEntryFromMembers(const FileEntryMembers &members)
{
    FileEntry entry;

    const Json &name = required(members.name, "name");
    if (!name.is_string())
        wrongType("name", "a string", name);
    entry.name = text(name);

    const Json &isDir = required(members.isDir, "is_dir");
    if (!isDir.is_boolean())
        wrongType("is_dir", "a boolean", isDir);
    entry.isDir = isDir.get<bool>();

    if (members.size)
        entry.size = byteCount(*members.size);

    const Json &mtime = required(members.mtime, "mtime");
    if (!mtime.is_number())
        wrongType("mtime", "a number", mtime);
    entry.mtime = mtime.get<double>();

    const Json &rel = required(members.rel, "rel");
    if (!rel.is_string())
        wrongType("rel", "a string", rel);
    entry.rel = text(rel);
    return entry;
}

QString FileEntry::ext() const
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

bool FileEntry::isMarkdown() const
{
    return ext() == u"md";
}

bool FileEntry::isHtml() const
{
    const QString e = ext();
    return e == u"html" || e == u"htm";
}

bool FileEntry::isImage() const
{
    static const QStringList imageExtensions { QStringLiteral("png"), QStringLiteral("jpg"),
        QStringLiteral("jpeg"), QStringLiteral("gif"), QStringLiteral("svg"),
        QStringLiteral("webp"), QStringLiteral("ico") };
    return imageExtensions.contains(ext());
}

QString FileEntry::sizeLabel() const
{
    if (!size)
        return {};
    const qint64 bytes = *size;
    if (bytes < 1024)
        return QString::number(bytes) + QLatin1String(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QLatin1String(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QLatin1String(" MB");
}

void BrowseOrder::reserve(qsizetype count)
{
    m_keys.reserve(size_t(count));
    m_starts.reserve(size_t(count));
}

void BrowseOrder::add(const FileEntry &entry)
{
    // Each name lower-cased once, one after another in a single buffer: no text of its own per
    // entry. A name within Latin-1 is lower-cased code unit by code unit, as QString::toLower
    // does for those letters (A-Z and À-Þ but ×, each 32 further on); any other name goes
    // through QString::toLower itself.
    const size_t start = m_units.size();
    const auto *units = reinterpret_cast<const char16_t *>(entry.name.constData());
    const auto end = units + entry.name.size();
    if (std::any_of(units, end, [](char16_t unit) { return unit > 0xFF; })) {
        const QString lowered = entry.name.toLower();
        m_units.append(
            reinterpret_cast<const char16_t *>(lowered.constData()), size_t(lowered.size()));
    } else {
        m_units.resize(start + size_t(entry.name.size()));
        std::transform(units, end, m_units.begin() + ptrdiff_t(start), [](char16_t unit) {
            const bool upper
                = (unit >= u'A' && unit <= u'Z') || (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7);
            return upper ? char16_t(unit + 32) : unit;
        });
    }
    const std::u16string_view name = std::u16string_view(m_units).substr(start);

    // The kind and the first eleven code units travel packed in three numbers, so most
    // comparisons never reach the names themselves.
    const auto unit = [&](size_t at) -> quint64 { return at < name.size() ? name[at] : 0; };
    Key key { {}, quint32(name.size()), quint32(m_keys.size()) };
    key.head[0] = (entry.isDir ? 0 : 1ull << 48) | unit(0) << 32 | unit(1) << 16 | unit(2);
    for (size_t word = 1; word < 3; ++word) {
        const size_t first = 3 + (word - 1) * 4;
        key.head[word]
            = unit(first) << 48 | unit(first + 1) << 32 | unit(first + 2) << 16 | unit(first + 3);
    }
    m_starts.push_back(start);
    m_keys.push_back(key);
}

void BrowseOrder::apply(QList<FileEntry> &entries)
{
    Q_ASSERT(size_t(entries.size()) == m_keys.size());
    const char16_t *units = m_units.data();
    const std::vector<size_t> &starts = m_starts;
    std::sort(m_keys.begin(), m_keys.end(), [units, &starts](const Key &a, const Key &b) {
        for (size_t word = 0; word < a.head.size(); ++word) {
            if (a.head[word] != b.head[word])
                return a.head[word] < b.head[word];
        }
        // Missing units count as 0 in the head; a name holding a real 0 unit there still
        // differs here.
        const std::u16string_view nameA(units + starts[a.index], a.size);
        const std::u16string_view nameB(units + starts[b.index], b.size);
        if (const int order = nameA.compare(nameB); order != 0)
            return order < 0;
        return a.index < b.index;
    });
    QList<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (const Key &key : m_keys)
        sorted.append(std::move(entries[key.index]));
    entries = std::move(sorted);
}

void sortForBrowse(QList<FileEntry> &entries)
{
    // Equal names keep their listing order.
    BrowseOrder order;
    order.reserve(entries.size());
    for (const FileEntry &entry : std::as_const(entries))
        order.add(entry);
    order.apply(entries);
}
