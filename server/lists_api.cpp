// Todo lists (plain text) and kanban boards (JSON documents), kept per user. A list's or board's
// name may hold any character, "/" included, so the file name is an encoding of the name, never
// the name itself.

#include "access.h"
#include "endpoints.h"
#include "http_error.h"
#include "http_util.h"

#include <algorithm>

namespace refserver::endpoints {

namespace {

constexpr std::size_t maxNameBytes = 120; // hex-encoded it still fits a file name

struct Kind
{
    // A pointer to a member of DataDir, so a Kind can be a constant and is applied to the running
    // server's folders per call.
    const fs::path DataDir::*folder;
    const char *extension;
    const char *notFound;
    const char *exists;
};

const Kind todoKind { &DataDir::todo, ".txt", "Listan hittades inte",
    "Det finns redan en lista med det namnet" };
const Kind boardKind { &DataDir::kanban, ".json", "Tavlan hittades inte",
    "Det finns redan en tavla med det namnet" };

std::string checkedName(const std::string &name)
{
    // Only spaces and tabs count as blank here; a name of line breaks alone passes this test and
    // is refused below as a control character.
    const bool blank = name.find_first_not_of(" \t") == std::string::npos;
    if (blank)
        throw HttpError(400, "Namnet får inte vara tomt");
    // The limit is in bytes: "å" takes two in UTF-8, so 60 of them just fit.
    if (name.size() > maxNameBytes)
        throw HttpError(400, "Namnet är för långt");
    // Where char is signed, the bytes of non-ASCII letters are negative; "c >= 0" keeps them from
    // being taken for control characters.
    if (!isValidUtf8(name)
        || std::any_of(name.begin(), name.end(), [](char c) { return c >= 0 && c < 0x20; }))
        throw HttpError(400, msg::badName);
    // "create" would read as the create request in the address of the list or board.
    if (name == "create")
        throw HttpError(400, "Namnet \"create\" är reserverat");
    return name;
}

fs::path userFolder(const Call &call, const Kind &kind)
{
    return call.ctx.dirs.*kind.folder / encodeFileName(call.user->name);
}

fs::path fileOf(const Call &call, const Kind &kind, const std::string &name)
{
    return userFolder(call, kind) / (encodeFileName(checkedName(name)) + kind.extension);
}

fs::path existing(const Call &call, const Kind &kind, const std::string &name)
{
    const fs::path file = fileOf(call, kind, name);
    if (!statPath(file).isFile)
        throw HttpError(404, kind.notFound);
    return file;
}

json namesOf(const Call &call, const Kind &kind)
{
    std::vector<std::string> names;
    const fs::path folder = userFolder(call, kind);
    // A user who has created nothing yet has no folder; the answer is then an empty list, not an
    // error.
    if (statPath(folder).isDir) {
        for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
            const std::string file = entry.path().filename().string();
            if (!file.ends_with(kind.extension))
                continue;
            const auto name
                = decodeFileName(file.substr(0, file.size() - std::strlen(kind.extension)));
            // Files whose names do not decode to valid UTF-8 are left out, so one stray file does
            // not spoil the listing.
            if (name && isValidUtf8(*name))
                names.push_back(*name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void create(const Call &call, const fs::path &file, std::string_view content)
{
    fs::create_directories(file.parent_path());
    writeFileAtomic(call.ctx.dirs.tmp, file, content);
}

// Called first in the handlers that change boards, so a read-only account gets 403 whether or not
// the board exists.
void requireBoardWriter(const Call &call)
{
    // Read-only accounts may look at boards but change none.
    if (call.user->role == role::readOnly)
        throw HttpError(403, msg::forbidden);
}

json defaultBoard()
{
    return json { { "columns",
        json::array({ json { { "id", "col_todo" }, { "title", "Att göra" },
                          { "cards", json::array() } },
            json { { "id", "col_doing" }, { "title", "Pågår" }, { "cards", json::array() } },
            json { { "id", "col_done" }, { "title", "Klart" }, { "cards", json::array() } } }) } };
}

} // namespace

void todoLists(Call &call)
{
    sendJson(call.res, json { { "lists", namesOf(call, todoKind) } });
}

void createTodoList(Call &call)
{
    const std::string name = jsonText(jsonObjectBody(call.req), "name");
    const fs::path file = fileOf(call, todoKind, name);
    if (statPath(file).exists)
        throw HttpError(409, todoKind.exists);
    create(call, file, "");
    sendJson(call.res, json { { "name", name } });
}

void todoContent(Call &call)
{
    call.res.set_content(refserver::readFile(existing(call, todoKind, call.args.at(0))), textType);
}

void saveTodoContent(Call &call)
{
    const fs::path file = existing(call, todoKind, call.args.at(0));
    if (!isValidUtf8(call.req.body))
        throw HttpError(400, "Texten är inte giltig UTF-8");
    writeFileAtomic(call.ctx.dirs.tmp, file, call.req.body);
    sendOk(call.res);
}

void deleteTodoList(Call &call)
{
    fs::remove(existing(call, todoKind, call.args.at(0)));
    sendOk(call.res);
}

void kanbanBoards(Call &call)
{
    sendJson(call.res, json { { "boards", namesOf(call, boardKind) } });
}

void createKanbanBoard(Call &call)
{
    requireBoardWriter(call);
    const std::string wanted = jsonText(jsonObjectBody(call.req), "name");
    checkedName(wanted);
    // A taken name gets the first free variant "name (2)", "name (3)", ...
    std::string name = wanted;
    // Each variant passes checkedName again, so the suffix counts towards the limit: a taken name
    // of 118 bytes becomes 122 with " (2)" and ends in 400.
    for (int suffix = 2; statPath(fileOf(call, boardKind, name)).exists; ++suffix)
        name = wanted + " (" + std::to_string(suffix) + ")";
    create(call, fileOf(call, boardKind, name), dumpJson(defaultBoard()));
    sendJson(call.res, json { { "name", name } });
}

void kanbanBoard(Call &call)
{
    call.res.set_content(refserver::readFile(existing(call, boardKind, call.args.at(0))), jsonType);
}

void saveKanbanBoard(Call &call)
{
    requireBoardWriter(call);
    const fs::path file = existing(call, boardKind, call.args.at(0));
    jsonObjectBody(call.req); // must be a JSON object; stored as sent, member order included
    // Writing the parsed object back would lose the order, since nlohmann's default json sorts
    // members by key.
    writeFileAtomic(call.ctx.dirs.tmp, file, call.req.body);
    sendOk(call.res);
}

void renameKanbanBoard(Call &call)
{
    requireBoardWriter(call);
    const fs::path file = existing(call, boardKind, call.args.at(0));
    const std::string newName = jsonText(jsonObjectBody(call.req), "new_name");
    const fs::path target = fileOf(call, boardKind, newName);
    // Renaming a board to its own name succeeds without doing anything; the test below would
    // otherwise find the board itself and answer 409.
    if (target != file) {
        if (statPath(target).exists)
            throw HttpError(409, boardKind.exists);
        // fs::rename silently replaces an existing file on POSIX, so the check above is what keeps
        // another board from being overwritten.
        fs::rename(file, target);
    }
    sendJson(call.res, json { { "name", newName } });
}

void deleteKanbanBoard(Call &call)
{
    requireBoardWriter(call);
    fs::remove(existing(call, boardKind, call.args.at(0)));
    sendOk(call.res);
}

} // namespace refserver::endpoints
