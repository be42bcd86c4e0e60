#include "api/wire.h"

#include "api/api_errors.h"
#include "models/file_entry.h"
#include "models/file_entry_members.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QUrl>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <variant>

namespace Wire {

QString encodeComponent(const QString &value)
{
    // QUrl keeps the unreserved set (letters, digits, - . _ ~); a URI component keeps ! * ' ( ).
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "!*'()"));
}

QString encodePath(const QString &serverPath)
{
    const QStringList segments = serverPath.split(u'/');
    QByteArray encoded;
    encoded.reserve(serverPath.size() + 16);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            encoded += '/';
        encoded += QUrl::toPercentEncoding(segments[i], "!$&'()*+,;=:@");
    }
    return QString::fromLatin1(encoded);
}

QByteArray formBody(const QList<QPair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &[key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += key.toUtf8() + '=' + encodeComponent(value).toLatin1();
    }
    return body;
}

JsonObjectWriter &JsonObjectWriter::add(const char *key, const QString &value)
{
    m_object[key] = value.toStdString();
    return *this;
}

JsonObjectWriter &JsonObjectWriter::add(const char *key, const QStringList &values)
{
    auto &array = m_object[key] = nlohmann::ordered_json::array();
    for (const QString &value : values)
        array.push_back(value.toStdString());
    return *this;
}

QByteArray JsonObjectWriter::bytes() const
{
    // Compact, members in insertion order, non-ASCII as UTF-8.
    return QByteArray::fromStdString(m_object.dump());
}

namespace {

struct MediaType
{
    QByteArray type; // lower case, without parameters
    QByteArray charset;
};

MediaType parseMediaType(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    MediaType media;
    media.type = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf('=');
        if (eq < 0 || parts[i].left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parts[i].mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        media.charset = value;
    }
    return media;
}

struct Ascii
{
};
using Decoding = std::variant<Ascii, QStringConverter::Encoding>;

// The decoding a charset name stands for, when the client knows it.
std::optional<Decoding> decodingFor(const QByteArray &charset)
{
    if (charset.isEmpty())
        return std::nullopt;
    const QByteArray lower = charset.toLower();
    if (lower == "us-ascii" || lower == "ascii")
        return Ascii {};
    const auto encoding = QStringConverter::encodingForName(charset.constData());
    // "System"/"Locale" name this machine's encoding, never one a server could mean.
    if (!encoding || *encoding == QStringConverter::System)
        return std::nullopt;
    return *encoding;
}

QString decodeAs(const QByteArray &body, const Decoding &decoding)
{
    if (std::holds_alternative<Ascii>(decoding)) {
        for (const char byte : body) {
            if (static_cast<unsigned char>(byte) >= 0x80)
                throw FormatError(QStringLiteral("The answer is not valid US-ASCII text"));
        }
        return QString::fromLatin1(body);
    }
    const auto encoding = std::get<QStringConverter::Encoding>(decoding);
    if (encoding == QStringConverter::Latin1)
        return QString::fromLatin1(body);
    // A UTF-8 byte order mark stays in the text, so a document keeps it when saved back.
    QStringConverter::Flags flags = QStringConverter::Flag::Stateless;
    if (encoding == QStringConverter::Utf8)
        flags |= QStringConverter::Flag::ConvertInitialBom;
    QStringDecoder decoder(encoding, flags);
    QString text = decoder.decode(body);
    if (decoder.hasError()) {
        throw FormatError(
            QStringLiteral("The answer is not valid %1 text")
                .arg(QString::fromLatin1(QStringConverter::nameForEncoding(encoding))));
    }
    return text;
}

QJsonDocument parseJson(const HttpAnswer &answer)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(decodeText(answer).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw FormatError(
            QStringLiteral("The answer is not valid JSON: %1").arg(error.errorString()));
    }
    return document;
}

} // namespace

QByteArray withDefaultCharset(const QByteArray &contentType)
{
    const MediaType media = parseMediaType(contentType);
    if (!media.type.startsWith("text/") || !media.charset.isEmpty()
        || contentType.toLower().contains("charset="))
        return contentType;
    return contentType + "; charset=utf-8";
}

