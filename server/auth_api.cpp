#include "endpoints.h"
#include "http_error.h"
#include "http_util.h"
#include "router.h"

#include <mutex>

namespace refserver::endpoints {

namespace {

// Checked when the name is unknown, so that a wrong name takes as long as a wrong password.
const PasswordHash &decoyHash()
{
    static const PasswordHash hash = hashPassword(randomPassword(16));
    return hash;
}

} // namespace

void login(Call &call)
{
    const json body = jsonObjectBody(call.req);
    const std::string username = jsonText(body, "username");
    const std::string password = jsonText(body, "password");

    std::optional<PasswordHash> stored;
    {
        std::shared_lock lock(call.ctx.lock);
        if (const User *user = call.ctx.store.findUser(username))
            stored = user->password;
    }
    // The slow hash runs outside the lock, so one login does not hold up other requests.
    const bool passwordMatches = verifyPassword(password, stored ? *stored : decoyHash());
    if (!stored || !passwordMatches)
        throw HttpError(401, msg::wrongLogin);

    const std::string token = newToken();
    std::string role;
    {
        std::unique_lock lock(call.ctx.lock);
        const User *user = call.ctx.store.findUser(username); // may have gone meanwhile
        if (!user)
            throw HttpError(401, msg::wrongLogin);
        role = user->role;
        call.ctx.store.addToken(token, username);
    }
    sendJson(call.res, json { { "token", token }, { "role", role } });
}

void logout(Call &call)
{
    call.ctx.store.removeToken(call.token);
    sendOk(call.res);
}

} // namespace refserver::endpoints
