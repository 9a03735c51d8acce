// Adding and removing keys: the index routines that keep an index file
// current as records change, and below them the insertion of an entry into
// a cached node (splitting it when full) and the removal of the current
// entry.
//
// Split: a full node keeps its upper half under its own number; the lower
// half moves to a new block with the header's next free block number, and
// the parent gets a separator for it (the largest key of the lower half).
// When the root splits, a new root is made above it.  Nodes are never
// merged; a node that loses its last entry drops out of the tree, and a
// branch left with only its rightmost child hands that child to its parent
// (the tree gets lower when that branch is the root); such blocks stay
// unused in the file until the next rebuild.
#include <cstring>

#include "core/error.h"
#include "dbf/dbf_internal.h"
#include "ndx/ndx_internal.h"

using namespace ndx;

namespace {

// Puts the entry (one group) into block b at its position, shifting the
// entries from there one group towards the end of the block.
void insert_here(const INDEX_FILE *f, INDEX_BLOCK *b, const uint8_t *entry) {
    int group = group_length(f);
    int count = key_count(b);
    int position = b->position;
    if (position < 0) position = 0;
    if (position > count) position = count;
    b->position = static_cast<int16_t>(position);
    uint8_t *at = entry_at(b, group, position);
    uint8_t *end = b->image + IZ_BLOCK;
    if (at + group < end) std::memmove(at + group, at, static_cast<size_t>(end - (at + group)));
    std::memcpy(at, entry, static_cast<size_t>(group));
    set_key_count(b, count + 1);
    b->changed = 1;
}

// The entry at the current position of the current block, the key copied in
// from the entry before it: the largest key of a block that loses its last
// key goes to the nearest ancestor that names this block by key.
void update_separator(int16_t ix) {
    INDEX_FILE *f = file(ix);
    INDEX_BLOCK *b = block(f->path_tail);
    int group = group_length(f);
    const uint8_t *source = entry_at(b, group, b->position - 1) + IZE_KEY;
    for (int16_t a = before(f->path_tail); a >= 0; a = before(a)) {
        INDEX_BLOCK *ancestor = block(a);
        if (ancestor->position < key_count(ancestor)) {
            std::memcpy(entry_at(ancestor, group, ancestor->position) + IZE_KEY, source,
                        static_cast<size_t>(key_length(f)));
            ancestor->changed = 1;
            return;
        }
    }
}

// The current block, a branch left with no key and only its rightmost
// child, gives way to that child: the parent's entry (or, for the root, the
// header) names the child instead, so that every node of the tree but an
// empty root holds a key, as every reader of the format expects.  The
// branch drops out of the cache unwritten; its block stays unused in the
// file until the next rebuild.
void pass_child_up(int16_t ix) {
    INDEX_FILE *f = file(ix);
    int16_t b = f->path_tail;
    uint32_t child = uzget32(block(b)->image + IZN_ENTRIES + IZE_CHILD);
    int16_t parent = before(b);
    if (parent >= 0) {
        INDEX_BLOCK *p = block(parent);
        uzput32(entry_at(p, group_length(f), p->position) + IZE_CHILD, child);
        p->changed = 1;
    } else {
        set_root(f, child);
    }
    char *&pool = dzblock_pool();
    hzunlink(pool, b);
    hzfree(pool, b);
    file(ix)->path_tail = parent;
}

}  // namespace

int16_t bzinsert(int16_t ix, const char *new_entry) {
    const uint8_t *entry = reinterpret_cast<const uint8_t *>(new_entry);
    if (file(ix)->path_tail < 0 || !begin_change(ix)) return -1;
    INDEX_FILE *f = file(ix);
    int16_t bb = f->path_tail;
    if (key_count(block(bb)) < keys_per_block(f)) {
        insert_here(f, block(bb), entry);
        return 0;
    }

    // A split adds one block, and a new root one more.
    if (!room_for_block(ix)) return -1;
    int16_t nn = bzget(ix);
    if (nn < 0) return -1;
    f = file(ix);
    INDEX_BLOCK *b = block(bb);
    INDEX_BLOCK *n = block(nn);
    n->block_number = b->block_number;
    n->position = b->position;
    std::memcpy(n->image, b->image, IZ_BLOCK);
    b->changed = n->changed = 1;

    int group = group_length(f);
    int count = key_count(b);
    int half = count / 2;
    bool branch = !is_leaf(b);
    // The upper half moves to the front of the old block.
    std::memmove(entry_at(b, group, 0), entry_at(b, group, half), static_cast<size_t>(ENTRY_AREA - half * group));
    std::memset(b->image + IZ_BLOCK - half * group, 0, static_cast<size_t>(half * group));
    set_key_count(b, count - half);
    b->position = static_cast<int16_t>(b->position - half);
    // The lower half stays in the new block.
    set_key_count(n, half);
    std::memset(entry_at(n, group, half), 0, static_cast<size_t>(ENTRY_AREA - half * group));
    n->block_number = take_block(f);

    uint8_t separator[IZ_BLOCK];
    std::memcpy(separator, entry_at(n, group, half - 1), static_cast<size_t>(group));
    uzput32(separator + IZE_CHILD, static_cast<uint32_t>(n->block_number));
    uzput32(separator + IZE_RECORD, 0);

    // In a branch the separator's key leaves the lower block: its entry
    // stays only as the lower block's rightmost child.
    if (branch) set_key_count(n, half - 1);
    if (n->position < half) {
        insert_here(f, n, entry);
        bzup(ix);
    } else {
        bzup(ix);
        insert_here(file(ix), block(bb), entry);
    }

    if (bzup(ix) >= 0) return bzinsert(ix, reinterpret_cast<const char *>(separator));

    // The root split: a new root with the separator and the old root as its
    // rightmost child heads the path.
    int16_t rr = bzget(ix);
    if (rr < 0) return -1;
    char *&pool = dzblock_pool();
    f = file(ix);
    hzunlink(pool, rr);
    f->path_tail = bb;
    hzlink(pool, bb, rr, 1);
    INDEX_BLOCK *r = block(rr);
    std::memset(r->image, 0, IZ_BLOCK);
    r->block_number = take_block(f);
    set_root(f, static_cast<uint32_t>(r->block_number));
    set_key_count(r, 1);
    std::memcpy(entry_at(r, group, 0), separator, static_cast<size_t>(group));
    uzput32(entry_at(r, group, 1) + IZE_CHILD, static_cast<uint32_t>(block(bb)->block_number));
    r->position = 0;
    r->changed = 1;
    block(bb)->changed = 1;
    bzup(ix);
    return 0;
}

