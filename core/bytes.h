// Copying and filling short runs of bytes (a field, a number text) in
// fixed-size moves.  The compilers turn a memcpy or memset of a variable
// length into a string instruction when the target is a static buffer,
// whose start-up costs more than the whole move of a few dozen bytes; the
// field routines make such moves several times per record.  Both work on
// memory only: neither reports, touches a file or takes a lock.
#pragma once

#include <cstddef>
#include <cstring>

// Copies the n bytes at src to dst, as memcpy does (the two must not
// overlap; n 0 copies nothing).  No terminator is added.
inline void uzcopy_short(char *dst, const char *src, size_t n) {
    if (n >= 16) {
        for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(dst + i, src + i, 16);
        std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else {
        for (size_t i = 0; i < n; ++i) dst[i] = src[i];
    }
}

// Sets the n bytes at dst to c, as memset does (n 0 sets nothing).  No
// terminator is added.
inline void uzfill_short(char *dst, char c, size_t n) {
    char run[16];
    std::memset(run, c, sizeof run);
    if (n >= 16) {
        for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(dst + i, run, 16);
        std::memcpy(dst + n - 16, run, 16);
    } else if (n >= 8) {
        std::memcpy(dst, run, 8);
        std::memcpy(dst + n - 8, run, 8);
    } else {
        for (size_t i = 0; i < n; ++i) dst[i] = c;
    }
}
