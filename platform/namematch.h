// Pure helpers for DOS-like names: case-insensitive comparison and the
// wildcard match of the directory search.  ASCII letters only are folded;
// none of these reports, touches a file or takes a lock.
#pragma once

#include <string_view>

// True when the names a and b are equal ignoring ASCII case.
bool pl_same_name_nocase(std::string_view a, std::string_view b);
// True when name a sorts before name b ignoring ASCII case: the first
// differing folded character decides, then the shorter name, then the
// bytes as they are.
bool pl_less_nocase(std::string_view a, std::string_view b);
// True when name matches pattern: '*' matches any run of characters, '?'
// one character, other characters match themselves ignoring case.  As in
// DOS, a run of '?' that ends the pattern or stands before a '.' may also
// match fewer characters ("????????.DBF" matches "ORDERS.DBF"), and a
// pattern ending in ".*" also matches a name without an extension ("*.*"
// matches every name).
bool pl_wildcard_match(std::string_view pattern, std::string_view name);
