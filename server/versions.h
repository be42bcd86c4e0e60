#pragma once

// Earlier contents of documents. Each document path has a folder named by the SHA-256 of the
// path (names can be longer than a file name may be); it holds a "path" file with the document's
// path and one file per version, named by the version id. A version file keeps the modification
// time its content had. Ids are URL-safe: "<UTC yyyymmddThhmmssmmm>-<sequence>".

#include "fs_util.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refserver {

struct VersionInfo
{
    std::string id;
    std::int64_t mtimeMs = 0; // when this content was written
    std::int64_t size = 0;
};

class VersionStore
{
public:
    VersionStore(fs::path root, fs::path tmpDir);

    // Reads which documents have versions. Called once at start; afterwards the store keeps
    // track itself, since only the server changes the folder.
    void load();

    // Keeps the current content of `file`, the document at `rel`, as a new version; answers its id.
    std::string archive(const std::string &rel, const fs::path &file);
    std::vector<VersionInfo> list(const std::string &rel) const; // newest first
    std::optional<fs::path> find(const std::string &rel, std::string_view id) const;
    void removeTree(const std::string &rel); // the document or folder and everything below it
    void moveTree(const std::string &from, const std::string &to);

    static bool isWellFormedId(std::string_view id);

private:
    fs::path folderFor(const std::string &rel) const;
    template<typename Visit>
    void forEachUnder(const std::string &rel, Visit visit) const;

    fs::path m_root;
    fs::path m_tmpDir;
    // The documents that have versions, by path, with their folders: moving or removing a folder
    // of documents finds the versions below it here instead of reading every folder's "path".
    std::map<std::string, fs::path> m_documents;
};

} // namespace refserver
