#pragma once

// Who may do what where in the document tree.
//
// "admin" may do everything. Other accounts may list the root, "Users" and "Groups" (they see
// only the children they may open), read their home "Users/<name>" and the folders of the groups
// they belong to, and, with the role "read-write", change what is inside those folders. The root,
// "Users", "Groups", home folders and group folders themselves are never renamed, moved or deleted.

#include "context.h"
#include "paths.h"

namespace refserver {

enum class Access { None, List, Read, Write };

Access accessTo(const Context &ctx, const User &user, const ServerPath &path);
bool isStructural(const Context &ctx, const ServerPath &path); // root, Users, Groups, homes, groups

// Each throws HttpError 403 when the user lacks the right.
void requireList(const Call &call, const ServerPath &path);
void requireRead(const Call &call, const ServerPath &path);
void requireWrite(const Call &call, const ServerPath &path);
// Write access to `path`, and `path` is an ordinary entry that may be renamed, moved or deleted.
void requireModifiable(const Call &call, const ServerPath &path);
void requireAdmin(const Call &call);

// The file-system path of a server path inside the document tree. Refuses (403) a path that runs
// through a symbolic link, so nothing outside the data folder is ever reached.
fs::path resolve(const Context &ctx, const ServerPath &path);

} // namespace refserver
