// The text screen: windows and the keyboard, pull-down menus and data-entry
// fields.  This chief header brings in all three routine families and their
// records WINDOW_INFO, MENU_ITEM and GET_INFO.
#pragma once

#include "screen/window.h"
#include "screen/menu.h"
#include "screen/field.h"