QString decodeText(const QByteArray &body, const QByteArray &contentType)
{
    const MediaType media = parseMediaType(contentType);
    if (const auto named = decodingFor(media.charset))
        return decodeAs(body, *named);
    if (media.type == "application/json")
        return decodeAs(body, QStringConverter::Utf8);
    return QString::fromLatin1(body);
}

QString decodeText(const HttpAnswer &answer)
{
    return decodeText(answer.body, answer.contentType);
}

QString errorMessage(const HttpAnswer &answer)
{
    const QString text = decodeText(answer);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isObject()) {
        const QJsonValue error = document.object().value(QLatin1String("error"));
        if (error.isString())
            return error.toString();
    }
    return text;
}

void check(const HttpAnswer &answer, const QString &notFoundText)
{
    switch (answer.status) {
    case 401:
        throw ApiException(401, QStringLiteral("Fel användarnamn eller lösenord"));
    case 403:
        throw ApiException(403, QStringLiteral("Behörighet saknas"));
    case 404:
        throw ApiException(
            404, notFoundText.isEmpty() ? QStringLiteral("Hittades inte") : notFoundText);
    default:
        break;
    }
    if (answer.status < 400)
        return;
    throw ApiException(answer.status, errorMessage(answer));
}

QJsonObject jsonObject(const HttpAnswer &answer)
{
    const QJsonDocument document = parseJson(answer);
    if (!document.isObject())
        throw FormatError(QStringLiteral("The answer is not a JSON object"));
    return document.object();
}

QJsonArray jsonArray(const HttpAnswer &answer)
{
    const QJsonDocument document = parseJson(answer);
    if (!document.isArray())
        throw FormatError(QStringLiteral("The answer is not a JSON array"));
    return document.array();
}

QString uploadExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? QStringLiteral("bin") : fileName.mid(dot + 1).toLower();
}

QByteArray mimeForExt(const QString &ext)
{
    if (ext == u"png")
        return "image/png";
    if (ext == u"jpg" || ext == u"jpeg")
        return "image/jpeg";
    if (ext == u"gif")
        return "image/gif";
    if (ext == u"pdf")
        return "application/pdf";
    if (ext == u"md" || ext == u"txt")
        return "text/plain";
    return "application/octet-stream";
}

QByteArray multipartFileName(const QString &fileName)
{
    QByteArray name = fileName.toUtf8();
    name.replace("\r\n", "%0D%0A").replace('\r', "%0D%0A").replace('\n', "%0D%0A");
    name.replace('"', "%22");
    return name;
}

using namespace Qt::StringLiterals;

namespace {

using Json = nlohmann::json;

// The answer as UTF-8 for the JSON reader: a UTF-8 answer as it stands once checked (no round
// trip through QString for a large listing), any other charset through the text decoder.
QByteArray listingUtf8(const QByteArray &body, const QByteArray &contentType)
{
    const MediaType media = parseMediaType(contentType);
    const std::optional<Decoding> named = decodingFor(media.charset);
    const auto *encoding = named ? std::get_if<QStringConverter::Encoding>(&*named) : nullptr;
    const bool utf8 = named ? encoding && *encoding == QStringConverter::Utf8
                            : media.type == "application/json";
    if (!utf8)
        return decodeText(body, contentType).toUtf8();
    if (!QByteArrayView(body).isValidUtf8())
        throw FormatError(u"The answer is not valid UTF-8 text"_s);
    return body; // a byte order mark at the start is skipped by the JSON reader
}

// Reads a listing event by event, so a large answer never becomes a whole document tree. Each
// entry's own members (and only those) are kept in fixed slots that fileEntryFromMembers
// checks, so the entry rules live in one place. Like a document tree, the last of repeated member
// names counts, and structural faults are reported only once the whole answer has proved to be
// valid JSON. nlohmann keeps whether a number was written as an integer ("12") or a real ("12.0"),
// which an entry's "size" depends on; its parser is iterative, so deep nesting never uses the
// stack.
class ListingReader
{
public:
    QList<FileEntry> take()
    {
        if (!m_rootIsObject)
            throw FormatError(u"The listing is not a JSON object"_s);
        if (!m_entriesIsArray)
            throw FormatError(u"The listing has no list \"entries\""_s);
        if (m_entryError)
            throw FormatError(*m_entryError);
        return std::move(m_entries);
    }

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
    // The parser itself rejects a number beyond the range of a double.
    bool number_float(Json::number_float_t value, const std::string &)
    {
        return scalar(Json(value));
    }
    bool string(std::string &value) { return scalar(Json(std::move(value))); }
    bool binary(Json::binary_t &) { return scalar(Json()); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string &name)
    {
        if (m_skipping == 0)
            m_key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error)
    {
        throw FormatError(
            u"The listing is not valid JSON: %1"_s.arg(QString::fromUtf8(error.what())));
    }

private:
    // Containers open on the way to the current value: 1 inside the answer's object, 2 inside
    // "entries", 3 inside an entry.
    enum Level { Answer = 1, Entries = 2, Entry = 3 };

