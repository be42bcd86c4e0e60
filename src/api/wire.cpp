#include "api/wire.h"

#include "api/api_errors.h"
#include "models/file_entry.h"
#include "models/file_entry_members.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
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

namespace {

// The longest message taken from a page: a title or a line, not a page of text.
constexpr qsizetype maxMarkupMessage = 200;

// The character an entity name (without "&" and ";") stands for, or 0.
char32_t namedEntity(QStringView name)
{
    static const QHash<QString, char32_t> entities {
        { QStringLiteral("amp"), U'&' },
        { QStringLiteral("lt"), U'<' },
        { QStringLiteral("gt"), U'>' },
        { QStringLiteral("quot"), U'"' },
        { QStringLiteral("apos"), U'\'' },
        { QStringLiteral("nbsp"), U' ' },
        { QStringLiteral("copy"), U'\u00a9' },
        { QStringLiteral("reg"), U'\u00ae' },
        { QStringLiteral("laquo"), U'\u00ab' },
        { QStringLiteral("raquo"), U'\u00bb' },
        { QStringLiteral("ndash"), U'\u2013' },
        { QStringLiteral("mdash"), U'\u2014' },
        { QStringLiteral("hellip"), U'\u2026' },
        { QStringLiteral("aring"), U'\u00e5' },
        { QStringLiteral("Aring"), U'\u00c5' },
        { QStringLiteral("auml"), U'\u00e4' },
        { QStringLiteral("Auml"), U'\u00c4' },
        { QStringLiteral("ouml"), U'\u00f6' },
        { QStringLiteral("Ouml"), U'\u00d6' },
        { QStringLiteral("uuml"), U'\u00fc' },
        { QStringLiteral("Uuml"), U'\u00dc' },
        { QStringLiteral("eacute"), U'\u00e9' },
        { QStringLiteral("Eacute"), U'\u00c9' },
        { QStringLiteral("aelig"), U'\u00e6' },
        { QStringLiteral("AElig"), U'\u00c6' },
        { QStringLiteral("oslash"), U'\u00f8' },
        { QStringLiteral("Oslash"), U'\u00d8' },
        { QStringLiteral("szlig"), U'\u00df' },
    };
    return entities.value(name.toString(), 0);
}

// Character references and the usual named entities decoded; anything else stays as written.
QString decodeEntities(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype semicolon = text.at(i) == u'&' ? text.indexOf(u';', i + 1) : -1;
        if (semicolon < 0 || semicolon - i > 12) {
            out += text.at(i);
            continue;
        }
        const QStringView name = text.sliced(i + 1, semicolon - i - 1);
        char32_t code = 0;
        if (name.startsWith(u'#')) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name.at(1) == u'x' || name.at(1) == u'X');
            const uint value = hex ? name.sliced(2).toUInt(&ok, 16) : name.sliced(1).toUInt(&ok);
            if (ok && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
                code = value;
        } else {
            code = namedEntity(name);
        }
        if (code == 0) {
            out += text.at(i);
            continue;
        }
        out += QString::fromUcs4(&code, 1);
        i = semicolon;
    }
    return out;
}

