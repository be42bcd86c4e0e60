#pragma once

// File helpers: atomic replacement through a temp file and rename, and stat/mtime in milliseconds.
// Symbolic links are never followed into: the tree only ever holds what the server made.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace refserver {

namespace fs = std::filesystem;

struct FileStat
{
    bool exists = false;
    bool isDir = false;
    bool isFile = false;
    bool isSymlink = false;
    std::int64_t size = 0;
    std::int64_t mtimeMs = 0; // whole milliseconds since the Unix epoch
};

FileStat statPath(const fs::path &path); // lstat: a link reports itself, not its target
// The names in a folder ("." and ".." left out) with their statPath, in no particular order.
// Each entry is looked up relative to the open folder, so a large folder costs one path walk,
// not one per entry. Throws std::runtime_error when the folder cannot be read.
std::vector<std::pair<std::string, FileStat>> listFolder(const fs::path &folder);
std::string readFile(const fs::path &path); // throws std::runtime_error
void setMtimeMs(const fs::path &path, std::int64_t mtimeMs);

// Writes `data` to a new temp file in `tmpDir` (same file system as `target`), flushes it and
// renames it over `target`, so readers see either the old or the new content, never a part.
void writeFileAtomic(const fs::path &tmpDir, const fs::path &target, std::string_view data,
    std::optional<std::int64_t> mtimeMs = std::nullopt, int mode = 0644);

// Renames `from` over `to` in one step; throws std::runtime_error.
void renameOver(const fs::path &from, const fs::path &to);

// A new temp file in `dir` (named `prefix` and six random characters), written in pieces through
// a buffer. finish() completes it: mode set, flushed to disk, closed. The file stays when the
// writer goes; whoever made it renames or removes it. Throws std::runtime_error.
class FileWriter
{
public:
    FileWriter(const fs::path &dir, const char *prefix);
    ~FileWriter();
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    const fs::path &path() const { return m_path; }
    void write(std::string_view data);
    void finish(int mode = 0644);

private:
    void flush();

    int m_fd = -1;
    fs::path m_path;
    std::string m_buffer;
};

// A file open for reading (a link is not followed) and read by offset. It keeps the content it
// had when opened: files are only ever replaced by a rename, never rewritten in place.
// Throws std::runtime_error.
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile(const fs::path &path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    std::int64_t size() const { return m_size; }
    // Up to `length` bytes from `offset` into `buffer`; 0 at the end.
    std::size_t readAt(char *buffer, std::size_t length, std::int64_t offset) const;

private:
    int m_fd = -1;
    fs::path m_path;
    std::int64_t m_size = 0;
};

} // namespace refserver
