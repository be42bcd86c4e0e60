/*
 * Answers the requests on user groups: listing and creating them, and showing, adding or removing
 * members. The handlers for an existing group find it in the store first, then check the caller's
 * role or membership, and only then read a request body; a failed check leaves by an HttpError
 * with its status. Groups are read through const references, so a change is made on a copy and
 * handed back with putGroup.
 */
#include "access.h"
#include "endpoints.h"
#include "http_error.h"
#include "http_util.h"

#include <algorithm>

namespace refserver::endpoints {

namespace {

const char *const groupNotFound = "Gruppen hittades inte";
const char *const userNotFound = "Användaren finns inte";

// For "  Team A\n", first is 2 and last is 7, so the six characters "Team A" remain. Text of
// nothing but white space gives an empty string, which createGroup refuses as a name.
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

const Group &existingGroup(const Call &call)
{
    const Group *group = call.ctx.store.findGroup(call.args.at(0));
    if (!group)
        throw HttpError(404, groupNotFound);
    return *group;
}

bool isAdmin(const Call &call)
{
    return call.user->role == role::admin;
}

// Owners and administrators manage a group's members.
void requireManager(const Call &call, const Group &group)
{
    if (!isAdmin(call) && group.owner != call.user->name)
        throw HttpError(403, msg::forbidden);
}

// Ownership is tested before membership, since a creator is both and would otherwise show as a
// plain member. The last case relies on groups having skipped non-members who are not
// administrators.
std::string myRole(const Group &group, const std::string &user)
{
    if (!group.owner.empty() && group.owner == user)
        return "owner";
    if (group.hasMember(user))
        return "member";
    return "admin"; // only administrators see groups they do not belong to
}

} // namespace

void groups(Call &call)
{
    json list = json::array();
    for (const Group *group : call.ctx.store.groups()) {
        if (!isAdmin(call) && !group->hasMember(call.user->name))
            continue;
        list.push_back(
            { { "id", group->id }, { "name", group->name }, { "description", group->description },
                { "owner", group->owner }, { "my_role", myRole(*group, call.user->name) } });
    }
    sendJson(call.res, list);
}

void createGroup(Call &call)
{
    if (call.user->role == role::readOnly)
        throw HttpError(403, msg::forbidden);
    const json body = jsonObjectBody(call.req);
    const std::string name = trimmed(jsonText(body, "name"));
    const auto description = body.find("description");
    if (name.empty() || name.size() > 200)
        throw HttpError(400, "Ogiltigt gruppnamn");

    Group group;
    // While the id's folder exists, new ids are asked for from "name 2", "name 3" and so on; the
    // number goes into the id alone, and the group keeps its name.
    group.id = call.ctx.store.freeGroupId(name);
    // A folder of that name made by hand stays its own; the group takes the next free id.
    for (int suffix = 2; statPath(call.ctx.dirs.files / "Groups" / group.id).exists; ++suffix)
        group.id = call.ctx.store.freeGroupId(name + " " + std::to_string(suffix));
    group.name = name;
    group.description = description != body.end() && description->is_string()
        ? trimmed(description->get<std::string>())
        : std::string();
    group.owner = call.user->name;
    // The owner must be a member too: groups and groupMembers admit callers who are not
    // administrators by membership alone.
    group.members = { call.user->name };
    // The folder comes before the record: if it cannot be made, the exception leaves before
    // putGroup and no group is stored.
    fs::create_directories(call.ctx.dirs.files / "Groups" / group.id);
    call.ctx.store.putGroup(group);
    sendJson(call.res, json { { "id", group.id }, { "name", group.name } });
}

void groupMembers(Call &call)
{
    const Group &group = existingGroup(call);
    if (!isAdmin(call) && !group.hasMember(call.user->name))
        throw HttpError(403, msg::forbidden);
    json list = json::array();
    if (group.hasMember(group.owner))
        list.push_back({ { "username", group.owner }, { "role", "owner" } });
    // The owner is left out here so as not to be listed twice; the rest are sorted, so the order
    // of joining does not show.
    std::vector<std::string> others;
    std::copy_if(group.members.begin(), group.members.end(), std::back_inserter(others),
        [&](const std::string &member) { return member != group.owner; });
    std::sort(others.begin(), others.end());
    for (const std::string &member : others)
        list.push_back({ { "username", member }, { "role", "member" } });
    sendJson(call.res, list);
}

void inviteMember(Call &call)
{
    const Group &group = existingGroup(call);
    requireManager(call, group);
    const std::string username = jsonText(jsonObjectBody(call.req), "username");
    if (!call.ctx.store.findUser(username))
        throw HttpError(404, userNotFound);
    if (group.hasMember(username))
        throw HttpError(409, "Användaren är redan medlem i gruppen");
    Group changed = group;
    changed.members.push_back(username);
    call.ctx.store.putGroup(std::move(changed));
    sendOk(call.res);
}

void removeMember(Call &call)
{
    const Group &group = existingGroup(call);
    requireManager(call, group);
    const std::string username = jsonText(jsonObjectBody(call.req), "username");
    if (username == group.owner)
        throw HttpError(400, "Gruppens ägare kan inte tas bort");
    // Only membership is tested, not whether the account exists, so a member whose account is gone
    // can still be removed.
    if (!group.hasMember(username))
        throw HttpError(404, "Användaren är inte medlem i gruppen");
    Group changed = group;
    std::erase(changed.members, username);
    call.ctx.store.putGroup(std::move(changed));
    sendOk(call.res);
}

} // namespace refserver::endpoints
