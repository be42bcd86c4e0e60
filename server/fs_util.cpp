/*
 * Wraps the POSIX file calls the server needs: stat, folder listing, whole and positioned reads,
 * and writes that go to a temp file first. writeFileAtomic() writes, flushes to disk and renames
 * in one call; FileWriter takes data in pieces, ends with finish() and leaves the rename to its
 * user. The read and write loops retry calls interrupted by a signal. A reported failure is a
 * std::runtime_error with the path and the system's message.
 */
#include "fs_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace refserver {

namespace {

std::runtime_error systemError(const std::string &what, const fs::path &path)
{
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

void writeAll(int fd, std::string_view data, const fs::path &path)
{
    // write() may take only part of the data, so the rest is offered again until none is left.
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw systemError("cannot write", path);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

namespace {

FileStat fileStatOf(const struct stat &info)
{
    FileStat result;
    result.exists = true;
    result.isDir = S_ISDIR(info.st_mode);
    result.isFile = S_ISREG(info.st_mode);
    result.isSymlink = S_ISLNK(info.st_mode);
    result.size = info.st_size;
    // Drops the part below a millisecond: 12 s and 345678901 ns give 12345.
    result.mtimeMs
        = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return result;
}

struct CloseDir
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};

} // namespace

FileStat statPath(const fs::path &path)
{
    struct stat info
    {
    };
    // Any failure, not just a missing path, gives the default FileStat. lstat describes a link
    // itself, not its target.
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    return fileStatOf(info);
}

std::vector<std::pair<std::string, FileStat>> listFolder(const fs::path &folder)
{
    const std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir)
        throw systemError("cannot list", folder);
    std::vector<std::pair<std::string, FileStat>> found;
    while (true) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent *item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0)
                throw systemError("cannot list", folder);
            break;
        }
        const std::string_view name = item->d_name;
        if (name != "." && name != "..")
            found.emplace_back(std::string(name), FileStat {});
    }

    // One stat per entry is most of a large folder's cost; a few threads share it.
    const int fd = ::dirfd(dir.get());
    // Each call writes only its own range of found, and the vector is not resized meanwhile, so no
    // lock is needed. fd belongs to dir, which outlives the threads.
    const auto statRange = [&found, fd](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            struct stat info
            {
            };
            // An entry gone meanwhile reports no kind, like statPath of a missing path.
            if (::fstatat(fd, found[i].first.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                found[i].second = fileStatOf(info);
        }
    };
    constexpr std::size_t perThread = 8192;
    // With at least two cores, 20000 entries give 20000 / 8192 = 2 threads, this one included,
    // with 10000 entries each. The max covers hardware_concurrency() returning 0.
    const std::size_t threads = std::clamp<std::size_t>(found.size() / perThread, 1,
        std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
    std::vector<std::thread> helpers;
    const std::size_t share = (found.size() + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(statRange, t * share, std::min(found.size(), (t + 1) * share));
    statRange(0, std::min(found.size(), share));
    for (std::thread &helper : helpers)
        helper.join();
    return found;
}

std::string readFile(const fs::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw systemError("cannot open", path);
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            throw systemError("cannot read", path);
        }
        if (count == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

void setMtimeMs(const fs::path &path, std::int64_t mtimeMs)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // access time unchanged
    times[1].tv_sec = static_cast<time_t>(mtimeMs / 1000);
    times[1].tv_nsec = static_cast<long>(mtimeMs % 1000) * 1000000;
    // -1500 ms divides to -1 s and -500000000 ns; nanoseconds must not be negative, so it becomes
    // -2 s and 500000000 ns.
    if (mtimeMs < 0 && mtimeMs % 1000 != 0) { // floor for times before the epoch
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000;
    }
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw systemError("cannot set the time of", path);
}

void writeFileAtomic(const fs::path &tmpDir, const fs::path &target, std::string_view data,
    std::optional<std::int64_t> mtimeMs, int mode)
{
    // mkostemp overwrites the X's with the name it picked. tmpDir must be on the target's file
    // system, as rename cannot cross.
    std::string pattern = (tmpDir / "write-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw systemError("cannot create a temp file in", tmpDir);
    const fs::path tmpPath = pattern;
    bool open = true;
    try {
        writeAll(fd, data, tmpPath);
        ::fchmod(fd, static_cast<mode_t>(mode));
        // The contents are flushed before the rename, so that a crash does not leave the target's
        // name on unwritten data.
        if (::fsync(fd) != 0)
            throw systemError("cannot flush", tmpPath);
        ::close(fd);
        open = false;
        if (mtimeMs)
            setMtimeMs(tmpPath, *mtimeMs);
        renameOver(tmpPath, target);
    } catch (...) {
        if (open)
            ::close(fd);
        ::unlink(tmpPath.c_str());
        throw;
    }
}

void renameOver(const fs::path &from, const fs::path &to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw systemError("cannot replace", to);
}

namespace {

constexpr std::size_t writeBufferSize = 256 * 1024;

} // namespace

FileWriter::FileWriter(const fs::path &dir, const char *prefix)
{
    std::string pattern = (dir / (std::string(prefix) + "XXXXXX")).string();
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0)
        throw systemError("cannot create a temp file in", dir);
    m_path = pattern;
    m_buffer.reserve(writeBufferSize);
}

// Neither flushes nor deletes: without finish() buffered data is lost, and the temp file stays for
// its user to move or remove.
FileWriter::~FileWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileWriter::write(std::string_view data)
{
    // With 200 KiB buffered, a 100 KiB piece causes a flush and is then buffered; a piece of 256
    // KiB or more goes straight to the file after the flush, which keeps the order.
    if (m_buffer.size() + data.size() > writeBufferSize) {
        flush();
        if (data.size() >= writeBufferSize) {
            writeAll(m_fd, data, m_path);
            return;
        }
    }
    m_buffer.append(data);
}

void FileWriter::flush()
{
    writeAll(m_fd, m_buffer, m_path);
    m_buffer.clear();
}

void FileWriter::finish(int mode)
{
    flush();
    ::fchmod(m_fd, static_cast<mode_t>(mode));
    if (::fsync(m_fd) != 0)
        throw systemError("cannot flush", m_path);
    const int fd = m_fd;
    // Given up before close() is checked, so the destructor does not close the same number twice.
    m_fd = -1;
    if (::close(fd) != 0)
        throw systemError("cannot write", m_path);
}

ReadOnlyFile::ReadOnlyFile(const fs::path &path)
    : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW))
    , m_path(path)
{
    if (m_fd < 0)
        throw systemError("cannot open", path);
    struct stat info
    {
    };
    // The destructor does not run when the constructor throws, so the descriptor is closed here.
    if (::fstat(m_fd, &info) != 0) {
        ::close(m_fd);
        throw systemError("cannot read", path);
    }
    m_size = info.st_size;
}

ReadOnlyFile::~ReadOnlyFile()
{
    ::close(m_fd);
}

// pread leaves the file position alone, so reads do not disturb each other. The count can be below
// length, and is 0 at the end of the file.
std::size_t ReadOnlyFile::readAt(char *buffer, std::size_t length, std::int64_t offset) const
{
    while (true) {
        const ssize_t count = ::pread(m_fd, buffer, length, static_cast<off_t>(offset));
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            throw systemError("cannot read", m_path);
    }
}

} // namespace refserver
