// Moving the current position of an index file: to its first or last key,
// to the first key not less than a search key, to the entry of a key and
// record number, and by a number of keys.  Every routine takes the index
// lock first (waiting) and keeps it.
//
// A positioned index has a leaf as its current block; the end of the index
// (after the last key) is a current block positioned at or above its key
// count.
#include <cstring>

#include "core/error.h"
#include "ndx/ndx_internal.h"

using namespace ndx;

namespace {

// Up to the root (the path stays; only its lower blocks are saved).
void up_to_root(int16_t ix) {
    while (bzup(ix) >= 0) {
    }
}

// Down to a leaf in the given direction; false after a read failure.
bool down_to_leaf(int16_t ix, int16_t direction) {
    for (;;) {
        if (file(ix)->path_tail >= 0 && bzleaf(ix)) return true;
        int16_t r = bzdown(ix, direction);
        if (r < -1) return false;
        if (r == -1) return true;
    }
}

INDEX_BLOCK *current(int16_t ix) { return block(file(ix)->path_tail); }

int16_t end_position(int16_t ix, bool top) {
    if (izlock(ix, 1) != 0) return -1;
    if (file(ix)->path_tail >= 0) {
        up_to_root(ix);
        bzmove(ix, top ? -9999 : 9999);
    }
    if (!down_to_leaf(ix, top ? -1 : 1)) return -1;
    INDEX_BLOCK *b = current(ix);
    int count = key_count(b);
    if (count <= 0 || !is_leaf(b)) return 3;
    if (!top) b->position = static_cast<int16_t>(count - 1);
    return 0;
}

}  // namespace

int16_t iztop(int16_t ix) { return end_position(ix, true); }

int16_t izbottom(int16_t ix) { return end_position(ix, false); }

int16_t izseek(int16_t ix, const void *key) {
    if (izlock(ix, 1) != 0) return -1;
    up_to_root(ix);
    for (;;) {
        int16_t r = bzsearch(ix, key);
        if (r < 0) return -1;
        if (bzleaf(ix)) {
            if (r == 3) {
                INDEX_BLOCK *b = current(ix);
                b->position = static_cast<int16_t>(key_count(b) + 1);
            }
            return r;
        }
        if (bzdown(ix, -1) < 0) return -1;
    }
}

int16_t izgo(int16_t ix, const void *key, int32_t rec_num) {
    int16_t r = izseek(ix, key);
    if (r < 0) return -1;
    if (r == 2 || r == 3) return r;
    size_t length = static_cast<size_t>(key_length(file(ix)));
    if (r == 1) length = strnlen(static_cast<const char *>(key), length);
    for (;;) {
        const uint8_t *e = reinterpret_cast<const uint8_t *>(bzentry(ix));
        if (e == nullptr) return -1;
        if (static_cast<int32_t>(uzget32(e + IZE_RECORD)) == rec_num) return 0;
        int32_t moved = izskip(ix, 1);
        if (moved < 0) return -1;
        if (moved == 0) return 4;
        e = reinterpret_cast<const uint8_t *>(bzentry(ix));
        if (e == nullptr) return -1;
        if (std::memcmp(e + IZE_KEY, key, length) != 0) return 1;
    }
}

int32_t izskip(int16_t ix, int32_t n) {
    if (izlock(ix, 1) != 0) return -1;
    const int32_t failed = static_cast<int32_t>(-static_cast<int64_t>(n));
    const int32_t d = n < 0 ? -1 : 1;
    int16_t start;
    INDEX_FILE *f = file(ix);
    if (f->path_tail < 0) {
        start = iztop(ix);
    } else {
        INDEX_BLOCK *b = current(ix);
        if (b->position >= key_count(b))
            start = izbottom(ix);
        else if (is_leaf(b))
            start = 0;
        else
            start = iztop(ix);
    }
    if (start < 0) return failed;
    if (start == 3) return 0;

    int64_t left = n;
    for (;;) {
        if (!down_to_leaf(ix, static_cast<int16_t>(-d))) return failed;
        left -= bzmove(ix, static_cast<int32_t>(left));
        if (left == 0) return n;
        for (;;) {
            int16_t parent = bzup(ix);
            if (parent == -2) {
                uzreport(ERR_OVERWRITTEN_MEMORY, "izskip", nullptr);
                return failed;
            }
            if (parent == -1) {
                if (d > 0) ++current(ix)->position;
                return static_cast<int32_t>(n - left);
            }
            if (bzmove(ix, d) == d) break;
        }
        left -= d;
    }
}
