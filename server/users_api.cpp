/*
 * Handles the requests that list, create and remove accounts, change a role or password, and show
 * group membership. Small helpers check the input and throw HttpError before anything is changed
 * in the store. createUser and changePassword take the request lock themselves, so that the slow
 * password hash runs without it. The other handlers take no lock here and rely on the call already
 * holding its signed-in user.
 */
#include "access.h"
#include "endpoints.h"
#include "http_error.h"
#include "http_util.h"
#include "router.h"

#include <mutex>

namespace refserver::endpoints {

namespace {

const char *const userNotFound = "Användaren finns inte";

// The limit counts bytes, not characters: in UTF-8 a name of 33 "å" is 66 bytes long and is
// refused.
bool isValidUsername(std::string_view name)
{
    // The name is also the home folder's name, so it must be a valid file name; blanks at either
    // end would make two accounts look alike.
    return isValidName(name) && name.size() <= 64 && name.front() != ' ' && name.back() != ' ';
}

std::string checkedRole(const std::string &role)
{
    if (!isKnownRole(role))
        throw HttpError(400, "Okänd roll");
    return role;
}

std::string checkedPassword(const std::string &password)
{
    if (password.empty())
        throw HttpError(400, "Lösenordet får inte vara tomt");
    return password;
}

// Turns an unknown name into a 404. The account still belongs to the store, so a handler that
// changes it edits a copy and hands that to putUser.
const User &existingUser(const Call &call, const std::string &name)
{
    const User *user = call.ctx.store.findUser(name);
    if (!user)
        throw HttpError(404, userNotFound);
    return *user;
}

// Needs the name of an account known to have existed, because whole folders are removed by it. The
// archived versions go too, or a later account of the same name would find them at the same paths.
// A folder that is not there is no error for remove_all.
void removeUserData(Context &ctx, const std::string &name)
{
    const std::string home = "Users/" + name;
    fs::remove_all(ctx.dirs.files / "Users" / name);
    ctx.versions.removeTree(home);
    fs::remove_all(ctx.dirs.todo / encodeFileName(name));
    fs::remove_all(ctx.dirs.kanban / encodeFileName(name));
}

} // namespace

void users(Call &call)
{
    requireAdmin(call);
    json list = json::array();
    for (const User *user : call.ctx.store.users())
        list.push_back({ { "username", user->name }, { "role", user->role } });
    sendJson(call.res, list);
}

void createUser(Call &call)
{
    {
        // Callers without the right are turned away before the costly hash; reading needs only the
        // shared lock.
        std::shared_lock lock(call.ctx.lock);
        authenticate(call);
        requireAdmin(call);
    }
    const Form form = parseForm(call.req.body);
    const std::string username = requiredFormValue(form, "username");
    const std::string role = checkedRole(requiredFormValue(form, "role"));
    const std::string password = checkedPassword(requiredFormValue(form, "password"));
    if (!isValidUsername(username))
        throw HttpError(400, "Ogiltigt användarnamn");
    User user { username, role, hashPassword(password) }; // slow: outside the lock

    std::unique_lock lock(call.ctx.lock);
    // The lock was free during the hashing, so the session or role may have changed: both are
    // checked again under the lock that covers the change.
    authenticate(call);
    requireAdmin(call);
    if (call.ctx.store.findUserIgnoringCase(username))
        throw HttpError(409, "Användaren finns redan");
    // Made before the account is stored: if this throws, no account without a home folder is left.
    fs::create_directories(call.ctx.dirs.files / "Users" / username);
    call.ctx.store.putUser(std::move(user));
    sendOk(call.res);
}

void deleteUser(Call &call)
{
    requireAdmin(call);
    const std::string username = requiredFormValue(parseForm(call.req.body), "username");
    if (username == call.user->name)
        throw HttpError(400, "Du kan inte ta bort ditt eget konto");
    // Called only for its 404, before anything is removed.
    existingUser(call, username);
    call.ctx.store.removeUser(username);
    removeUserData(call.ctx, username);
    sendOk(call.res);
}

void updateRole(Call &call)
{
    requireAdmin(call);
    const Form form = parseForm(call.req.body);
    User user = existingUser(call, requiredFormValue(form, "username"));
    const std::string newRole = checkedRole(requiredFormValue(form, "role"));
    // With one administrator left, making that account read-only is refused; with two it passes
    // and leaves one.
    if (user.role == role::admin && newRole != role::admin && call.ctx.store.adminCount() == 1)
        throw HttpError(400, "Det måste finnas minst en administratör");
    user.role = newRole;
    call.ctx.store.putUser(std::move(user));
    sendOk(call.res);
}

void changePassword(Call &call)
{
    // Without "username" the signed-in account changes its own password; with it, an
    // administrator sets another account's password (which ends that account's sessions).
    {
        std::shared_lock lock(call.ctx.lock);
        authenticate(call);
    }
    const Form form = parseForm(call.req.body);
    const std::optional<std::string> named = formValue(form, "username");
    const std::string password = checkedPassword(requiredFormValue(form, "password"));
    const PasswordHash hash = hashPassword(password); // slow: outside the lock

    std::unique_lock lock(call.ctx.lock);
    authenticate(call);
    const std::string target = named ? *named : call.user->name;
    // Naming oneself counts as one's own account, so it needs no administrator and keeps the
    // sessions.
    const bool ownAccount = target == call.user->name;
    if (!ownAccount)
        requireAdmin(call);
    User user = existingUser(call, target);
    user.password = hash;
    call.ctx.store.putUser(std::move(user));
    if (!ownAccount)
        call.ctx.store.removeTokensOf(target);
    sendOk(call.res);
}

void userGroups(Call &call)
{
    const std::string &username = call.args.at(0);
    if (username != call.user->name)
        requireAdmin(call);
    existingUser(call, username);
    json list = json::array();
    // Lists all groups, not just the user's own; "is_member" tells them apart.
    for (const Group *group : call.ctx.store.groups()) {
        list.push_back({ { "id", group->id }, { "name", group->name },
            { "description", group->description }, { "is_member", group->hasMember(username) } });
    }
    sendJson(call.res, list);
}

} // namespace refserver::endpoints
