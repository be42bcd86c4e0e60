#pragma once

// Puts AppState's session, remembered names, theme and language back to their start values, so
// each test begins as a fresh process would.

#include "session/app_state.h"
#include "utils/translations.h"

namespace testsupport {

inline void resetSession()
{
    AppState::serverUrl.clear();
    AppState::username.clear();
    AppState::token.clear();
    AppState::role.clear();
    AppState::api.reset();
    AppState::lastKanbanBoard.reset();
    AppState::lastTodoList.reset();
    AppState::themeModeNotifier->setValue(ThemeMode::Dark);
    AppState::setLanguage(QStringLiteral("sv"));
}

} // namespace testsupport
