#include "api/wire.h"

#include "api/api_errors.h"
#include "models/file_entry.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QUrl>

#include <optional>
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

// nlohmann keeps what QJsonDocument drops, whether a number was written as an integer ("12") or a
// real ("12.0"), which a listing entry's "size" depends on. Its parser is iterative, so deep
// nesting costs memory but never the stack.
nlohmann::json parseListing(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    try {
        return nlohmann::json::parse(utf8.cbegin(), utf8.cend());
    } catch (const nlohmann::json::exception &error) {
        // parse_error for bad syntax, out_of_range for a number beyond the range of a double.
        throw FormatError(
            u"The listing is not valid JSON: %1"_s.arg(QString::fromUtf8(error.what())));
    }
}

} // namespace

QList<FileEntry> decodeListing(const QByteArray &body, const QByteArray &contentType)
{
    const nlohmann::json root = parseListing(Wire::decodeText(body, contentType));
    if (!root.is_object())
        throw FormatError(u"The listing is not a JSON object"_s);
    const auto entries = root.find("entries");
    if (entries == root.end() || !entries->is_array())
        throw FormatError(u"The listing has no list \"entries\""_s);
    QList<FileEntry> list;
    list.reserve(qsizetype(entries->size()));
    try {
        for (const nlohmann::json &item : *entries)
            list.append(FileEntry::fromJson(item));
    } catch (const nlohmann::json::exception &error) {
        // fromJson checks every type before reading; this only guards against a slip there.
        throw FormatError(
            u"A listing entry cannot be read: %1"_s.arg(QString::fromUtf8(error.what())));
    }
    sortForBrowse(list);
    return list;
}

} // namespace Wire
