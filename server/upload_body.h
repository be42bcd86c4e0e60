#pragma once

// An upload's body, received as it arrives instead of held in memory: each "files" part of a
// multipart/form-data body goes into a temp file of its own while it is read, the "mtime" field
// is kept as text, other fields are read past. The temp files live in the data folder's tmp/ (the
// file system of the document tree), so a received part can be renamed into place; the ones not
// taken are removed with the UploadBody, so a body cut off or refused leaves nothing behind.

#include "fs_util.h"

#include <httplib.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace refserver {

struct ReceivedFile
{
    std::string fileName; // as the part's Content-Disposition gives it, still escaped
    fs::path stored; // the temp file; empty once taken
};

class UploadBody
{
public:
    UploadBody() = default;
    UploadBody(const UploadBody &) = delete;
    UploadBody &operator=(const UploadBody &) = delete;
    ~UploadBody(); // removes the temp files not taken

    bool multipart = false;
    std::vector<ReceivedFile> files; // in the order they came
    std::optional<std::string> mtime; // the first "mtime" field

    // Moves a received file to `target` (atomically, replacing what is there), after setting its
    // modification time when one is given; the temp file is no longer this body's.
    void moveInto(ReceivedFile &file, const fs::path &target, std::optional<std::int64_t> mtimeMs);
};

// Reads the body through `reader`. False when it could not be read: cut off, over the size limit
// or malformed (httplib has then set the answer's status, as when it reads a body itself), or when
// a part could not be stored (`storeError` holds why).
bool receiveUploadBody(const fs::path &tmpDir, const httplib::Request &req, httplib::Response &res,
    const httplib::ContentReader &reader, UploadBody &body, std::exception_ptr &storeError);

} // namespace refserver
