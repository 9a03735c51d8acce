// The window module's state as the menu and data-entry modules of screen/
// reach it: internal plumbing, not part of the public screen interface.
#pragma once

#include <cstdint>

#include "screen/window.h"

char *&wzwindow_pool();
char *&wzitem_pool();
char *&wzfield_pool();
int16_t wzlist_head();
int16_t wztop_window();
int16_t wzcolumns();  // columns of the display
// Exit key 1, exit key 2, exit range low, exit range high that new windows
// get (27, 3, 0, 0 at start); writable.
int16_t *wzdefault_exits();