    bool scalar(Json value)
    {
        if (m_skipping == 0)
            place(std::move(value));
        return true;
    }

    bool open(Json::value_t type)
    {
        if (m_skipping > 0) {
            ++m_skipping;
            return true;
        }
        if (m_depth == 0 && type == Json::value_t::object) {
            m_rootIsObject = true;
        } else if (m_depth == Answer && m_key == "entries" && type == Json::value_t::array) {
            m_entriesIsArray = true;
            m_entries.clear();
            m_entryError.reset();
        } else if (m_depth == Entries && type == Json::value_t::object) {
            m_present = {};
        } else {
            place(Json(type));
            m_skipping = 1;
            return true;
        }
        ++m_depth;
        return true;
    }

    bool close()
    {
        if (m_skipping > 0) {
            --m_skipping;
            return true;
        }
        if (m_depth-- == Entry && !m_entryError)
            addEntry();
        return true;
    }

    // A value that is not one of the containers followed: the answer itself (a fault), the
    // answer's "entries" (a fault), one of the entries (a fault), or an entry's member.
    void place(Json value)
    {
        switch (m_depth) {
        case 0:
            m_rootIsObject = false;
            break;
        case Answer:
            if (m_key == "entries") {
                m_entriesIsArray = false;
                m_entries.clear();
                m_entryError.reset();
            }
            break;
        case Entries:
            if (!m_entryError)
                m_entryError = failure(value);
            break;
        case Entry:
            if (const int slot = memberSlot(m_key); slot >= 0) {
                m_slots[size_t(slot)] = std::move(value);
                m_present[size_t(slot)] = true;
            }
            break;
        default:
            break;
        }
    }

    static int memberSlot(const std::string &name)
    {
        static const std::array<std::string_view, kMembers> names { "name", "is_dir", "size",
            "mtime", "rel" };
        const auto found = std::find(names.begin(), names.end(), name);
        return found == names.end() ? -1 : int(found - names.begin());
    }

    const Json *slot(size_t index) const { return m_present[index] ? &m_slots[index] : nullptr; }

    // The text FileEntry::fromJson gives for a value that cannot be an entry.
    static QString failure(const Json &value)
    {
        try {
            FileEntry::fromJson(value);
        } catch (const FormatError &error) {
            return QString::fromUtf8(error.what());
        }
        return u"A listing entry cannot be read"_s;
    }

    void addEntry()
    {
        try {
            m_entries.append(fileEntryFromMembers({ slot(0), slot(1), slot(2), slot(3), slot(4) }));
        } catch (const FormatError &error) {
            m_entryError = QString::fromUtf8(error.what());
        } catch (const Json::exception &error) {
            // fromJson checks every type before reading; this only guards against a slip there.
            m_entryError
                = u"A listing entry cannot be read: %1"_s.arg(QString::fromUtf8(error.what()));
        }
    }

