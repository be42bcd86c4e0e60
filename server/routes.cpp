#include "endpoints.h"
#include "router.h"

namespace refserver {

std::vector<Route> allRoutes()
{
    using namespace endpoints;
    // Used by every GET route. Other requests may run at the same time, so a handler listed with
    // it must not change the store.
    constexpr auto shared = LockKind::Shared;
    constexpr auto exclusive = LockKind::Exclusive;
    // For these routes run() does not look at the token column: createUser and changePassword are
    // listed with token, but have to call authenticate() themselves.
    constexpr auto own = LockKind::Own;
    constexpr auto token = AuthKind::Token;
    // Leaves out the token check before the handler; only login and the edit page use it.
    constexpr auto open = AuthKind::Public;

    // Literal routes come before the "{}" routes they could be mistaken for.
    return {
        { "POST", "api/auth/login", login, own, open },
        { "POST", "api/auth/logout", logout, exclusive, token },

        { "GET", "api/browse/**", browse, shared, token },
        { "GET", "api/file/**", readFile, shared, token },
        { "POST", "api/file/**", saveFile, exclusive, token },
        { "POST", "mkdir", makeDir, exclusive, token },
        { "POST", "new", newFile, exclusive, token },
        { "POST", "rename/**", renameItem, exclusive, token },
        { "POST", "move", moveItems, exclusive, token },
        { "POST", "delete/**", deleteItem, exclusive, token },
        { "POST", "upload/**", upload, exclusive, token },
        { "GET", "history/**", history, shared, token },
        { "POST", "restore/**", restore, exclusive, token },
        { "GET", "edit/**", editPage, shared, open },

        { "GET", "api/groups", groups, shared, token },
        { "POST", "api/groups/create", createGroup, exclusive, token },
        { "GET", "api/groups/{}/members", groupMembers, shared, token },
        { "POST", "api/groups/{}/invite", inviteMember, exclusive, token },
        { "POST", "api/groups/{}/remove", removeMember, exclusive, token },

        { "GET", "api/users", users, shared, token },
        { "POST", "users/create", createUser, own, token },
        { "POST", "users/delete", deleteUser, exclusive, token },
        { "POST", "users/update-role", updateRole, exclusive, token },
        { "POST", "users/change-password", changePassword, own, token },
        { "GET", "api/users/{}/groups", userGroups, shared, token },

        { "GET", "api/todo", todoLists, shared, token },
        { "POST", "api/todo/create", createTodoList, exclusive, token },
        { "GET", "api/todo/{}", todoContent, shared, token },
        { "POST", "api/todo/{}", saveTodoContent, exclusive, token },
        { "DELETE", "api/todo/{}", deleteTodoList, exclusive, token },

        { "GET", "api/kanban", kanbanBoards, shared, token },
        { "POST", "api/kanban/create", createKanbanBoard, exclusive, token },
        { "GET", "api/kanban/{}", kanbanBoard, shared, token },
        { "POST", "api/kanban/{}", saveKanbanBoard, exclusive, token },
        { "POST", "api/kanban/{}/rename", renameKanbanBoard, exclusive, token },
        { "DELETE", "api/kanban/{}", deleteKanbanBoard, exclusive, token },
    };
}

} // namespace refserver
