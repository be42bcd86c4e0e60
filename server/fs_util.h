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

} // namespace refserver
