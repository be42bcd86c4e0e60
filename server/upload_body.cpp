#include "upload_body.h"

#include <memory>
#include <unistd.h>

namespace refserver {

UploadBody::~UploadBody()
{
    for (const ReceivedFile &file : files) {
        if (!file.stored.empty())
            ::unlink(file.stored.c_str());
    }
}

void UploadBody::moveInto(
    ReceivedFile &file, const fs::path &target, std::optional<std::int64_t> mtimeMs)
{
    if (mtimeMs)
        setMtimeMs(file.stored, *mtimeMs);
    renameOver(file.stored, target);
    file.stored.clear(); // its temp name is free for other uploads now
}

namespace {

// A body that is not multipart is read past: the upload refuses it once it is in. A form body
// over httplib's limit for form fields is refused as httplib refuses it when it reads one itself.
bool readPast(
    const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader)
{
    std::size_t size = 0;
    if (!reader([&size](const char *, std::size_t length) {
            size += length;
            return true;
        }))
        return false;
    if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")
        && size > CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH) {
        res.status = 413;
        return false;
    }
    return true;
}

} // namespace

bool receiveUploadBody(const fs::path &tmpDir, const httplib::Request &req, httplib::Response &res,
    const httplib::ContentReader &reader, UploadBody &body, std::exception_ptr &storeError)
{
    if (!req.is_multipart_form_data())
        return readPast(req, res, reader);
    body.multipart = true;

    enum class Field { File, Mtime, Other };
    Field field = Field::Other;
    std::unique_ptr<FileWriter> writer; // of the "files" part being read
    std::size_t parts = 0;
    const auto startPart = [&](const httplib::MultipartFormData &part) {
        // As many parts as httplib takes when it reads a body itself; one more fails the body.
        if (parts++ == CPPHTTPLIB_MULTIPART_FORM_DATA_FILE_MAX_COUNT)
            return false;
        try {
            if (writer) {
                writer->finish();
                writer.reset();
            }
            field = Field::Other;
            if (part.name == "files") {
                writer = std::make_unique<FileWriter>(tmpDir, "upload-");
                body.files.push_back(ReceivedFile { part.filename, writer->path() });
                field = Field::File;
            } else if (part.name == "mtime" && !body.mtime) {
                body.mtime.emplace();
                field = Field::Mtime;
            }
            return true;
        } catch (...) {
            storeError = std::current_exception();
            return false;
        }
    };
    const auto takeContent = [&](const char *data, std::size_t length) {
        try {
            if (field == Field::File)
                writer->write(std::string_view(data, length));
            else if (field == Field::Mtime)
                body.mtime->append(data, length);
            return true;
        } catch (...) {
            storeError = std::current_exception();
            return false;
        }
    };
    if (!reader(startPart, takeContent))
        return false;
    try {
        if (writer)
            writer->finish();
    } catch (...) {
        storeError = std::current_exception();
        return false;
    }
    return true;
}

} // namespace refserver