int16_t bzdelete(int16_t ix) {
    if (file(ix)->path_tail < 0 || !begin_change(ix)) return -1;
    INDEX_FILE *f = file(ix);
    INDEX_BLOCK *b = block(f->path_tail);
    b->changed = 1;
    int group = group_length(f);
    int position = b->position;
    if (position >= 0 && position < keys_per_block(f)) {
        uint8_t *at = entry_at(b, group, position);
        uint8_t *end = b->image + IZ_BLOCK;
        std::memmove(at, at + group, static_cast<size_t>(end - (at + group)));
        std::memset(end - group, 0, static_cast<size_t>(group));
    }
    int count = key_count(b) - 1;
    if (count < 0) {
        set_key_count(b, 0);
        return 0;
    }
    set_key_count(b, count);
    return static_cast<int16_t>(count + (is_leaf(b) ? 0 : 1));
}

int16_t izadd(int16_t ix, const void *key, int32_t rec_num) {
    if (!izin_use(ix)) return -1;
    uint8_t entry[IZ_BLOCK] = {};
    INDEX_FILE *f = file(ix);
    full_key(f, key, entry + IZE_KEY);
    uzput32(entry + IZE_RECORD, static_cast<uint32_t>(rec_num));
    // The key as a terminated text, so that a short character key is sought
    // over its whole length and lands after every equal key.
    char sought[IZ_KEY_MAX + 9];
    std::memcpy(sought, entry + IZE_KEY, static_cast<size_t>(key_length(f)));
    sought[key_length(f)] = '\0';

    int16_t r = izgo(ix, sought, rec_num);
    if (r < 0) return -1;
    if (r == 0) return 2;
    f = file(ix);
    if ((r == 1 || r == 4) && unique(f)) return 1;
    if (r == 3 || r == 4) {
        if (!bzleaf(ix) && izbottom(ix) < 0) return -1;
        INDEX_BLOCK *b = block(file(ix)->path_tail);
        b->position = static_cast<int16_t>(key_count(b));
    }
    mark_changed(file(ix));
    return bzinsert(ix, reinterpret_cast<const char *>(entry)) < 0 ? -1 : 0;
}

int16_t izremove(int16_t ix, const void *key, int32_t rec_num) {
    if (!izin_use(ix)) return -1;
    INDEX_FILE *f = file(ix);
    uint8_t wanted[IZ_KEY_MAX + 9] = {};
    full_key(f, key, wanted);
    char sought[IZ_KEY_MAX + 9];
    std::memcpy(sought, wanted, static_cast<size_t>(key_length(f)));
    sought[key_length(f)] = '\0';

    int16_t r = izseek(ix, sought);
    if (r < 0) return -1;
    if (r == 2 || r == 3) return 1;
    for (;;) {
        const uint8_t *e = reinterpret_cast<const uint8_t *>(bzentry(ix));
        if (e == nullptr) return -1;
        if (static_cast<int32_t>(uzget32(e + IZE_RECORD)) == rec_num) break;
        int32_t moved = izskip(ix, 1);
        if (moved < 0) return -1;
        if (moved == 0) return 1;
        e = reinterpret_cast<const uint8_t *>(bzentry(ix));
        if (e == nullptr || izkey_compare(ix, e + IZE_KEY, wanted) != 0) return 1;
    }
    if (!begin_change(ix)) return -1;
    mark_changed(file(ix));
    for (;;) {
        f = file(ix);
        INDEX_BLOCK *b = block(f->path_tail);
        int last = key_count(b) - (is_leaf(b) ? 1 : 0);
        if (b->position == last && b->position > 0) update_separator(ix);
        int16_t left = bzdelete(ix);
        if (left > 0) {
            b = block(file(ix)->path_tail);
            if (!is_leaf(b) && key_count(b) == 0) pass_child_up(ix);
            return 0;
        }
        if (left < 0) return -1;
        int16_t parent = bzup(ix);
        if (parent == -2) {
            uzreport(ERR_OVERWRITTEN_MEMORY, "ITREMOVE", nullptr);
            return -1;
        }
        if (parent == -1) {
            // The root lost its last entry: it becomes an empty leaf.
            b = block(file(ix)->path_tail);
            set_key_count(b, 0);
            uzput32(b->image + IZN_ENTRIES + IZE_CHILD, 0);
            uzput32(b->image + IZN_ENTRIES + IZE_RECORD, 0);
            b->position = 0;
            b->changed = 1;
            return 0;
        }
    }
}
