/*
 * Keeps users, groups and login tokens in memory and mirrors them in three JSON files. load()
 * fills the containers at the start; after that, lookups read memory only, and each change updates
 * memory and then rewrites the whole file it concerns. The class takes no lock itself, so callers
 * must hold the shared lock to read and the exclusive one to change. Lookups return pointers into
 * the containers, which are good only while that lock is held.
 */
#include "store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace refserver {

using nlohmann::json;

namespace {

// Counts the new token too: addToken() makes room before it inserts.
constexpr std::size_t maxTokensPerUser = 50;

// Changes only A to Z and leaves other bytes alone, so "Ä" and "ä" remain different in name
// comparisons.
std::string lowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

json readJsonFile(const fs::path &path)
{
    // A missing file counts as empty, so a new state directory starts without users, groups or
    // tokens. A file that exists but does not parse is an error instead, so it is not taken for
    // empty and overwritten by the next save.
    if (!statPath(path).exists)
        return json::object();
    try {
        return json::parse(readFile(path));
    } catch (const json::exception &e) {
        throw std::runtime_error("cannot read " + path.string() + ": " + e.what());
    }
}

// Each run of other characters becomes one "-", and none is put at the start: "Mitt Lag & Co"
// gives "mitt-lag-co". A name without ASCII letters or digits gets the fixed fallback.
std::string slugOf(std::string_view name)
{
    std::string slug;
    for (char c : lowerAscii(name)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep)
            slug.push_back(c);
        else if (!slug.empty() && slug.back() != '-')
            slug.push_back('-');
        if (slug.size() >= 40)
            break;
    }
    // Runs after the cut at 40 characters, since the cut can leave a "-" at the end as well.
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? std::string("grupp") : slug;
}

} // namespace

bool isKnownRole(std::string_view role)
{
    return role == role::admin || role == role::readWrite || role == role::readOnly;
}

// Compares exactly, including case. The owner counts only if listed in members.
bool Group::hasMember(std::string_view user) const
{
    return std::find(members.begin(), members.end(), user) != members.end();
}

Store::Store(fs::path stateDir, fs::path tmpDir)
    : m_stateDir(std::move(stateDir))
    , m_tmpDir(std::move(tmpDir))
{ }

// Meant for one call on an empty store, as groups are appended without looking for an existing id.
// Fields read with at() are required and throw when missing; those read with value() have a
// default.
void Store::load()
{
    const json users = readJsonFile(m_stateDir / "users.json");
    for (const json &item : users.value("users", json::array())) {
        User user;
        user.name = item.at("username").get<std::string>();
        user.role = item.at("role").get<std::string>();
        user.password.saltHex = item.at("salt").get<std::string>();
        user.password.hashHex = item.at("hash").get<std::string>();
        user.password.iterations = item.at("iterations").get<int>();
        // The key is looked up before the assignment moves user, so user.name is still intact
        // here.
        m_users[user.name] = std::move(user);
    }
    const json groups = readJsonFile(m_stateDir / "groups.json");
    for (const json &item : groups.value("groups", json::array())) {
        Group group;
        group.id = item.at("id").get<std::string>();
        group.name = item.at("name").get<std::string>();
        group.description = item.value("description", "");
        group.owner = item.at("owner").get<std::string>();
        group.members = item.at("members").get<std::vector<std::string>>();
        m_groups.push_back(std::move(group));
    }
    const json tokens = readJsonFile(m_stateDir / "tokens.json");
    for (const json &item : tokens.value("tokens", json::array())) {
        // An entry without "created" gets 0, sorts as the oldest and is the first to go when the
        // user reaches the token limit.
        m_tokens[item.at("sha256").get<std::string>()]
            = TokenInfo { item.at("username").get<std::string>(), item.value("created", 0LL) };
    }
}

const User *Store::findUser(std::string_view name) const
{
    const auto it = m_users.find(name);
    return it == m_users.end() ? nullptr : &it->second;
}

const User *Store::findUserIgnoringCase(std::string_view name) const
{
    const std::string lower = lowerAscii(name);
    for (const auto &[key, user] : m_users) {
        if (lowerAscii(key) == lower)
            return &user;
    }
    return nullptr;
}

std::vector<const User *> Store::users() const
{
    std::vector<const User *> list;
    for (const auto &[name, user] : m_users)
        list.push_back(&user);
    return list;
}

std::size_t Store::adminCount() const
{
    return static_cast<std::size_t>(std::count_if(m_users.begin(), m_users.end(),
        [](const auto &entry) { return entry.second.role == role::admin; }));
}

void Store::putUser(User user)
{
    m_users[user.name] = std::move(user);
    saveUsers();
}

