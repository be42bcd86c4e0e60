#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "models/file_entry.h"

#include <nlohmann/json.hpp>

// What the client writes on the wire and how it reads answers back: URL pieces, form and JSON
// bodies, the decoding of answer bodies and the status check. Pure functions, no network.
namespace Wire {

// Percent-encodes a value the way a URI component is encoded: ASCII letters, digits and
// - _ . ! ~ * ' ( ) stay, every other byte of the UTF-8 form becomes "%" and two upper-case
// hex digits (a blank "%20", never "+").
QString encodeComponent(const QString &value);

// Makes a server path safe to put into a URL path: each "/"-separated segment is
// percent-encoded, the "/" between segments stay. Characters that may stand in a path segment
// as they are (letters, digits, - . _ ~ ! $ & ' ( ) * + , ; = : @) are kept; everything else
// ("%", "?", "#", blanks, non-ASCII letters, ...) is escaped, so every name reaches the server as
// itself instead of ending the path or starting a query.
QString encodePath(const QString &serverPath);

// "key=value&key=value" with each value encoded by encodeComponent; keys as they stand.
QByteArray formBody(const QList<QPair<QString, QString>> &fields);

// Writes a JSON object whose members keep the order they are added in (QJsonObject sorts them).
class JsonObjectWriter
{
public:
    JsonObjectWriter &add(const char *key, const QString &value);
    JsonObjectWriter &add(const char *key, const QStringList &values);
    QByteArray bytes() const;

private:
    nlohmann::ordered_json m_object = nlohmann::ordered_json::object();
};

// The parts of an answer that the client reads.
struct HttpAnswer
{
    int status = 0;
    QByteArray contentType; // the Content-Type header as received, empty when absent
    QByteArray body;
};

// Adds "; charset=utf-8" to a content type of major type "text" that names no charset.
QByteArray withDefaultCharset(const QByteArray &contentType);

// Decodes an answer body: by the "charset" parameter of the Content-Type when it names a known
// encoding; otherwise "application/json" as UTF-8 and anything else as ISO-8859-1. Bytes that
// are invalid in the chosen encoding throw FormatError.
QString decodeText(const QByteArray &body, const QByteArray &contentType);
QString decodeText(const HttpAnswer &answer);

// The message of an error answer: the body's JSON "error" text; for a markup page (an HTML
// content type, or a body that starts with "<") its title, else its first line of text, without
// tags, entities decoded, at most 200 characters; else the whole body text.
// Throws FormatError when the body cannot be decoded.
QString errorMessage(const HttpAnswer &answer);
// The text a user reads for a markup page: as errorMessage() takes it from one.
QString markupMessage(const QString &html);

// What a request asked for, for the text of a redirect that ended it.
enum class Asked { Read, Change, Login };
// Throws ApiException for a redirect status (300 to 399) that reached the client as the answer:
// a change request never follows one, so nothing was changed (a proxy's login or maintenance
// page, an expired proxy session); a read ends on one only when it could not follow it. The
// fixed text says what did not happen. Returns for every other status.
void refuseRedirect(const HttpAnswer &answer, Asked asked);

// Returns for statuses 200 to 299 (and below). Otherwise throws ApiException: a redirect with
// refuseRedirect's text for a read, 401 and 403 with their fixed texts, 404 with notFoundText
// (or "Hittades inte" when empty), any other status with errorMessage().
void check(const HttpAnswer &answer, const QString &notFoundText = {});

// The decoded body parsed as a JSON object or array; FormatError otherwise.
QJsonObject jsonObject(const HttpAnswer &answer);
QJsonArray jsonArray(const HttpAnswer &answer);

// A folder listing: the text by the charset rule, an object with a list "entries" of strict
// entries (FileEntry::fromJson), sorted folders first. Throws FormatError.
QList<FileEntry> decodeListing(const QByteArray &body, const QByteArray &contentType);
// The same by the exact reader alone, without the fast first pass: the fuzz target checks that
// both read every answer alike.
QList<FileEntry> decodeListingExact(const QByteArray &body, const QByteArray &contentType);

// Extension of an uploaded file's name: after its last ".", lower-cased; "bin" without ".".
QString uploadExtension(const QString &fileName);
// Content type of an uploaded file part by extension.
QByteArray mimeForExt(const QString &ext);
// A file name fit for a quoted multipart parameter: '"' as %22, line breaks as %0D%0A.
QByteArray multipartFileName(const QString &fileName);

} // namespace Wire
