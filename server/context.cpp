/*
 * Derives the subfolders of the data folder from one root and hands them to the two stores;
 * create() makes them on disk and clears tmp.
 */
#include "context.h"

namespace refserver {

DataDir::DataDir(const fs::path &root)
    : root(root)
    , files(root / "files")
    , state(root / "state")
    , versions(root / "versions")
    , todo(root / "todo")
    , kanban(root / "kanban")
    , tmp(root / "tmp")
{ }

void DataDir::create() const
{
    for (const fs::path &folder :
        { files, files / "Users", files / "Groups", state, versions, todo, kanban, tmp })
        fs::create_directories(folder);
    // Temp files left by an interrupted write are never part of anything.
    for (const fs::directory_entry &entry : fs::directory_iterator(tmp))
        fs::remove_all(entry.path());
}

// dirs must stay declared first in Context, since both stores take their paths from it.
Context::Context(const fs::path &dataRoot)
    : dirs(dataRoot)
    , store(dirs.state, dirs.tmp)
    , versions(dirs.versions, dirs.tmp)
{ }

} // namespace refserver
