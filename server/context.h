#pragma once

// What every request handler shares: the data folder's parts, the state store, the version store
// and the lock that serialises writes (shared for reads, exclusive for writes).

#include "fs_util.h"
#include "shared_lock.h"
#include "store.h"
#include "versions.h"

#include <httplib.h>

#include <map>
#include <shared_mutex> // std::shared_lock
#include <string>
#include <vector>

namespace refserver {

struct DataDir
{
    explicit DataDir(const fs::path &root);
    void create() const; // makes the folders that are missing, empties tmp/

    fs::path root;
    fs::path files; // the document tree
    fs::path state; // users, groups, tokens
    fs::path versions; // earlier contents of documents
    fs::path todo; // todo lists, per user
    fs::path kanban; // kanban boards, per user
    fs::path tmp; // temp files for atomic replacement (same file system as the rest)
};

struct Context
{
    explicit Context(const fs::path &dataRoot);

    DataDir dirs;
    Store store;
    VersionStore versions;
    WriterFirstLock lock;
};

class UploadBody;

// One request as a handler sees it.
struct Call
{
    const httplib::Request &req;
    httplib::Response &res;
    Context &ctx;
    const User *user = nullptr; // the signed-in account (null on public routes)
    std::string token; // the bearer token of the request
    std::vector<std::string> args; // the decoded "{}" segments of the route
    std::string rest; // the raw (still encoded) remainder of a "**" route
    UploadBody *upload = nullptr; // the received body of an upload (the upload route only)
};

} // namespace refserver
