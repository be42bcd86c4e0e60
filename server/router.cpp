/*
 * Matches a request to a route by its raw path and runs the handler under the lock that route asks
 * for. dispatchCall() tries the routes in order, and the first whose method and pattern fit goes
 * to run(), which takes the lock, checks the token if the route wants one and calls the handler.
 * Handlers report errors as exceptions, which dispatchCall() turns into answers. An upload first
 * has its body received by dispatchUpload() and then takes the same way with that body attached.
 */
#include "router.h"

#include "http_error.h"
#include "http_util.h"
#include "paths.h"
#include "upload_body.h"

#include <iostream>
#include <mutex>

namespace refserver {

namespace {

// Drops one leading "/", so the pattern "mkdir" and the path "/mkdir" give the same parts. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> splitPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    if (path.starts_with('/'))
        path.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        parts.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Matches the raw path against a pattern; fills args and rest on success.
bool matches(const Route &route, std::string_view path, Call &call)
{
    if (!path.starts_with('/'))
        return false;
    const std::vector<std::string_view> wanted = splitPath(route.pattern);
    const std::vector<std::string_view> parts = splitPath(path);
    std::vector<std::string> args;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i] == "**") {
            // The rest after this prefix, possibly empty ("/upload" and "/upload/" are the root).
            std::size_t offset = 1;
            for (std::size_t k = 0; k < i; ++k)
                offset += parts[k].size() + 1;
            call.rest = offset <= path.size() ? std::string(path.substr(offset)) : std::string();
            call.args = std::move(args);
            return true;
        }
        if (i >= parts.size())
            return false;
        if (wanted[i] == "{}") {
            std::optional<std::string> decoded = percentDecode(parts[i]);
            if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos)
                return false;
            args.push_back(std::move(*decoded));
        } else if (wanted[i] != parts[i]) {
            return false;
        }
    }
    if (parts.size() != wanted.size())
        return false;
    call.args = std::move(args);
    return true;
}

std::optional<std::string> bearerToken(const httplib::Request &req)
{
    const std::string header = req.get_header_value("Authorization");
    // 7 is the length of "bearer ", so at least one character of token must follow. Only the
    // scheme is compared without regard to case.
    if (header.size() <= 7)
        return std::nullopt;
    std::string scheme = header.substr(0, 7);
    for (char &c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "bearer ")
        return std::nullopt;
    return header.substr(7);
}

} // namespace

void authenticate(Call &call)
{
    const std::optional<std::string> token = bearerToken(call.req);
    const std::optional<std::string> name
        = token ? call.ctx.store.userForToken(*token) : std::nullopt;
    // A token whose user is gone is refused like an unknown one. The pointer leads into the store,
    // so it must not be used once the lock is released.
    call.user = name ? call.ctx.store.findUser(*name) : nullptr;
    if (!call.user)
        throw HttpError(401, msg::notLoggedIn);
    call.token = *token;
}

namespace {

void run(const Route &route, Call &call)
{
    if (route.lock == LockKind::Own) {
        route.handler(call); // takes the lock and checks the token itself
    } else if (route.lock == LockKind::Exclusive) {
        // Taken before the token check and held through the handler, so the user cannot be removed
        // between the two.
        std::unique_lock lock(call.ctx.lock);
        if (route.auth == AuthKind::Token)
            authenticate(call);
        route.handler(call);
    } else {
        std::shared_lock lock(call.ctx.lock);
        if (route.auth == AuthKind::Token)
            authenticate(call);
        route.handler(call);
    }
}

} // namespace

namespace {

void dispatchCall(Context &ctx, const std::vector<Route> &routes, const httplib::Request &req,
    httplib::Response &res, UploadBody *upload)
{
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    const std::string path = rawPath(req);
    // HEAD runs the GET handler, as the route table has no entries for HEAD.
    const std::string method = req.method == "HEAD" ? std::string("GET") : req.method;
    try {
        for (const Route &route : routes) {
            Call call { req, res, ctx, nullptr, {}, {}, {}, upload };
            if (route.method == method && matches(route, path, call)) {
                run(route, call);
                sendUncompressed(req, res);
                return;
            }
        }
        // Unknown address: without a valid token the answer is 401, as for every other request.
        Call call { req, res, ctx, nullptr, {}, {}, {} };
        {
            // Held for the token check only and released before the 404 is thrown.
            std::shared_lock lock(ctx.lock);
            authenticate(call);
        }
        throw HttpError(404, msg::notFound);
    } catch (const HttpError &error) {
        // The text of an HttpError goes to the client; that of other exceptions goes only to the
        // log, and the client gets a general message.
        sendError(res, error.status, error.what());
    } catch (const std::exception &error) {
        std::cerr << "error in " << req.method << ' ' << path << ": " << error.what() << std::endl;
        sendError(res, 500, msg::internal);
    }
}

} // namespace

void dispatch(Context &ctx, const std::vector<Route> &routes, const httplib::Request &req,
    httplib::Response &res)
{
    dispatchCall(ctx, routes, req, res, nullptr);
}

void dispatchUpload(Context &ctx, const std::vector<Route> &routes, const httplib::Request &req,
    httplib::Response &res, const httplib::ContentReader &reader)
{
    // Lives until dispatchCall() returns, so a handler must not keep the pointer it gets in its
    // Call.
    UploadBody body;
    std::exception_ptr storeError;
    if (!receiveUploadBody(ctx.dirs.tmp, req, res, reader, body, storeError)) {
        if (!storeError)
            return; // httplib's own answer for a body it could not read (400, 413)
        try {
            std::rethrow_exception(storeError);
        } catch (const std::exception &error) {
            std::cerr << "error in " << req.method << ' ' << rawPath(req) << ": " << error.what()
                      << std::endl;
        }
        sendError(res, 500, msg::internal);
        return;
    }
    dispatchCall(ctx, routes, req, res, &body);
}

} // namespace refserver
