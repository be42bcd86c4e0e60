#pragma once

// Routing on the raw request path: patterns are matched segment by segment against the path as it
// arrived (still percent-encoded), so an encoded "/" inside a name never splits a segment. "{}"
// takes one segment (decoded once, handed over in Call::args); "**" takes the rest of the path,
// possibly empty, undecoded (Call::rest) for ServerPath::fromUrl.

#include "context.h"

#include <httplib.h>

#include <string>
#include <vector>

namespace refserver {

using Handler = void (*)(Call &);

// Own: the handler takes the lock itself and, on token routes, calls authenticate() under it
// (for slow password hashing outside the lock).
enum class LockKind { Shared, Exclusive, Own };
enum class AuthKind { Token, Public };

struct Route
{
    std::string method;
    std::string pattern; // e.g. "api/kanban/{}/rename", "api/file/**"
    Handler handler;
    LockKind lock = LockKind::Shared;
    AuthKind auth = AuthKind::Token;
};

std::vector<Route> allRoutes();

// Sets call.user and call.token from the bearer token, or throws HttpError 401. The caller holds
// the lock.
void authenticate(Call &call);

// Finds the route, checks the token, takes the lock and runs the handler; turns HttpError and any
// other exception into {"error": ...} answers.
void dispatch(Context &ctx, const std::vector<Route> &routes, const httplib::Request &req,
    httplib::Response &res);

// The same for an upload, whose body is read here, as it arrives, before anything is checked
// (as httplib reads every other body before dispatch): without the lock, so others are served
// while it comes in.
void dispatchUpload(Context &ctx, const std::vector<Route> &routes, const httplib::Request &req,
    httplib::Response &res, const httplib::ContentReader &reader);

} // namespace refserver
