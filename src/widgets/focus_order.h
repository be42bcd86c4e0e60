#pragma once

class QWidget;

// A list that is rebuilt after the widgets below it were made puts its rows at the end of the
// window's focus chain, so Tab would reach them after everything else. This moves the controls
// inside `content` (in their own order) right after `anchor` in the chain.
void followInTabOrder(QWidget *anchor, QWidget *content);

// A view that keeps Tab for itself (a web view moves through its page's links and never gives
// the focus back): Tab and Shift+Tab on it move the focus on in the window instead.
void passTabOn(QWidget *view);
