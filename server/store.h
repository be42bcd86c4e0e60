#pragma once

// The server's own state beside the document tree: accounts (with password hashes), groups and
// session tokens. Held in memory, every change written at once to a JSON file in the state folder
// (atomically). Tokens are kept only as SHA-256 hashes, so the files hold no usable session.
// Not thread-safe by itself: the server's request lock guards it.

#include "crypto.h"
#include "fs_util.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refserver {

namespace role {
inline const std::string admin = "admin";
inline const std::string readWrite = "read-write";
inline const std::string readOnly = "read-only";
} // namespace role

bool isKnownRole(std::string_view role);

struct User
{
    std::string name;
    std::string role;
    PasswordHash password;
};

struct Group
{
    std::string id; // also its folder name under Groups/; URL-safe
    std::string name;
    std::string description;
    std::string owner;
    std::vector<std::string> members; // the owner included
    bool hasMember(std::string_view user) const;
};

class Store
{
public:
    Store(fs::path stateDir, fs::path tmpDir);
    void load(); // throws std::runtime_error on unreadable state

    // Accounts
    bool hasUsers() const { return !m_users.empty(); }
    const User *findUser(std::string_view name) const;
    const User *findUserIgnoringCase(std::string_view name) const;
    std::vector<const User *> users() const; // by name
    std::size_t adminCount() const;
    void putUser(User user); // adds or replaces
    void removeUser(const std::string &name); // also its tokens and memberships

    // Groups
    const Group *findGroup(std::string_view id) const;
    std::vector<const Group *> groups() const; // by name, then id
    std::string freeGroupId(std::string_view name) const; // a slug not used yet
    void putGroup(Group group); // adds or replaces

    // Sessions
    void addToken(const std::string &token, const std::string &user);
    std::optional<std::string> userForToken(std::string_view token) const;
    void removeToken(std::string_view token);
    void removeTokensOf(const std::string &user);

private:
    void saveUsers() const;
    void saveGroups() const;
    void saveTokens() const;
    void write(const std::string &fileName, const std::string &json) const;

    struct TokenInfo
    {
        std::string user;
        std::int64_t created = 0;
    };

    fs::path m_stateDir;
    fs::path m_tmpDir;
    std::map<std::string, User, std::less<>> m_users;
    std::vector<Group> m_groups;
    std::map<std::string, TokenInfo, std::less<>> m_tokens; // key: SHA-256 of the token
};

} // namespace refserver
