/*
 * Shows the earlier versions of a file as HTML fragments and puts a chosen one back. One address
 * serves both views: without "v" in the query it lists the versions, each linking to the same
 * address with its id as "v", which then shows that version's content. A restore takes the id from
 * a form field instead, and archives the current content before replacing it.
 */
#include "access.h"
#include "endpoints.h"
#include "http_error.h"
#include "http_util.h"

#include <ctime>

namespace refserver::endpoints {

namespace {

// Uses the server's time zone. The division drops the milliseconds, so 1999 becomes second 1.
// localtime_r fills a local struct where localtime would share one between threads.
std::string localTime(std::int64_t mtimeMs)
{
    const std::time_t seconds = static_cast<std::time_t>(mtimeMs / 1000);
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string sizeText(std::int64_t size)
{
    return std::to_string(size) + " byte";
}

// The id is percent-encoded so that a "&" or "=" in it stays part of the value; queryOf decodes it
// again. The caller still has to escape the link for HTML.
std::string versionLink(const ServerPath &path, const std::string &id)
{
    return "/history/" + path.urlEncoded() + "?v=" + percentEncodeSegment(id);
}

std::string versionList(const Context &ctx, const ServerPath &path)
{
    const std::vector<VersionInfo> versions = ctx.versions.list(path.rel());
    std::string html = "<div class=\"corvane-history\">\n<h3>Versioner av "
        + htmlEscape(path.name()) + "</h3>\n";
    if (versions.empty())
        return html + "<p>Inga tidigare versioner.</p>\n</div>";
    html += "<ul>\n";
    for (const VersionInfo &version : versions) {
        html += "<li><a href=\"" + htmlEscape(versionLink(path, version.id)) + "\" data-version=\""
            + htmlEscape(version.id) + "\">" + htmlEscape(localTime(version.mtimeMs)) + "</a> — "
            + htmlEscape(sizeText(version.size)) + "</li>\n";
    }
    return html + "</ul>\n</div>";
}

std::string versionPage(const Context &ctx, const ServerPath &path, const std::string &id)
{
    const std::optional<fs::path> file = ctx.versions.find(path.rel(), id);
    if (!file)
        throw HttpError(404, "Versionen hittades inte");
    const FileStat stat = statPath(*file);
    const std::string content = refserver::readFile(*file);
    std::string html = "<div class=\"corvane-version\" data-version=\"" + htmlEscape(id)
        + "\">\n<h3>Version " + htmlEscape(id) + " av " + htmlEscape(path.name()) + "</h3>\n<p>"
        + htmlEscape(localTime(stat.mtimeMs)) + " — " + htmlEscape(sizeText(stat.size)) + "</p>\n";
    if (!isValidUtf8(content))
        return html + "<p>Versionen är inte text och kan inte visas.</p>\n</div>";
    return html + "<pre>" + htmlEscape(content) + "</pre>\n</div>";
}

} // namespace

void history(Call &call)
{
    const ServerPath path = ServerPath::fromUrl(call.rest);
    requireRead(call, path);
    // The file itself must still exist: once it is gone the answer is 404, even if versions of it
    // remain.
    if (!statPath(resolve(call.ctx, path)).isFile)
        throw HttpError(404, msg::fileNotFound);
    const auto query = queryOf(call.req);
    const auto version = query.find("v");
    // Presence decides, not content: an empty "?v=" asks for a version with an empty id, not for
    // the list.
    const std::string html = version == query.end() ? versionList(call.ctx, path)
                                                    : versionPage(call.ctx, path, version->second);
    call.res.set_content(html, htmlType);
}

void restore(Call &call)
{
    const ServerPath path = ServerPath::fromUrl(call.rest);
    requireModifiable(call, path);
    const std::string id = requiredFormValue(parseForm(call.req.body), "version");
    const fs::path target = resolve(call.ctx, path);
    if (!statPath(target).isFile)
        throw HttpError(404, msg::fileNotFound);
    const std::optional<fs::path> version = call.ctx.versions.find(path.rel(), id);
    if (!version)
        throw HttpError(404, "Versionen hittades inte");

    // Read into memory before archive runs, so the content is at hand whatever archiving does to
    // the stored versions.
    const std::string content = refserver::readFile(*version);
    call.ctx.versions.archive(path.rel(), target); // the current content stays as a version
    // No mtime is passed, so the file counts as changed now, not at the version's time.
    writeFileAtomic(call.ctx.dirs.tmp, target, content);
    sendOk(call.res);
}

} // namespace refserver::endpoints
