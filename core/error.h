// Error reporting: one routine, uzreport, shows an error number, its message
// and extra lines in the full-screen error window and waits for a key.  The
// errors 900, 920 and 950 end the program with exit code 1.
#pragma once

#include <cstdint>

// uzreport(number, text, text, ..., nullptr): each text is one extra line.
// Returns the key that dismissed the window.
int16_t uzreport(int16_t number, ...);

// The number of the most recent report (0 after dzinit).
int16_t uzlast_error();
void uzset_last_error(int16_t number);

// The message of an error number, or null when it is not in the table.
const char *uzmessage(int16_t number);
