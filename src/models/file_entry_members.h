#pragma once

#include "models/file_entry.h"

#include <nlohmann/json_fwd.hpp>

// The members of one listing object that an entry is made of, each nullptr when absent. A reader
// that builds no document tree gathers these and gets the same checks as FileEntry::fromJson.
struct FileEntryMembers
{
    const nlohmann::json *name = nullptr;
    const nlohmann::json *isDir = nullptr;
    const nlohmann::json *size = nullptr;
    const nlohmann::json *mtime = nullptr;
    const nlohmann::json *rel = nullptr;
};

// FileEntry::fromJson for an object with these members; throws FormatError the same way.
FileEntry fileEntryFromMembers(const FileEntryMembers &members);