    int m_depth = 0;
    int m_skipping = 0; // containers open inside a value that is being passed over
    static constexpr size_t kMembers = 5;
    std::string m_key;
    std::array<Json, kMembers> m_slots; // an entry's members by memberSlot, the last one read
    std::array<bool, kMembers> m_present {};
    bool m_rootIsObject = false;
    bool m_entriesIsArray = false;
    QList<FileEntry> m_entries;
    std::optional<QString> m_entryError;
};

} // namespace

namespace {

// The fast first pass over a listing: RapidJSON reads the answer and hands each event on to the
// same ListingReader, so the structure and entry rules stay in one place. It gives up (answers
// false) on anything that RapidJSON and nlohmann could read differently: a number other than a
// plain 64-bit integer or a finite real, and a string whose escapes make invalid UTF-8 (a lone
// surrogate). The caller then reads the answer again with nlohmann, which is the judge of every
// answer the fast pass does not take, its error texts included.
class FastListingEvents
{
public:
    explicit FastListingEvents(ListingReader &reader)
        : m_reader(reader)
    { }

    bool Null() { return m_reader.null(); }
    bool Bool(bool value) { return m_reader.boolean(value); }
    bool RawNumber(const char *text, rapidjson::SizeType length, bool)
    {
        const std::string_view number(text, length);
        const char *end = text + length;
        if (number.find_first_of(".eE") == std::string_view::npos) {
            if (number.front() == '-') {
                Json::number_integer_t value = 0;
                const auto [at, error] = std::from_chars(text, end, value);
                return error == std::errc() && at == end && m_reader.number_integer(value);
            }
            Json::number_unsigned_t value = 0;
            const auto [at, error] = std::from_chars(text, end, value);
            return error == std::errc() && at == end && m_reader.number_unsigned(value);
        }
        double value = 0;
        const auto [at, error] = std::from_chars(text, end, value);
        if (error != std::errc() || at != end || !std::isfinite(value))
            return false;
        m_text.assign(number);
        return m_reader.number_float(value, m_text);
    }
    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        if (!QByteArrayView(text, length).isValidUtf8())
            return false;
        m_text.assign(text, length);
        return m_reader.string(m_text);
    }
    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        if (!QByteArrayView(text, length).isValidUtf8())
            return false;
        m_text.assign(text, length);
        return m_reader.key(m_text);
    }
    bool StartObject() { return m_reader.start_object(0); }
    bool EndObject(rapidjson::SizeType) { return m_reader.end_object(); }
    bool StartArray() { return m_reader.start_array(0); }
    bool EndArray(rapidjson::SizeType) { return m_reader.end_array(); }
    // Never called with kParseNumbersAsStringsFlag; present for the handler interface.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }

private:
    ListingReader &m_reader;
    std::string m_text;
};

// The entries when the fast pass reads the whole answer; nullopt when the answer needs the
// exact reader. Structural faults (no object, no "entries") are thrown as by the exact reader.
std::optional<QList<FileEntry>> readListingFast(const QByteArray &utf8)
{
    QByteArrayView text(utf8);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3); // a byte order mark, skipped as the exact reader does
    ListingReader reader;
    FastListingEvents events(reader);
    rapidjson::Reader parser;
    rapidjson::MemoryStream stream(text.data(), size_t(text.size()));
    constexpr unsigned flags
        = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    if (parser.Parse<flags>(stream, events).IsError())
        return std::nullopt;
    return reader.take();
}

QList<FileEntry> readListingExact(const QByteArray &utf8)
{
    ListingReader reader;
    Json::sax_parse(utf8.cbegin(), utf8.cend(), &reader);
    return reader.take();
}

} // namespace

QList<FileEntry> decodeListing(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray utf8 = listingUtf8(body, contentType);
    std::optional<QList<FileEntry>> list = readListingFast(utf8);
    if (!list)
        list = readListingExact(utf8);
    sortForBrowse(*list);
    return std::move(*list);
}

QList<FileEntry> decodeListingExact(const QByteArray &body, const QByteArray &contentType)
{
    QList<FileEntry> list = readListingExact(listingUtf8(body, contentType));
    sortForBrowse(list);
    return list;
}

} // namespace Wire
