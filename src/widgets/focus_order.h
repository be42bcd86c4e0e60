#pragma once

#include <initializer_list>

class QWidget;

// A list that is rebuilt after the widgets below it were made puts its rows at the end of the
// window's focus chain, so Tab would reach them after everything else. This moves the controls
// inside `content` (in their own order) right after `anchor` in the chain.
void followInTabOrder(QWidget *anchor, QWidget *content);

// A view that keeps Tab for itself (a web view moves through its page's links and never gives
// the focus back): Tab and Shift+Tab on it move the focus on in the window instead.
void passTabOn(QWidget *view);

// Where a screen puts the keyboard when it opens or when its content arrives: on the first of
// `candidates` that is shown and takes the focus. A control elsewhere on the screen that the user
// moved to keeps it; only a focus still on the screen itself or on an earlier candidate moves.
void settleFocus(QWidget *screen, std::initializer_list<QWidget *> candidates);
