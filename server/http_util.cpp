#include "http_util.h"

#include "http_error.h"
#include "paths.h"

namespace refserver {

namespace {

std::string lowerExtension(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string ext(name.substr(dot + 1));
    for (char &c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::optional<std::string> decodeFormPart(std::string part)
{
    for (char &c : part) {
        if (c == '+')
            c = ' ';
    }
    return percentDecode(part);
}

} // namespace

std::string dumpJson(const json &value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void sendJson(httplib::Response &res, const json &value, int status)
{
    res.status = status;
    res.set_content(dumpJson(value), jsonType);
}

void sendOk(httplib::Response &res)
{
    sendJson(res, json { { "ok", true } });
}

void sendError(httplib::Response &res, int status, const std::string &message)
{
    sendJson(res, json { { "error", message } }, status);
}

namespace {

constexpr std::size_t sendPieceSize = 128 * 1024;

// Hands the answer `length` bytes to httplib as a content provider of known length: httplib
// then sends them with a Content-Length as they come, and never compresses them.
void setProvider(httplib::Response &res, std::size_t length, httplib::ContentProvider provider)
{
    const std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type"); // set again by set_content_provider
    res.set_content_provider(length, type, std::move(provider));
}

} // namespace

void sendFileContent(httplib::Response &res, const fs::path &file, const std::string &type)
{
    auto content = std::make_shared<const ReadOnlyFile>(file);
    res.set_content("", type);
    if (content->size() == 0)
        return; // an empty body, as set_content gives it
    setProvider(res, static_cast<std::size_t>(content->size()),
        [content, piece = std::shared_ptr<char[]>()](
            std::size_t offset, std::size_t length, httplib::DataSink &sink) mutable {
            if (!piece)
                piece.reset(new char[sendPieceSize]);
            const std::size_t read = content->readAt(
                piece.get(), std::min(length, sendPieceSize), static_cast<std::int64_t>(offset));
            // A file that ends early (changed in place by hand) ends the connection: the length
            // is promised already.
            return read > 0 && sink.write(piece.get(), read);
        });
}

// httplib as Debian builds it compresses every text answer with brotli at its highest setting
// whenever the client accepts "br", as Qt's network stack does: seconds for a document of a few
// megabytes, against milliseconds to send it as it is. On the loopback and local networks this
// server serves, compression never pays for itself, so answers go out as they are. A body moved
// to a content provider is one httplib does not compress. Ranged requests and error answers keep
// httplib's own handling of the body.
void sendUncompressed(const httplib::Request &req, httplib::Response &res)
{
    if (res.body.empty() || res.status >= 400 || !req.ranges.empty())
        return;
    auto body = std::make_shared<const std::string>(std::move(res.body));
    res.body.clear();
    setProvider(
        res, body->size(), [body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            return sink.write(body->data() + offset, length);
        });
}

json jsonObjectBody(const httplib::Request &req)
{
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw HttpError(400, msg::badJson);
    return body;
}

std::string jsonText(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw HttpError(400, std::string("Fältet \"") + key + "\" saknas eller är ogiltigt");
    return it->get<std::string>();
}

Form parseForm(std::string_view body)
{
    Form form;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            auto key = decodeFormPart(std::string(pair.substr(0, equals)));
            auto value = decodeFormPart(equals == std::string_view::npos
                    ? std::string()
                    : std::string(pair.substr(equals + 1)));
            if (!key || !value)
                throw HttpError(400, msg::badRequest);
            form.emplace(std::move(*key), std::move(*value));
        }
        start = end + 1;
    }
    return form;
}

std::optional<std::string> formValue(const Form &form, const std::string &key)
{
    const auto it = form.find(key);
    if (it == form.end())
        return std::nullopt;
    return it->second;
}

std::string requiredFormValue(const Form &form, const std::string &key)
{
    std::optional<std::string> value = formValue(form, key);
    if (!value)
        throw HttpError(400, "Fältet \"" + key + "\" saknas");
    return *value;
}

std::string rawPath(const httplib::Request &req)
{
    const std::string &target = req.target.empty() ? req.path : req.target;
    return target.substr(0, target.find('?'));
}

std::map<std::string, std::string> queryOf(const httplib::Request &req)
{
    std::map<std::string, std::string> query;
    const std::size_t mark = req.target.find('?');
    if (mark == std::string::npos)
        return query;
    const std::string_view text = std::string_view(req.target).substr(mark + 1);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view pair = text.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        auto key = percentDecode(pair.substr(0, equals));
        auto value = percentDecode(
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!key || !value)
            throw HttpError(400, msg::badRequest);
        if (!key->empty())
            query.emplace(std::move(*key), std::move(*value));
        start = end + 1;
    }
    return query;
}

std::string contentTypeForName(std::string_view name)
{
    static const std::map<std::string, std::string, std::less<>> types = {
        { "md", textType },
        { "markdown", textType },
        { "txt", textType },
        { "text", textType },
        { "log", textType },
        { "csv", "text/csv; charset=utf-8" },
        { "html", htmlType },
        { "htm", htmlType },
        { "css", "text/css; charset=utf-8" },
        { "js", "text/javascript; charset=utf-8" },
        { "json", jsonType },
        { "xml", "application/xml; charset=utf-8" },
        { "svg", "image/svg+xml" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "gif", "image/gif" },
        { "webp", "image/webp" },
        { "ico", "image/x-icon" },
        { "pdf", "application/pdf" },
    };
    const auto it = types.find(lowerExtension(name));
    return it == types.end() ? std::string("application/octet-stream") : it->second;
}

std::string htmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

} // namespace refserver
