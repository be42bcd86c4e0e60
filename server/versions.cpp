/*
 * Archives documents as version files and finds, lists, removes or moves them. load must run
 * before removeTree and moveTree, which find their folders through m_documents; archive adds an
 * entry when it creates a folder. list and find don't use that map but go to the disk by the
 * hashed path. A new version is copied to m_tmpDir and then renamed, so that folder must be on the
 * same file system as m_root.
 */
#include "versions.h"

#include "crypto.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace refserver {

namespace {

const char *const pathFileName = "path";

// Fixed width, 18 characters: 7 ms becomes "007". isWellFormedId and the sorting in list depend on
// it.
std::string utcStamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    char millis[8];
    std::snprintf(millis, sizeof millis, "%03d", static_cast<int>(ms % 1000));
    return std::string(text) + millis;
}

long sequenceOf(std::string_view id)
{
    const std::size_t dash = id.rfind('-');
    return dash == std::string_view::npos ? 0 : std::stol(std::string(id.substr(dash + 1)));
}

// For "a/b" this accepts "a/b" and "a/b/c" but not "a/bc", whose next character is no slash. An
// empty `rel` covers every path.
bool isUnder(const std::string &path, const std::string &rel)
{
    return path == rel || rel.empty()
        || (path.size() > rel.size() && path.starts_with(rel) && path[rel.size()] == '/');
}

} // namespace

VersionStore::VersionStore(fs::path root, fs::path tmpDir)
    : m_root(std::move(root))
    , m_tmpDir(std::move(tmpDir))
{ }

void VersionStore::load()
{
    m_documents.clear();
    if (!statPath(m_root).isDir)
        return;
    for (const fs::directory_entry &entry : fs::directory_iterator(m_root)) {
        const fs::path pathFile = entry.path() / pathFileName;
        if (statPath(pathFile).isFile)
            m_documents.emplace(readFile(pathFile), entry.path());
    }
}

// The shortest id is 18 characters of stamp, a dash and one digit, hence 20. As find joins the id
// to a folder, allowing only digits, the "T" and the dash keeps separators out; the "path" file
// fails the test as well.
bool VersionStore::isWellFormedId(std::string_view id)
{
    // yyyymmddThhmmssmmm-N
    if (id.size() < 20 || id.size() > 40 || id[8] != 'T' || id[18] != '-')
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 18)
            continue;
        if (id[i] < '0' || id[i] > '9')
            return false;
    }
    return true;
}

fs::path VersionStore::folderFor(const std::string &rel) const
{
    return m_root / sha256Hex(rel);
}

std::string VersionStore::archive(const std::string &rel, const fs::path &file)
{
    const fs::path folder = folderFor(rel);
    if (!statPath(folder).exists) {
        fs::create_directories(folder);
        writeFileAtomic(m_tmpDir, folder / pathFileName, rel);
        m_documents.insert_or_assign(rel, folder);
    }
    // One above the highest number still kept, not the count: 1, 2 and 5 give 6. Two versions made
    // in the same millisecond thus get different ids.
    long sequence = 0;
    for (const VersionInfo &version : list(rel))
        sequence = std::max(sequence, sequenceOf(version.id));
    const std::string id = utcStamp() + "-" + std::to_string(sequence + 1);

    const FileStat current = statPath(file);
    const fs::path tmp = m_tmpDir / ("version-" + toHex(randomBytes(8)));
    fs::copy_file(file, tmp);
    // Set before the rename, so the version appears complete and with its time; a copy cut short
    // never carries a version's name.
    setMtimeMs(tmp, current.mtimeMs);
    fs::rename(tmp, folder / id);
    return id;
}

std::vector<VersionInfo> VersionStore::list(const std::string &rel) const
{
    std::vector<VersionInfo> versions;
    const fs::path folder = folderFor(rel);
    if (!statPath(folder).isDir)
        return versions;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        const std::string id = entry.path().filename().string();
        if (!isWellFormedId(id))
            continue;
        const FileStat stat = statPath(entry.path());
        versions.push_back(VersionInfo { id, stat.mtimeMs, stat.size });
    }
    // Newest first: by time stamp, then by sequence.
    std::sort(versions.begin(), versions.end(), [](const VersionInfo &a, const VersionInfo &b) {
        const std::string_view stampA = std::string_view(a.id).substr(0, 18);
        const std::string_view stampB = std::string_view(b.id).substr(0, 18);
        return stampA != stampB ? stampA > stampB : sequenceOf(a.id) > sequenceOf(b.id);
    });
    return versions;
}

std::optional<fs::path> VersionStore::find(const std::string &rel, std::string_view id) const
{
    if (!isWellFormedId(id))
        return std::nullopt;
    const fs::path file = folderFor(rel) / std::string(id);
    if (!statPath(file).isFile)
        return std::nullopt;
    return file;
}

// Neighbours such as "a-x" can sort between "a" and "a/x", so a path that is not under `rel` is
// skipped and does not end the loop. Matches are copied out first because the visitors erase and
// insert in m_documents while they run.
template<typename Visit>
void VersionStore::forEachUnder(const std::string &rel, Visit visit) const
{
    // The paths under `rel` all begin with it, and such paths sit together in the map.
    std::vector<std::pair<fs::path, std::string>> matches;
    for (auto it = m_documents.lower_bound(rel);
         it != m_documents.end() && it->first.starts_with(rel); ++it) {
        if (isUnder(it->first, rel))
            matches.emplace_back(it->second, it->first);
    }
    for (const auto &[folder, documentPath] : matches)
        visit(folder, documentPath);
}

void VersionStore::removeTree(const std::string &rel)
{
    forEachUnder(rel, [this](const fs::path &folder, const std::string &documentPath) {
        fs::remove_all(folder);
        m_documents.erase(documentPath);
    });
}

void VersionStore::moveTree(const std::string &from, const std::string &to)
{
    forEachUnder(from, [&](const fs::path &folder, const std::string &documentPath) {
        // Moving "a/b" to "x" turns "a/b/c" into "x/c", and "a/b" itself into "x". Each new path
        // has another hash, so the folders are renamed one by one.
        const std::string moved = to + documentPath.substr(from.size());
        const fs::path target = folderFor(moved);
        fs::remove_all(target); // versions of an earlier document of that name
        m_documents.erase(moved);
        fs::rename(folder, target);
        m_documents.erase(documentPath);
        // load takes the document's path from this file; with the old text, the versions would
        // belong to the former path after a restart.
        writeFileAtomic(m_tmpDir, target / pathFileName, moved);
        m_documents.insert_or_assign(moved, target);
    });
}

} // namespace refserver
