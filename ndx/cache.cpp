// The block cache shared by every open index file, and the moves inside one
// cached node: down to a child, up to the parent, along the entries, and the
// search for a key.
//
// Every cached block lies on one list of its index file: the path (root
// first, the current block last, each block's previous link naming its
// parent) or the saved list (blocks left while moving up, oldest first).
// When the pool is full, a block is taken from the saved lists of the open
// index files in turn, each time the one its index file left longest ago.
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "dbf/dbf_internal.h"
#include "ndx/ndx_internal.h"
#include "platform/platform.h"

using namespace ndx;

namespace {

struct CacheState {
    int16_t cursor = -1;  // the index file that gives up a block next
};
CacheState g_cache;

int64_t block_offset(int32_t n) { return static_cast<int64_t>(static_cast<uint32_t>(n)) * IZ_BLOCK; }

// Takes block b out of the saved list of index file ix.
void unlink_saved(INDEX_FILE *f, int16_t b) {
    if (f->oldest_saved == b) f->oldest_saved = after(b);
    if (f->newest_saved == b) f->newest_saved = before(b);
    hzunlink(dzblock_pool(), b);
    --f->saved_count;
    if (f->saved_count <= 0) {
        f->saved_count = 0;
        f->oldest_saved = f->newest_saved = -1;
    }
}

// Gives up the oldest saved block of index file v (written first when it
// was changed).  A changed block whose write fails stays in the cache,
// changed, so that the change is neither lost nor taken for written: the
// index file then gives up no more blocks until it is unlocked, and the
// pool grows instead.
void evict_oldest(int16_t v) {
    INDEX_FILE *f = file(v);
    int16_t b = f->oldest_saved;
    if (b < 0) {
        uzreport(ERR_OVERWRITTEN_MEMORY, "bzget", nullptr);
        return;
    }
    if (block(b)->changed && bzwrite(v, b) != 0) {
        g_cache.cursor = bznext_index(v);
        return;
    }
    f = file(v);
    int16_t next = after(b);
    hzfree(dzblock_pool(), b);
    f->oldest_saved = next;
    if (next < 0) f->newest_saved = -1;
    --f->saved_count;
    if (f->saved_count < f->quota) g_cache.cursor = bznext_index(v);
}

// True when index file v can give up a saved block.
bool can_give_block(int16_t v) { return file(v)->saved_count > 0 && !file(v)->write_failed; }

// Frees the blocks of one list, from b towards its older end, writing the
// changed ones first; -1 at the first failed write (the list then starts at
// the block that failed).
int16_t flush_list(int16_t ix, int16_t &head) {
    while (head >= 0) {
        int16_t b = head;
        if (block(b)->changed && bzwrite(ix, b) != 0) return -1;
        head = before(b);
        hzunlink(dzblock_pool(), b);
        hzfree(dzblock_pool(), b);
    }
    return 0;
}

// Reports a node that cannot belong to this index file, with what is wrong.
template <typename... Values>
int16_t damaged(int16_t ix, const char *format, Values... values) {
    report_damage_f(file(ix)->name, format, values...);
    return -2;
}

// What is wrong with a node just read as block number of index file f, or
// false when nothing is: its key count must lie within keys per block, and
// a branch's children (key count + 1 of them) must name blocks of the tree
// other than itself.
bool node_fault(const INDEX_FILE *f, const INDEX_BLOCK *b, char *why) {
    int count = key_count(b);
    unsigned long number = static_cast<unsigned long>(b->block_number);
    if (count < 0 || count > keys_per_block(f)) {
        std::snprintf(why, WHY_ROOM, "Block %lu: key count %d is not 0 to %d.", number, count, keys_per_block(f));
        return true;
    }
    if (is_leaf(b)) return false;
    const uint8_t *image = b->image;
    for (int i = 0; i <= count; ++i) {
        uint32_t child = uzget32(image + IZN_ENTRIES + i * group_length(f) + IZE_CHILD);
        if (child == static_cast<uint32_t>(b->block_number)) {
            std::snprintf(why, WHY_ROOM, "Block %lu: entry %d names the block itself as its child.", number, i);
            return true;
        }
        if (child < 1 || child >= next_free(f)) {
            std::snprintf(why, WHY_ROOM, "Block %lu: entry %d names child %lu, not 1 to %lu.", number, i,
                          static_cast<unsigned long>(child), static_cast<unsigned long>(next_free(f) - 1));
            return true;
        }
    }
    return false;
}

// Drops the path's last block again after a failed read.
void drop_tail(int16_t ix) {
    INDEX_FILE *f = file(ix);
    int16_t b = f->path_tail;
    f->path_tail = before(b);
    hzunlink(dzblock_pool(), b);
    hzfree(dzblock_pool(), b);
}

}  // namespace

int16_t bzeviction_cursor() { return g_cache.cursor; }