QString cutMessage(QString text)
{
    if (text.size() <= maxMarkupMessage)
        return text;
    qsizetype keep = maxMarkupMessage - 1;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

// Tags that stand inside a line of text; every other tag ends a line.
bool isInlineTag(QStringView name)
{
    static const QSet<QString> inlineTags { QStringLiteral("a"), QStringLiteral("abbr"),
        QStringLiteral("b"), QStringLiteral("big"), QStringLiteral("code"), QStringLiteral("em"),
        QStringLiteral("font"), QStringLiteral("i"), QStringLiteral("kbd"), QStringLiteral("mark"),
        QStringLiteral("q"), QStringLiteral("s"), QStringLiteral("samp"), QStringLiteral("small"),
        QStringLiteral("span"), QStringLiteral("strong"), QStringLiteral("sub"),
        QStringLiteral("sup"), QStringLiteral("tt"), QStringLiteral("u"), QStringLiteral("var") };
    return inlineTags.contains(name.toString().toLower());
}

// The lines of text of a piece of markup: comments, scripts and styles dropped, inline tags
// removed, every other tag a line break, entities decoded.
QStringList markupLines(const QString &html)
{
    static const QRegularExpression hidden(
        QStringLiteral(R"(<!--.*?(-->|$)|<(script|style|head)\b[^>]*>.*?(</\2\s*>|$)|<[!?][^>]*>)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral(R"(</?([A-Za-z][A-Za-z0-9]*)\b[^>]*>)"));
    QString text = html;
    text.replace(hidden, QStringLiteral("\n"));
    QString flat;
    flat.reserve(text.size());
    qsizetype from = 0;
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        flat += QStringView(text).sliced(from, match.capturedStart() - from);
        if (!isInlineTag(match.capturedView(1)))
            flat += u'\n';
        from = match.capturedEnd();
    }
    flat += QStringView(text).sliced(from);
    return decodeEntities(flat).split(u'\n');
}

bool looksLikeMarkup(const HttpAnswer &answer, const QString &text)
{
    const QByteArray type = parseMediaType(answer.contentType).type;
    if (type == "text/html" || type == "application/xhtml+xml")
        return true;
    for (const QChar c : text) {
        if (!c.isSpace() && c != QChar(0xFEFF))
            return c == u'<';
    }
    return false;
}

} // namespace

QString markupMessage(const QString &html)
{
    static const QRegularExpression title(QStringLiteral(R"(<title\b[^>]*>(.*?)</title\s*>)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    if (const QRegularExpressionMatch match = title.match(html); match.hasMatch()) {
        const QString text = markupLines(match.captured(1)).join(u' ').simplified();
        if (!text.isEmpty())
            return cutMessage(text);
    }
    for (const QString &line : markupLines(html)) {
        const QString text = line.simplified();
        if (!text.isEmpty())
            return cutMessage(text);
    }
    return {};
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
    // A page of a proxy or of the server's framework: what a person reads on it, never markup.
    if (looksLikeMarkup(answer, text))
        return markupMessage(text);
    return text;
}

void refuseRedirect(const HttpAnswer &answer, Asked asked)
{
    if (answer.status < 300 || answer.status >= 400)
        return;
    QString text;
    switch (asked) {
    case Asked::Change:
        text = QStringLiteral("Servern svarade med en omdirigering (%1) i stället för att utföra "
                              "ändringen");
        break;
    case Asked::Login:
        text
            = QStringLiteral("Servern svarade med en omdirigering (%1) i stället för att logga in");
        break;
    case Asked::Read:
        text = QStringLiteral("Servern svarade med en omdirigering (%1) som inte kunde följas");
        break;
    }
    throw ApiException(answer.status, text.arg(answer.status));
}

void check(const HttpAnswer &answer, const QString &notFoundText)
{
    refuseRedirect(answer, Asked::Read);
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

// The fast first pass over a listing: RapidJSON's events build the entries directly, with no
// value of their own per member. It takes only what it can read exactly as the exact reader
// does: the answer's object with one list "entries" of objects whose five members have their
// right types (a number other than a plain 64-bit integer or a finite real, a string whose
// escapes make invalid UTF-8, a repeated "entries" and every fault make it give up). The caller
// then reads the answer again with the exact reader, which is the judge of every answer the
// fast pass does not take, its error texts included.
class DirectListingEvents
{
public:
    QList<FileEntry> entries;
    BrowseOrder order; // gathered as each entry is made, while its name is in the cache

    bool done() const { return m_depth == 0 && m_seenEntries; }

    bool Null() { return scalar(Kind::Null); }
    bool Bool(bool value)
    {
        m_bool = value;
        return scalar(Kind::Bool);
    }
    bool RawNumber(const char *text, rapidjson::SizeType length, bool)
    {
        if (!inEntry())
            return scalar(Kind::Other);
        const char *end = text + length;
        const bool integer
            = std::none_of(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
        if (integer) {
            // A non-negative integer is unsigned to the exact reader, so it must fit 64 bits
            // unsigned; a negative one must fit 64 bits signed.
            if (*text == '-') {
                qint64 value = 0;
                const auto [at, error] = std::from_chars(text, end, value);
                if (error != std::errc() || at != end)
                    return false;
                m_integer = value;
                m_real = double(value);
                return scalar(Kind::Integer);
            }
            quint64 value = 0;
            const auto [at, error] = std::from_chars(text, end, value);
            if (error != std::errc() || at != end)
                return false;
            m_unsigned = value;
            m_real = double(value);
            return scalar(Kind::Unsigned);
        }
        double value = 0;
        const auto [at, error] = std::from_chars(text, end, value);
        if (error != std::errc() || at != end || !std::isfinite(value))
            return false;
        m_real = value;
        return scalar(Kind::Real);
    }
    // Every string and key is checked: the answer's bytes are valid UTF-8, but an escape may
    // still make a lone surrogate, which the exact reader refuses wherever it stands.
    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        m_text = QByteArrayView(text, length);
        return m_text.isValidUtf8() && scalar(Kind::String);
    }
    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        if (!QByteArrayView(text, length).isValidUtf8())
            return false;
        if (m_skipping > 0)
            return true;
        const std::string_view name(text, length);
        if (m_depth == Answer) {
            m_atEntries = name == "entries";
            return !(m_atEntries && m_seenEntries);
        }
        if (m_depth == Entry) {
            m_member = memberSlot(name);
            return true;
        }
        return false;
    }
    bool StartObject()
    {
        if (m_skipping > 0 || (m_depth == Answer && !m_atEntries)
            || (m_depth == Entry && m_member < 0))
            return skipContainer(); // a member that no entry reads: passed over
        if (m_depth == 0) {
            m_depth = Answer;
            return true;
        }
        if (m_depth == Entries) {
            m_depth = Entry;
            m_present = 0;
            return true;
        }
        return false;
    }
    bool EndObject(rapidjson::SizeType)
    {
        if (m_skipping > 0) {
            --m_skipping;
            return true;
        }
        if (m_depth == Entry) {
            m_depth = Entries;
            return addEntry();
        }
        if (m_depth == Answer) {
            m_depth = 0;
            return m_seenEntries;
        }
        return false;
    }
    bool StartArray()
    {
        if (m_skipping > 0 || (m_depth == Answer && !m_atEntries)
            || (m_depth == Entry && m_member < 0))
            return skipContainer();
        if (m_depth == Answer) {
            m_depth = Entries;
            m_seenEntries = true;
            return true;
        }
        return false;
    }
    bool EndArray(rapidjson::SizeType)
    {
        if (m_skipping > 0) {
            --m_skipping;
            return true;
        }
        if (m_depth == Entries) {
            m_depth = Answer;
            return true;
        }
        return false;
    }
    // Never called with kParseNumbersAsStringsFlag; present for the handler interface.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }

private:
    enum Level { Answer = 1, Entries = 2, Entry = 3 };
    enum class Kind { Null, Bool, Integer, Unsigned, Real, String, Other };
    enum Member { Name, IsDir, Size, Mtime, Rel, MemberCount };

    // The parser goes down one call per open container; deep nesting is left to the exact
    // reader, which needs no stack for it.
    bool skipContainer()
    {
        constexpr int deepest = 64;
        return ++m_skipping <= deepest;
    }

    bool inEntry() const { return m_skipping == 0 && m_depth == Entry && m_member >= 0; }

    static int memberSlot(std::string_view name)
    {
        // By length first: this runs for every member of every entry.
        switch (name.size()) {
        case 3:
            return name == "rel" ? Rel : -1;
        case 4:
            return name == "name" ? Name : name == "size" ? Size : -1;
        case 5:
            return name == "mtime" ? Mtime : -1;
        case 6:
            return name == "is_dir" ? IsDir : -1;
        default:
            return -1;
        }
    }

    // A scalar value: passed over outside an entry's members, taken when it has the member's
    // type. Like the exact reader, the last of repeated members counts.
    bool scalar(Kind kind)
    {
        if (m_skipping > 0 || (m_depth == Answer && !m_atEntries))
            return true;
        if (m_depth != Entry)
            return false;
        switch (m_member) {
        case Name:
        case Rel:
            if (kind != Kind::String)
                return false;
            (m_member == Name ? m_entry.name : m_entry.rel) = QString::fromUtf8(m_text);
            break;
        case IsDir:
            if (kind != Kind::Bool)
                return false;
            m_entry.isDir = m_bool;
            break;
        case Size:
            if (kind == Kind::Null)
                m_entry.size.reset();
            else if (kind == Kind::Integer)
                m_entry.size = m_integer;
            else if (kind == Kind::Unsigned
                && m_unsigned <= quint64(std::numeric_limits<qint64>::max()))
                m_entry.size = qint64(m_unsigned);
            else
                return false;
            break;
        case Mtime:
            if (kind != Kind::Integer && kind != Kind::Unsigned && kind != Kind::Real)
                return false;
            m_entry.mtime = m_real;
            break;
        default:
            return true; // a member that no entry reads
        }
        m_present |= 1u << m_member;
        return true;
    }

    bool addEntry()
    {
        constexpr unsigned required = 1u << Name | 1u << IsDir | 1u << Mtime | 1u << Rel;
        if ((m_present & required) != required)
            return false;
        order.add(m_entry);
        entries.append(std::move(m_entry));
        m_entry = FileEntry();
        return true;
    }

    int m_depth = 0;
    int m_skipping = 0; // containers open inside a value that is being passed over
    bool m_atEntries = false; // the answer's current member is "entries"
    bool m_seenEntries = false;
    int m_member = -1; // the entry's current member, -1 for one that no entry reads
    unsigned m_present = 0; // the entry's members read so far, one bit each
    FileEntry m_entry;
    // The last scalar's value, by its kind.
    bool m_bool = false;
    qint64 m_integer = 0;
    quint64 m_unsigned = 0;
    double m_real = 0;
    QByteArrayView m_text;
};

// The entries, sorted for the browser, when the fast pass reads the whole answer; nullopt when
// the answer needs the exact reader.
std::optional<QList<FileEntry>> readListingFast(const QByteArray &utf8)
{
    // Parsed in place: strings and numbers are read where they stand in a copy of the answer.
    QByteArray buffer = utf8;
    char *text = buffer.data(); // a copy of its own, ending in a 0 byte
    if (QByteArrayView(buffer).startsWith("\xEF\xBB\xBF"))
        text += 3; // a byte order mark, skipped as the exact reader does
    DirectListingEvents events;
    // A listing entry takes some 100 to 150 bytes of the answer: room for the most of them,
    // so that a large list is not moved as it grows.
    events.entries.reserve(buffer.size() / 96);
    events.order.reserve(buffer.size() / 96);
    rapidjson::Reader parser;
    rapidjson::InsituStringStream stream(text);
    constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
    if (parser.Parse<flags>(stream, events).IsError() || !events.done())
        return std::nullopt;
    // A 0 byte inside the answer ends the in-place stream early; that answer is not valid JSON
    // to the exact reader either, but it is the judge of it.
    if (stream.Tell() + size_t(text - buffer.data()) != size_t(buffer.size()))
        return std::nullopt;
    events.order.apply(events.entries);
    return std::move(events.entries);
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
    if (std::optional<QList<FileEntry>> sorted = readListingFast(utf8))
        return std::move(*sorted);
    QList<FileEntry> list = readListingExact(utf8);
    sortForBrowse(list);
    return list;
}

QList<FileEntry> decodeListingExact(const QByteArray &body, const QByteArray &contentType)
{
    QList<FileEntry> list = readListingExact(listingUtf8(body, contentType));
    sortForBrowse(list);
    return list;
}

} // namespace Wire
