#pragma once

// Request handlers, one unit per family. Each reads its Call, throws HttpError for refusals and
// writes its answer into call.res.

#include "context.h"

namespace refserver::endpoints {

// auth_api.cpp
void login(Call &call);
void logout(Call &call);

// files_api.cpp
void browse(Call &call);
void readFile(Call &call);
void saveFile(Call &call);
void makeDir(Call &call);
void newFile(Call &call);
void renameItem(Call &call);
void moveItems(Call &call);
void deleteItem(Call &call);
void upload(Call &call);

// history_api.cpp
void history(Call &call);
void restore(Call &call);

// edit_page.cpp
void editPage(Call &call);

// groups_api.cpp
void groups(Call &call);
void createGroup(Call &call);
void groupMembers(Call &call);
void inviteMember(Call &call);
void removeMember(Call &call);

// users_api.cpp
void users(Call &call);
void createUser(Call &call);
void deleteUser(Call &call);
void updateRole(Call &call);
void changePassword(Call &call);
void userGroups(Call &call);

// lists_api.cpp (todo lists and kanban boards)
void todoLists(Call &call);
void createTodoList(Call &call);
void todoContent(Call &call);
void saveTodoContent(Call &call);
void deleteTodoList(Call &call);
void kanbanBoards(Call &call);
void createKanbanBoard(Call &call);
void kanbanBoard(Call &call);
void saveKanbanBoard(Call &call);
void renameKanbanBoard(Call &call);
void deleteKanbanBoard(Call &call);

} // namespace refserver::endpoints
