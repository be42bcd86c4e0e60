#pragma once

// Server paths and names as they arrive from outside, checked before they touch the disk.
//
// A server path is "/"-separated, relative, without "." or ".." segments; "" is the root. Every
// segment is a valid name: not empty, valid UTF-8, at most 255 bytes, no "/", "\", NUL or other
// control characters. Anything else is refused with 400 before any file is opened.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refserver {

std::optional<std::string> percentDecode(std::string_view raw); // none when malformed
std::string percentEncodeSegment(std::string_view text); // keeps A-Z a-z 0-9 - _ . ~
bool isValidUtf8(std::string_view text);
bool isValidName(std::string_view name);

class ServerPath
{
public:
    ServerPath() = default;
    explicit ServerPath(std::vector<std::string> segments);

    // The part of a request path after a route's prefix, each segment percent-encoded; decodes
    // each segment once. A trailing "/" is allowed. Throws HttpError 400.
    static ServerPath fromUrl(std::string_view raw);
    // A path given as plain text (JSON member or form value). Throws HttpError 400.
    static ServerPath fromText(std::string_view text);

    const std::vector<std::string> &segments() const { return m_segments; }
    bool isRoot() const { return m_segments.empty(); }
    std::size_t depth() const { return m_segments.size(); }
    std::string rel() const; // segments joined by "/"
    std::string name() const; // last segment, "" for the root
    ServerPath parent() const;
    ServerPath child(const std::string &name) const; // name must be valid (throws 400 otherwise)
    bool isInsideOrEqual(const ServerPath &ancestor) const;
    std::string urlEncoded() const; // each segment percent-encoded, joined by "/"

    bool operator==(const ServerPath &) const = default;

private:
    static ServerPath fromSegments(const std::vector<std::string> &parts);
    std::vector<std::string> m_segments;
};

// Reversible, file-name-safe spelling of any text (todo list, board and user names).
std::string encodeFileName(std::string_view text);
std::optional<std::string> decodeFileName(std::string_view encoded);

} // namespace refserver
