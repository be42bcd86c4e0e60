/*
 * Judges rights from a path's first two segments, so everything deeper in a home or group folder
 * shares that folder's rights. The require functions turn a failed check into a 403 and otherwise
 * return silently. Rights come from the user and the store alone, while resolve looks at the disk
 * and checks no rights, so a caller needs both. Nothing here takes ctx.lock.
 */
#include "access.h"

#include "http_error.h"

namespace refserver {

namespace {

const std::string usersFolder = "Users";
const std::string groupsFolder = "Groups";

// Any role other than read-only gets Write here.
Access accessForRole(const User &user)
{
    return user.role == role::readOnly ? Access::Read : Access::Write;
}

void require(bool allowed)
{
    if (!allowed)
        throw HttpError(403, msg::forbidden);
}

} // namespace

Access accessTo(const Context &ctx, const User &user, const ServerPath &path)
{
    if (user.role == role::admin)
        return Access::Write;
    const auto &segments = path.segments();
    if (segments.empty())
        return Access::List;
    if (segments[0] != usersFolder && segments[0] != groupsFolder)
        return Access::None;
    if (segments.size() == 1)
        return Access::List;
    if (segments[0] == usersFolder)
        return segments[1] == user.name ? accessForRole(user) : Access::None;
    // An unknown group and one the user is not in give the same None.
    const Group *group = ctx.store.findGroup(segments[1]);
    return group && group->hasMember(user.name) ? accessForRole(user) : Access::None;
}

bool isStructural(const Context &ctx, const ServerPath &path)
{
    const auto &segments = path.segments();
    // The first name decides: "Users" is structural, "Other" is not.
    if (segments.size() <= 1)
        return segments.empty() || segments[0] == usersFolder || segments[0] == groupsFolder;
    if (segments.size() != 2)
        return false;
    if (segments[0] == usersFolder)
        return ctx.store.findUser(segments[1]) != nullptr;
    if (segments[0] == groupsFolder)
        return ctx.store.findGroup(segments[1]) != nullptr;
    return false;
}

void requireList(const Call &call, const ServerPath &path)
{
    // The comparison relies on Access being declared from weakest to strongest.
    require(accessTo(call.ctx, *call.user, path) >= Access::List);
}

void requireRead(const Call &call, const ServerPath &path)
{
    require(accessTo(call.ctx, *call.user, path) >= Access::Read);
}

void requireWrite(const Call &call, const ServerPath &path)
{
    require(accessTo(call.ctx, *call.user, path) == Access::Write);
}

void requireModifiable(const Call &call, const ServerPath &path)
{
    requireWrite(call, path);
    // Write alone is not enough: a read-write user holds it on "Users/<name>" itself, and an admin
    // even on the root.
    require(!isStructural(call.ctx, path));
}

void requireAdmin(const Call &call)
{
    require(call.user->role == role::admin);
}

fs::path resolve(const Context &ctx, const ServerPath &path)
{
    fs::path current = ctx.dirs.files;
    for (const std::string &segment : path.segments()) {
        current /= segment;
        const FileStat stat = statPath(current);
        // Tested at every step, so a link in mid-path is refused as well as one at its end.
        if (stat.isSymlink)
            throw HttpError(403, msg::forbidden);
        if (!stat.exists) {
            // The rest cannot exist either; keep building the path for a create.
            continue;
        }
    }
    return current;
}

} // namespace refserver