// The name is still read after the user is erased, so pass a separate string, not the name field
// of the stored user. The tokens go as well, or old sessions would work again for a later account
// of the same name.
void Store::removeUser(const std::string &name)
{
    m_users.erase(name);
    saveUsers();
    for (Group &group : m_groups) {
        std::erase(group.members, name);
        // A later account of the same name must not inherit the group.
        if (group.owner == name)
            group.owner.clear();
    }
    saveGroups();
    removeTokensOf(name);
}

const Group *Store::findGroup(std::string_view id) const
{
    const auto it = std::find_if(
        m_groups.begin(), m_groups.end(), [&](const Group &group) { return group.id == id; });
    return it == m_groups.end() ? nullptr : &*it;
}

std::vector<const Group *> Store::groups() const
{
    std::vector<const Group *> list;
    for (const Group &group : m_groups)
        list.push_back(&group);
    // Equal names are ordered by id, which keeps the order the same from call to call.
    std::sort(list.begin(), list.end(), [](const Group *a, const Group *b) {
        const std::string left = lowerAscii(a->name), right = lowerAscii(b->name);
        return left != right ? left < right : a->id < b->id;
    });
    return list;
}

// If "lag" is taken, tries "lag-2", then "lag-3". Nothing is reserved, so the caller must hold the
// exclusive lock until putGroup() has stored the group.
std::string Store::freeGroupId(std::string_view name) const
{
    const std::string base = slugOf(name);
    std::string id = base;
    for (int suffix = 2; findGroup(id); ++suffix)
        id = base + "-" + std::to_string(suffix);
    return id;
}

void Store::putGroup(Group group)
{
    const auto it = std::find_if(m_groups.begin(), m_groups.end(),
        [&](const Group &existing) { return existing.id == group.id; });
    if (it == m_groups.end())
        m_groups.push_back(std::move(group));
    else
        *it = std::move(group);
    saveGroups();
}

void Store::addToken(const std::string &token, const std::string &user)
{
    // Keep the newest sessions of a user; the oldest beyond the limit end.
    std::vector<std::pair<std::int64_t, std::string>> ofUser;
    for (const auto &[hash, info] : m_tokens) {
        if (info.user == user)
            ofUser.emplace_back(info.created, hash);
    }
    // Pairs sort by creation time first, then by hash, which puts the oldest in front.
    std::sort(ofUser.begin(), ofUser.end());
    // With 50 tokens only i = 0 passes (0 + 50 <= 50), so one goes and the new one makes 50 again;
    // with 49 none goes.
    for (std::size_t i = 0; i + maxTokensPerUser <= ofUser.size(); ++i)
        m_tokens.erase(ofUser[i].second);

    // Only the hash is kept, so the token itself cannot be read back from memory or from
    // tokens.json.
    m_tokens[sha256Hex(token)] = TokenInfo { user, nowSeconds() };
    saveTokens();
}

std::optional<std::string> Store::userForToken(std::string_view token) const
{
    const auto it = m_tokens.find(sha256Hex(token));
    if (it == m_tokens.end())
        return std::nullopt;
    return it->second.user;
}

void Store::removeToken(std::string_view token)
{
    // An unknown token changes nothing and skips the write.
    if (m_tokens.erase(sha256Hex(token)) > 0)
        saveTokens();
}

void Store::removeTokensOf(const std::string &user)
{
    std::erase_if(m_tokens, [&](const auto &entry) { return entry.second.user == user; });
    saveTokens();
}

void Store::saveUsers() const
{
    json list = json::array();
    for (const auto &[name, user] : m_users) {
        // The JSON library turns a list of pairs that start with a string into an object. The keys
        // must match those load() reads.
        list.push_back(
            { { "username", user.name }, { "role", user.role }, { "salt", user.password.saltHex },
                { "hash", user.password.hashHex }, { "iterations", user.password.iterations } });
    }
    // dump() throws on text that is not valid UTF-8; that happens before write() is called, so the
    // file on disk stays as it was.
    write("users.json", json { { "users", list } }.dump(2));
}

void Store::saveGroups() const
{
    json list = json::array();
    for (const Group &group : m_groups) {
        list.push_back(
            { { "id", group.id }, { "name", group.name }, { "description", group.description },
                { "owner", group.owner }, { "members", group.members } });
    }
    write("groups.json", json { { "groups", list } }.dump(2));
}

void Store::saveTokens() const
{
    json list = json::array();
    for (const auto &[hash, info] : m_tokens)
        list.push_back(
            { { "sha256", hash }, { "username", info.user }, { "created", info.created } });
    write("tokens.json", json { { "tokens", list } }.dump(2));
}

void Store::write(const std::string &fileName, const std::string &json) const
{
    // Mode 0600 leaves access to the server's own account, as these files hold password salts and
    // hashes and token hashes.
    writeFileAtomic(m_tmpDir, m_stateDir / fileName, json, std::nullopt, 0600);
}

} // namespace refserver
