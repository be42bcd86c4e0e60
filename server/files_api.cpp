#include "access.h"
#include "endpoints.h"
#include "http_error.h"
#include "http_util.h"
#include "upload_body.h"

#include <algorithm>

namespace refserver::endpoints {

namespace {

// Seconds with the fraction of whole milliseconds; computed from the integer so that a client
// multiplying by 1000 and truncating gets the milliseconds back exactly.
double secondsOf(std::int64_t mtimeMs)
{
    return static_cast<double>(mtimeMs) / 1000.0;
}

// A JSON string as dumpJson writes it: quotes, backslashes and control characters escaped,
// everything else (UTF-8 included) as it stands.
void appendJsonString(std::string &out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// One listing entry, its members in the order dumpJson gives them (by name).
void appendEntryJson(
    std::string &out, std::string_view name, std::string_view prefix, const FileStat &stat)
{
    out += "{\"is_dir\":";
    out += stat.isDir ? "true" : "false";
    out += ",\"mtime\":";
    out += json(secondsOf(stat.mtimeMs)).dump(); // the same number text as every other answer
    out += ",\"name\":";
    appendJsonString(out, name);
    out += ",\"rel\":";
    std::string rel;
    rel.reserve(prefix.size() + name.size());
    rel.append(prefix).append(name);
    appendJsonString(out, rel);
    out += ",\"size\":";
    out += stat.isDir ? std::string("null") : std::to_string(stat.size);
    out += '}';
}

// The folder at `path`, which must exist.
fs::path existingFolder(const Context &ctx, const ServerPath &path)
{
    const fs::path folder = resolve(ctx, path);
    if (!statPath(folder).isDir)
        throw HttpError(404, msg::folderNotFound);
    return folder;
}

// The file at `path`, which must exist.
fs::path existingFile(const Context &ctx, const ServerPath &path)
{
    const fs::path file = resolve(ctx, path);
    if (!statPath(file).isFile)
        throw HttpError(404, msg::fileNotFound);
    return file;
}

// Keeps the document's earlier content as a version when there is one; refuses a folder.
void archiveCurrent(Context &ctx, const ServerPath &path, const fs::path &target)
{
    const FileStat stat = statPath(target);
    if (stat.isDir)
        throw HttpError(409, "Det finns en mapp med det namnet");
    if (stat.isFile)
        ctx.versions.archive(path.rel(), target);
}

// Writes a document, keeping its earlier content as a version when there is one.
void replaceDocument(
    Context &ctx, const ServerPath &path, const fs::path &target, std::string_view content)
{
    archiveCurrent(ctx, path, target);
    writeFileAtomic(ctx.dirs.tmp, target, content);
}

void createEntry(Call &call, const char *nameField, bool folder)
{
    const Form form = parseForm(call.req.body);
    const ServerPath parent = ServerPath::fromText(requiredFormValue(form, "dir_rel"));
    const ServerPath path = parent.child(requiredFormValue(form, nameField));
    requireWrite(call, path);
    existingFolder(call.ctx, parent);
    const fs::path target = resolve(call.ctx, path);
    if (statPath(target).exists)
        throw HttpError(409, msg::exists);
    if (folder)
        fs::create_directory(target);
    else
        writeFileAtomic(call.ctx.dirs.tmp, target, "");
    sendJson(call.res, json { { "rel", path.rel() } });
}

// A form's file name as the sender meant it. Browsers, and the client, write a double quote
// as %22 and a line break as %0D, %0A or both inside the quoted name, and nothing else.
std::string uploadedFileName(std::string name)
{
    static const std::pair<std::string_view, char> escapes[]
        = { { "%22", '"' }, { "%0D", '\r' }, { "%0A", '\n' } };
    std::string result;
    result.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        bool replaced = false;
        for (const auto &[escape, character] : escapes) {
            if (name.compare(i, escape.size(), escape) == 0) {
                result += character;
                i += escape.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            result += name[i++];
    }
    return result;
}

std::optional<std::int64_t> uploadMtime(const UploadBody &body)
{
    if (!body.mtime)
        return std::nullopt;
    const std::string &text = *body.mtime;
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        constexpr long long latest = 253402300799999; // 9999-12-31, milliseconds
        if (used == text.size() && value >= 0 && value <= latest)
            return value;
    } catch (const std::exception &) { }
    throw HttpError(400, "Ogiltig tid i fältet \"mtime\"");
}

} // namespace

void browse(Call &call)
{
    const ServerPath path = ServerPath::fromUrl(call.rest);
    requireList(call, path);
    const fs::path folder = existingFolder(call.ctx, path);
    // Inside a folder the user may read, every entry is readable; only the root, "Users" and
    // "Groups" show each user just the children that are theirs.
    const bool filtered = accessTo(call.ctx, *call.user, path) == Access::List;

    std::vector<std::pair<std::string, FileStat>> found = listFolder(folder);
    std::erase_if(found, [&](const std::pair<std::string, FileStat> &item) {
        const auto &[name, stat] = item;
        // Names the API could not address, and links, are not part of the tree.
        if (!isValidName(name) || stat.isSymlink || (!stat.isDir && !stat.isFile))
            return true;
        return filtered && accessTo(call.ctx, *call.user, path.child(name)) == Access::None;
    });
    std::sort(
        found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

    // Written entry by entry instead of as one document tree: a large folder would otherwise
    // cost a map per entry and a second full copy of the answer.
    const std::string prefix = path.isRoot() ? std::string() : path.rel() + "/";
    std::string body = "{\"entries\":[";
    body.reserve(body.size() + found.size() * (prefix.size() * 2 + 110));
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0)
            body += ',';
        appendEntryJson(body, found[i].first, prefix, found[i].second);
    }
    body += "]}";
    // What set_content does, without copying a body of many megabytes.
    call.res.status = 200;
    call.res.body = std::move(body);
    call.res.headers.erase("Content-Type");
    call.res.set_header("Content-Type", jsonType);
}

void readFile(Call &call)
{
    const ServerPath path = ServerPath::fromUrl(call.rest);
    requireRead(call, path);
    const fs::path file = existingFile(call.ctx, path);
    call.res.set_header("Content-Security-Policy", "sandbox");
    const std::string type = contentTypeForName(path.name());
    if (call.req.ranges.empty())
        sendFileContent(call.res, file, type);
    else // httplib cuts the ranges out of a body it holds
        call.res.set_content(refserver::readFile(file), type);
}

void saveFile(Call &call)
{
    const ServerPath path = ServerPath::fromUrl(call.rest);
    requireModifiable(call, path);
    const std::string content = jsonText(jsonObjectBody(call.req), "content");
    existingFolder(call.ctx, path.parent());
    replaceDocument(call.ctx, path, resolve(call.ctx, path), content);
    sendOk(call.res);
}

void makeDir(Call &call)
{
    createEntry(call, "dirname", true);
}

void newFile(Call &call)
{
    createEntry(call, "filename", false);
}

void renameItem(Call &call)
{
    const ServerPath path = ServerPath::fromUrl(call.rest);
    requireModifiable(call, path);
    const Form form = parseForm(call.req.body);
    const ServerPath renamed = path.parent().child(requiredFormValue(form, "new_name"));
    const fs::path source = resolve(call.ctx, path);
    if (!statPath(source).exists)
        throw HttpError(404, msg::notFound);
    if (renamed != path) {
        const fs::path target = resolve(call.ctx, renamed);
        if (statPath(target).exists)
            throw HttpError(409, msg::exists);
        fs::rename(source, target);
        call.ctx.versions.moveTree(path.rel(), renamed.rel());
    }
    sendJson(call.res, json { { "rel", renamed.rel() } });
}

void moveItems(Call &call)
{
    const json body = jsonObjectBody(call.req);
    const ServerPath destination = ServerPath::fromText(jsonText(body, "dest_dir"));
    const auto sources = body.find("sources");
    if (sources == body.end() || !sources->is_array())
        throw HttpError(400, "Fältet \"sources\" saknas eller är ogiltigt");
    requireWrite(call, destination);
    existingFolder(call.ctx, destination);

    // Check every source before moving any, so a refused move changes nothing.
    std::vector<std::pair<ServerPath, ServerPath>> moves;
    for (const json &item : *sources) {
        if (!item.is_string())
            throw HttpError(400, msg::badPath);
        const ServerPath source = ServerPath::fromText(item.get<std::string>());
        requireModifiable(call, source);
        if (!statPath(resolve(call.ctx, source)).exists)
            throw HttpError(404, msg::notFound);
        const ServerPath target = destination.child(source.name());
        if (target == source)
            continue; // already there
        if (destination.isInsideOrEqual(source))
            throw HttpError(400, "En mapp kan inte flyttas in i sig själv");
        if (statPath(resolve(call.ctx, target)).exists)
            throw HttpError(409, msg::exists);
        moves.emplace_back(source, target);
    }
    json moved = json::array();
    for (const auto &[source, target] : moves) {
        fs::rename(resolve(call.ctx, source), resolve(call.ctx, target));
        call.ctx.versions.moveTree(source.rel(), target.rel());
        moved.push_back(target.rel());
    }
    sendJson(call.res, json { { "moved", moved } });
}

void deleteItem(Call &call)
{
    const ServerPath path = ServerPath::fromUrl(call.rest);
    requireModifiable(call, path);
    const fs::path target = resolve(call.ctx, path);
    if (!statPath(target).exists)
        throw HttpError(404, msg::notFound);
    fs::remove_all(target);
    call.ctx.versions.removeTree(path.rel());
    sendOk(call.res);
}

void upload(Call &call)
{
    const ServerPath folder = ServerPath::fromUrl(call.rest);
    if (!call.upload)
        throw std::logic_error("an upload without its received body");
    UploadBody &body = *call.upload;
    if (!body.multipart)
        throw HttpError(400, "Uppladdningen måste vara multipart/form-data");
    const std::optional<std::int64_t> mtimeMs = uploadMtime(body);

    std::vector<std::pair<ServerPath, ReceivedFile *>> parts;
    for (ReceivedFile &file : body.files) {
        const ServerPath path = folder.child(uploadedFileName(file.fileName));
        requireModifiable(call, path);
        parts.emplace_back(path, &file);
    }
    if (parts.empty())
        throw HttpError(400, "Ingen fil skickades");
    requireWrite(call, folder);
    existingFolder(call.ctx, folder);
    for (const auto &[path, file] : parts) {
        if (statPath(resolve(call.ctx, path)).isDir)
            throw HttpError(409, "Det finns en mapp med det namnet");
    }

    // Each part is complete on disk already; it takes the document's place in one rename.
    json uploaded = json::array();
    for (const auto &[path, file] : parts) {
        const fs::path target = resolve(call.ctx, path);
        archiveCurrent(call.ctx, path, target);
        body.moveInto(*file, target, mtimeMs);
        uploaded.push_back(path.rel());
    }
    sendJson(call.res, json { { "uploaded", uploaded } });
}

} // namespace refserver::endpoints
