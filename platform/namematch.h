// Pure helpers for DOS-like names: case-insensitive comparison and the
// wildcard match of the directory search.
#pragma once

#include <string_view>

// Equal ignoring ASCII case.
bool pl_same_name_nocase(std::string_view a, std::string_view b);
// Ordering ignoring ASCII case (ties broken by the bytes).
bool pl_less_nocase(std::string_view a, std::string_view b);
// '*' matches any run of characters, '?' one character, other characters
// match themselves ignoring case.  As in DOS, a pattern ending in ".*" also
// matches a name without an extension ("*.*" matches every name).
bool pl_wildcard_match(std::string_view pattern, std::string_view name);