void ndx::forget_cursor(int16_t ix) {
    if (g_cache.cursor == ix) g_cache.cursor = -1;
}

int16_t bznext_index(int16_t ix) {
    int16_t previous = *hzprevious(dzindex_pool(), ix);
    if (previous >= 0) return previous;
    char *databases = dzdatabase_pool();
    int16_t db = file(ix)->database;
    // At most one round through the open databases.
    for (int guard = 0; guard <= hzcount(databases); ++guard) {
        db = *hzprevious(databases, db);
        if (db < 0) db = dzlast_database();
        if (db < 0) return ix;
        int16_t list = dzdatabase(db)->index_list;
        if (list >= 0) return list;
    }
    return ix;
}

int16_t bzget(int16_t ix) {
    char *&pool = dzblock_pool();
    if (hzfree_head(pool) >= hzcount(pool)) {
        if (g_cache.cursor < 0 || !izin_use(g_cache.cursor)) g_cache.cursor = ix;
        int16_t start = g_cache.cursor;
        int16_t v = start;
        for (int guard = 0; !can_give_block(v) && guard < hzcount(dzindex_pool()); ++guard) {
            v = bznext_index(v);
            if (v == start) break;
        }
        g_cache.cursor = v;
        // With no saved block anywhere the pool grows in hztake.
        if (can_give_block(v)) evict_oldest(v);
    }
    int16_t b = hztake(pool, file(ix)->path_tail);
    if (b < 0) return -1;
    file(ix)->path_tail = b;
    return b;
}

int16_t bzdown(int16_t ix, int16_t direction) {
    INDEX_FILE *f = file(ix);
    uint32_t wanted;
    if (f->path_tail < 0) {
        wanted = root(f);
    } else {
        const char *e = bzentry(ix);
        if (e == nullptr) return -1;
        int32_t child = static_cast<int32_t>(uzget32(reinterpret_cast<const uint8_t *>(e) + IZE_CHILD));
        if (child <= 0) {
            // A leaf has no children; a branch entry without one is damage.
            if (is_leaf(block(f->path_tail))) return -1;
            return damaged(ix, "Block %lu: entry %d names no child block.",
                           static_cast<unsigned long>(block(f->path_tail)->block_number),
                           static_cast<int>(block(f->path_tail)->position));
        }
        wanted = static_cast<uint32_t>(child);
        // A path deeper than the file has blocks, or than the cache can
        // hold, runs through a loop of child pointers.
        int depth = path_depth(f);
        if (depth >= MAX_DEPTH || static_cast<uint32_t>(depth) + 1 >= next_free(f))
            return damaged(ix, "The tree is deeper than its %lu blocks: its children form a loop.",
                           static_cast<unsigned long>(next_free(f)));
    }
    if (wanted < 1 || wanted >= next_free(f))
        return damaged(ix, "Block %lu is named in the tree, not 1 to %lu.",
                       static_cast<unsigned long>(wanted), static_cast<unsigned long>(next_free(f) - 1));

    int16_t b = -1;
    for (int16_t s = f->newest_saved; s >= 0; s = before(s)) {
        if (static_cast<uint32_t>(block(s)->block_number) == wanted) {
            b = s;
            break;
        }
    }
    if (b >= 0) {
        unlink_saved(f, b);
        hzlink(dzblock_pool(), f->path_tail, b, 0);
        f->path_tail = b;
    } else {
        b = bzget(ix);
        if (b < 0) return -3;
        f = file(ix);
        INDEX_BLOCK *blk = block(b);
        blk->block_number = static_cast<int32_t>(wanted);
        blk->changed = 0;
        int32_t got = pl_read(f->handle, block_offset(blk->block_number), blk->image, IZ_BLOCK);
        if (got != IZ_BLOCK) {
            drop_tail(ix);
            if (got >= 0) {
                char why[WHY_ROOM];
                std::snprintf(why, sizeof why, "The file ends before the end of block %lu: it is cut short.",
                              static_cast<unsigned long>(wanted));
                uzreport(ERR_READING_FILE, file(ix)->name, why, nullptr);
            } else {
                uzreport(ERR_READING_FILE, file(ix)->name, uzos_reason(), nullptr);
            }
            return -2;
        }
        char why[WHY_ROOM];
        if (node_fault(f, blk, why)) {
            drop_tail(ix);
            report_damage(file(ix)->name, why);
            return -2;
        }
    }
    INDEX_BLOCK *blk = block(b);
    int count = key_count(blk);
    if (direction < 0)
        blk->position = 0;
    else
        blk->position = static_cast<int16_t>(is_leaf(blk) && count > 0 ? count - 1 : count);
    return b;
}

