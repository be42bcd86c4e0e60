/*
 * Turns paths from requests into checked lists of segments and back into text. fromUrl() and
 * fromText() split at "/", drop one trailing empty segment and hand the parts to fromSegments(),
 * which tests each with isValidName(); only fromUrl() percent-decodes, between the split and the
 * test. child() tests the one name it adds, while parent() only removes a segment and needs no
 * test. The public constructor checks nothing, so its caller must pass segments that are already
 * valid. The file name functions at the end stand apart from ServerPath.
 */
#include "paths.h"

#include "crypto.h"
#include "http_error.h"

namespace refserver {

namespace {

// Keeps empty segments: "a//b" gives "a", "" and "b", so the empty one is still there for
// isValidName() to refuse.
std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Drops one trailing empty segment ("a/b/"), and treats a lone "" as the root.
std::vector<std::string> withoutTrailingSlash(std::vector<std::string> parts)
{
    if (!parts.empty() && parts.back().empty())
        parts.pop_back();
    return parts;
}

} // namespace

std::optional<std::string> percentDecode(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out.push_back(raw[i]);
            continue;
        }
        // An escape needs two more characters: "%4" has i + 2 equal to its size of 2 and is
        // malformed, while "%41" has size 3 and passes.
        if (i + 2 >= raw.size())
            return std::nullopt;
        const int high = hexDigitValue(raw[i + 1]);
        const int low = hexDigitValue(raw[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::string percentEncodeSegment(std::string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps c >> 4 within 0 to 15 for bytes above 0x7f too; byte 0xC3 becomes "%C3".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t codePoint;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            length = 2;
            codePoint = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
            codePoint = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3f);
        }
        // The smallest code point that needs this length. Longer spellings are refused: C0 80
        // decodes to 0, which is below 0x80.
        const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (codePoint < minimum || codePoint > 0x10ffff
            || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

bool isValidName(std::string_view name)
{
    // The limit counts bytes, not characters, so a name with non-ASCII letters reaches it sooner.
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    }
    return isValidUtf8(name);
}

ServerPath::ServerPath(std::vector<std::string> segments)
    : m_segments(std::move(segments))
{ }

ServerPath ServerPath::fromSegments(const std::vector<std::string> &parts)
{
    for (const std::string &part : parts) {
        if (!isValidName(part))
            throw HttpError(400, msg::badPath);
    }
    return ServerPath(parts);
}

ServerPath ServerPath::fromUrl(std::string_view raw)
{
    if (raw.empty())
        return {};
    std::vector<std::string> decoded;
    // Splitting comes before decoding: "a%2Fb" stays one segment, decodes to "a/b" and is refused
    // for its "/" instead of becoming two levels. "a/" gives "a", but "a//" still has an empty
    // segment and is refused.
    for (const std::string &part : withoutTrailingSlash(split(raw, '/'))) {
        std::optional<std::string> segment = percentDecode(part);
        if (!segment)
            throw HttpError(400, msg::badPath);
        decoded.push_back(std::move(*segment));
    }
    return fromSegments(decoded);
}

ServerPath ServerPath::fromText(std::string_view text)
{
    if (text.empty())
        return {};
    return fromSegments(withoutTrailingSlash(split(text, '/')));
}

std::string ServerPath::rel() const
{
    std::string joined;
    for (const std::string &segment : m_segments) {
        if (!joined.empty())
            joined.push_back('/');
        joined += segment;
    }
    return joined;
}

std::string ServerPath::name() const
{
    return m_segments.empty() ? std::string() : m_segments.back();
}

ServerPath ServerPath::parent() const
{
    std::vector<std::string> segments = m_segments;
    if (!segments.empty())
        segments.pop_back();
    return ServerPath(std::move(segments));
}

ServerPath ServerPath::child(const std::string &name) const
{
    if (!isValidName(name))
        throw HttpError(400, msg::badName);
    std::vector<std::string> segments = m_segments;
    segments.push_back(name);
    return ServerPath(std::move(segments));
}

bool ServerPath::isInsideOrEqual(const ServerPath &ancestor) const
{
    // Also keeps std::equal below from reading past the end of m_segments.
    if (ancestor.m_segments.size() > m_segments.size())
        return false;
    // Compares whole segments, so "ab/c" is not inside "a", as a comparison of the joined text
    // would suggest. The root is an ancestor of every path.
    return std::equal(ancestor.m_segments.begin(), ancestor.m_segments.end(), m_segments.begin());
}

std::string ServerPath::urlEncoded() const
{
    std::string joined;
    for (const std::string &segment : m_segments) {
        if (!joined.empty())
            joined.push_back('/');
        joined += percentEncodeSegment(segment);
    }
    return joined;
}

std::string encodeFileName(std::string_view text)
{
    return toHex(text);
}

// Reads two hex digits per byte, so "6162" gives "ab". The result is not checked as a name or as
// UTF-8.
std::optional<std::string> decodeFileName(std::string_view encoded)
{
    if (encoded.size() % 2 != 0)
        return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < encoded.size(); i += 2) {
        const int high = hexDigitValue(encoded[i]);
        const int low = hexDigitValue(encoded[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        text.push_back(static_cast<char>(high * 16 + low));
    }
    return text;
}

} // namespace refserver