int16_t bzup(int16_t ix) {
    INDEX_FILE *f = file(ix);
    int16_t b = f->path_tail;
    if (b < 0) return -2;
    int16_t parent = before(b);
    if (parent < 0) return -1;
    char *&pool = dzblock_pool();
    hzunlink(pool, b);
    f->path_tail = parent;
    hzlink(pool, f->newest_saved, b, 0);
    if (f->oldest_saved < 0) f->oldest_saved = b;
    f->newest_saved = b;
    ++f->saved_count;
    return parent;
}

// A block whose write fails stays changed: it is written again at the
// next unlock, flush or close, and until then the index file's change mark
// stays on the file.
int16_t bzwrite(int16_t ix, int16_t b) {
    INDEX_BLOCK *blk = block(b);
    if (pl_write(file(ix)->handle, block_offset(blk->block_number), blk->image, IZ_BLOCK) == IZ_BLOCK) {
        blk->changed = 0;
        return 0;
    }
    file(ix)->write_failed = 1;
    uzreport(ERR_WRITING_FILE, file(ix)->name, uzos_reason(), nullptr);
    return -1;
}

int16_t bzflush(int16_t ix) {
    INDEX_FILE *f = file(ix);
    int16_t head = f->path_tail;
    int16_t r = flush_list(ix, head);
    f = file(ix);
    f->path_tail = head;
    if (r != 0) return -1;
    head = f->newest_saved;
    r = flush_list(ix, head);
    f = file(ix);
    f->newest_saved = head;
    if (r != 0) return -1;
    f->path_tail = f->oldest_saved = f->newest_saved = -1;
    f->saved_count = 0;
    f->write_failed = 0;
    return 0;
}

char *bzentry(int16_t ix) {
    INDEX_FILE *f = file(ix);
    if (f->path_tail < 0) return nullptr;
    INDEX_BLOCK *blk = block(f->path_tail);
    if (blk->position < 0 || blk->position > key_count(blk)) return nullptr;
    return reinterpret_cast<char *>(entry_at(blk, group_length(f), blk->position));
}

int16_t bzleaf(int16_t ix) {
    INDEX_FILE *f = file(ix);
    if (f->path_tail < 0) return 0;
    return is_leaf(block(f->path_tail)) ? 1 : 0;
}

int32_t bzmove(int16_t ix, int32_t n) {
    INDEX_FILE *f = file(ix);
    if (f->path_tail < 0) return static_cast<int32_t>(-static_cast<int64_t>(n));
    INDEX_BLOCK *blk = block(f->path_tail);
    int32_t count = key_count(blk);
    int32_t position = blk->position;
    int32_t room;
    // From a position beyond the end (the place after the last key) the
    // room is negative: a long move towards the end comes back to the last
    // key of a leaf or the rightmost child of a branch.
    if (n > 0) {
        room = count - position;
        if (is_leaf(blk) && room > 0) --room;
        if (is_leaf(blk) && room < 0) room = (count > 0 ? count - 1 : 0) - position;
    } else {
        room = -position;
    }
    int64_t want = n < 0 ? -static_cast<int64_t>(n) : n;
    int64_t have = room < 0 ? -static_cast<int64_t>(room) : room;
    int32_t moved = have >= want ? n : room;
    blk->position = static_cast<int16_t>(position + moved);
    return moved;
}

int16_t izkey_compare(int16_t ix, const void *first, const void *second) {
    const INDEX_FILE *f = file(ix);
    if (numeric(f)) {
        double a = uzget_double(static_cast<const uint8_t *>(first));
        double b = uzget_double(static_cast<const uint8_t *>(second));
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    int r = std::memcmp(first, second, static_cast<size_t>(key_length(f)));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int16_t bzsearch(int16_t ix, const void *key) {
    if (file(ix)->path_tail < 0 && bzdown(ix, -1) < 0) return -1;
    INDEX_FILE *f = file(ix);
    INDEX_BLOCK *blk = block(f->path_tail);
    int group = group_length(f);
    int full = key_length(f);
    bool is_numeric = numeric(f);
    int length = full;
    if (!is_numeric) length = static_cast<int>(strnlen(static_cast<const char *>(key), static_cast<size_t>(full)));
    int count = key_count(blk);
    if (count <= 0) {
        blk->position = 0;
        return 3;
    }
    double wanted = is_numeric ? uzget_double(static_cast<const uint8_t *>(key)) : 0.0;
    // Compares stored key i with the search key over the compared length.
    auto compare = [&](int i) {
        const uint8_t *stored = entry_at(blk, group, i) + IZE_KEY;
        if (is_numeric) {
            double v = uzget_double(stored);
            return v < wanted ? -1 : (v > wanted ? 1 : 0);
        }
        return std::memcmp(stored, key, static_cast<size_t>(length));
    };
    int low = 0, high = count;  // the first key not less than the search key lies in low .. high
    while (low < high) {
        int middle = (low + high) / 2;
        if (compare(middle) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    blk->position = static_cast<int16_t>(low);
    if (low == count) return 3;
    if (compare(low) == 0) return length == full ? 0 : 1;
    return 2;
}
