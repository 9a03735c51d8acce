// dBASE IV memo files: reading a text (dBASE IV entries and dBASE III
// texts), writing one through the free chain, checking the chain against
// the texts of a field, and repairing the name in the header.
//
// Writing walks the free chain from the header with a chain cursor: the
// entry behind which the walk stands (current) and the entry examined
// (next).  The old entry of the field is linked back into the chain in block
// order as the walk passes its place, so it is examined for the new text
// like any free run; the new text takes the first run that is long enough,
// or the end of the chain, which extends the file.
//
// The walk itself writes nothing: it notes the entries it changes.  The
// writes then follow in an order that keeps the chain whole if any one of
// them fails: the run that takes the text leaves the chain, the text is
// written, the record names it, and only then does the old entry go back
// to the chain (new entries before the entries that point to them).  A
// failure on the way leaves at worst blocks that are neither used nor free,
// never a chain that points into a text or a record that names free blocks.
// Before the walk the chain is read once and checked, so that a damaged
// chain is reported with the file untouched.

#include <cstdio>
#include <cstring>
#include <vector>

#include "convert/convert.h"
#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/dbf_internal.h"
#include "memo/dbt.h"
#include "memo/memo.h"
#include "memo/memo_internal.h"
#include "platform/platform.h"

namespace {

// One entry of the chain as the walk holds it.
struct CHAIN_ENTRY {
    uint32_t next;     // first block of the next run
    uint32_t run;      // blocks in this run
    uint32_t changed;  // to be written back
    uint32_t block;    // the entry's own block
};

// The working record of one walk along the chain (zero-filled at its start).
struct CHAIN_CURSOR {
    CHAIN_ENTRY current;
    CHAIN_ENTRY next;
    int16_t block_size;
    int16_t handle;
    int16_t database;
    int16_t placed;    // the new text has been placed, or there is none
    int16_t returned;  // the old entry is back in the chain, or there is none
    // Bounds of the walk: the first block beyond the end of the file when
    // the walk began, and the steps taken.
    uint32_t end_block;
    uint32_t steps;
    // When set, the walk writes nothing: the entries it would write back
    // are noted here (the last value of each block wins).
    std::vector<CHAIN_ENTRY> *plan;
};

constexpr const char *kChainDamaged = "Free Chain is Damaged";
constexpr const char *kEntryDamaged = "Memo Entry is Damaged";
constexpr const char *kBeyondEnd = "Memo Entry is beyond the End of the File";

int64_t offset_of(const CHAIN_CURSOR &c, uint32_t block) { return static_cast<int64_t>(block) * c.block_size; }

const char *memo_name(const CHAIN_CURSOR &c) { return mzfile_name(c.database); }

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Starts a walk: zero-filled, with the file's bounds.  -1 after a report.
int16_t start_walk(CHAIN_CURSOR &c, int16_t database) {
    const DATABASE *db = dzdatabase(database);
    c = CHAIN_CURSOR{};
    c.block_size = db->memo_block_size;
    c.handle = db->memo_handle;
    c.database = database;
    int64_t end = mzend_block(c.handle, c.block_size);
    if (end < 0 || end > INT32_MAX) {
        mzreport_damaged(memo_name(c), end < 0 ? "Size of File Unknown" : "File is too Large");
        return -1;
    }
    c.end_block = static_cast<uint32_t>(end);
    return 0;
}

// Writes an entry's next-block and run-length fields at its own block: 0,
// or -1 after a report.
int16_t write_entry(CHAIN_CURSOR &c, const CHAIN_ENTRY &e) {
    uint8_t bytes[MZ_CHAIN_ENTRY];
    uzput32(bytes + MZC_NEXT, e.next);
    uzput32(bytes + MZC_RUN, e.run);
    if (!mzwrite_exact(c.handle, offset_of(c, e.block), bytes, MZ_CHAIN_ENTRY)) {
        uzreport(ERR_WRITING_FILE, "Memo File:", memo_name(c), nullptr);
        return -1;
    }
    return 0;
}

// Writes an entry back when it is changed (or notes it in the plan); the
// end of the chain is never written.  -1 after a report.
int16_t write_back(CHAIN_CURSOR &c, CHAIN_ENTRY &e) {
    if (!e.changed) return 0;
    e.changed = 0;
    if (e.run >= MZ_WRITE_LIMIT) return 0;
    if (c.plan == nullptr) return write_entry(c, e);
    for (CHAIN_ENTRY &p : *c.plan) {
        if (p.block == e.block) {
            p = e;
            return 0;
        }
    }
    c.plan->push_back(e);
    return 0;
}

// One step of the walk: 0 with the next entry examined, 1 when the walk is
// over (text placed and old entry returned), -1 after a report.  An entry
// read from the file must point forward, to a block inside the file, and
// its run must end before the run it points to; the end of the chain is the
// first block beyond the end of the file and nothing else.
int16_t advance(CHAIN_CURSOR &c) {
    if (write_back(c, c.current) < 0) return -1;
    if (c.placed && c.returned) return write_back(c, c.next) < 0 ? -1 : 1;
    bool first = c.steps == 0;
    if (!first && c.next.run == MZ_END_RUN) {
        mzreport_damaged(memo_name(c), kChainDamaged);
        return -1;
    }
    c.current = c.next;
    uint32_t target = c.current.next;
    if (++c.steps > c.end_block + 2 || (!first && (target <= c.current.block || target > c.end_block))) {
        mzreport_damaged(memo_name(c), kChainDamaged);
        return -1;
    }
    c.next = CHAIN_ENTRY{};
    c.next.block = target;
    uint8_t bytes[MZ_CHAIN_ENTRY];
    int32_t n = pl_read(c.handle, offset_of(c, target), bytes, MZ_CHAIN_ENTRY);
    if (n < 0) {
        uzreport(ERR_READING_FILE, "Reading Memo File:", memo_name(c), nullptr);
        return -1;
    }
    if (n < MZ_CHAIN_ENTRY) {
        if (target != c.end_block) {
            mzreport_damaged(memo_name(c), kChainDamaged);
            return -1;
        }
        c.next.run = MZ_END_RUN;
        return 0;
    }
    c.next.next = uzget32(bytes + MZC_NEXT);
    c.next.run = uzget32(bytes + MZC_RUN);
    // The header's own run is empty; every run ends before the next begins.
    bool sound = c.next.next > target && c.next.next <= c.end_block &&
                 (target == 0 ? c.next.run == 0
                              : static_cast<uint64_t>(target) + c.next.run <= c.next.next);
    if (!sound) {
        mzreport_damaged(memo_name(c), kChainDamaged);
        return -1;
    }
    return 0;
}

// The old entry's size in blocks (a dBASE III text counts as one block), or
// -1 after a report.  A dBASE III text at the end of a converted file may be
// shorter than an entry header ("hi" and its 0x1A); a dBASE IV entry never is.
int64_t old_entry_size(CHAIN_CURSOR &c, int32_t old) {
    uint8_t head[MZ_ENTRY_HEADER] = {};
    if (static_cast<uint32_t>(old) >= c.end_block) {
        mzreport_damaged(memo_name(c), kBeyondEnd);
        return -1;
    }
    int32_t n = pl_read(c.handle, offset_of(c, static_cast<uint32_t>(old)), head, MZ_ENTRY_HEADER);
    if (n < 0) {
        uzreport(ERR_READING_FILE, "Reading Memo File:", memo_name(c), nullptr);
        return -1;
    }
    bool entry = n >= 2 && uzget16(head + MZE_MARK) == MZ_ENTRY_MARK;
    if (!entry && n > 0) return 1;
    if (n < MZ_ENTRY_HEADER) {
        mzreport_damaged(memo_name(c), kEntryDamaged);
        return -1;
    }
    return ceil_div(uzget32(head + MZE_LENGTH), c.block_size);
}

// Walks the chain without changing it, checking every entry and that the
// old entry lies between two runs, and notes the entries as they are on
// disk: 0, or -1 after a report.
int16_t check_chain(int16_t database, int32_t old, int64_t old_size, std::vector<CHAIN_ENTRY> *on_disk) {
    CHAIN_CURSOR c;
    if (start_walk(c, database) < 0) return -1;
    bool found = old <= 0;
    int16_t r;
    while ((r = advance(c)) == 0) {
        if (c.next.run != MZ_END_RUN) on_disk->push_back(c.next);
        if (!found && c.next.next > static_cast<uint32_t>(old)) {
            found = true;
            uint64_t run_end = static_cast<uint64_t>(c.next.block) + c.next.run;
            if (static_cast<uint64_t>(old) < run_end ||
                static_cast<uint64_t>(old) + static_cast<uint64_t>(old_size) > c.next.next) {
                mzreport_damaged(mzfile_name(database), kEntryDamaged);
                return -1;
            }
        }
        if (c.next.run == MZ_END_RUN) break;
    }
    if (r < 0) return -1;
    if (!found) {
        mzreport_damaged(mzfile_name(database), kEntryDamaged);
        return -1;
    }
    return 0;
}

// A write of a text, worked out before anything is written: the block of
// the new entry (0 for none), and the chain as the walk leaves it.
struct Placement {
    int32_t block = 0;
    bool at_end = false;                 // the text extends the file
    std::vector<CHAIN_ENTRY> on_disk;    // the chain before the write
    std::vector<CHAIN_ENTRY> plan;       // entries the walk changed
    CHAIN_CURSOR cursor;                 // handle, block size, database
};

// Walks the chain as a placement does (the old entry linked back in block
// order as the walk passes its place, the new text in the first run with
// room, or at the end), writing nothing: the outcome is in p.  0, or -1
// after a report.
int16_t plan_placement(int16_t database, int32_t old, int16_t length, Placement &p) {
    CHAIN_CURSOR &c = p.cursor;
    if (start_walk(c, database) < 0) return -1;
    uint32_t need = 0;
    if (length == 0)
        c.placed = 1;
    else
        need = static_cast<uint32_t>(ceil_div(length + MZ_ENTRY_HEADER, c.block_size));
    int64_t old_size = 0;
    if (old <= 0) {
        c.returned = 1;
    } else {
        old_size = old_entry_size(c, old);
        if (old_size < 0) return -1;
    }
    if (check_chain(database, old, old_size, &p.on_disk) < 0) return -1;

    c.plan = &p.plan;
    int16_t r = advance(c);
    while (r == 0) {
        if (!c.returned && c.next.next > static_cast<uint32_t>(old)) {
            if (c.current.changed && write_back(c, c.current) < 0) return -1;
            c.current = c.next;
            c.next = CHAIN_ENTRY{c.current.next, static_cast<uint32_t>(old_size), 1, static_cast<uint32_t>(old)};
            c.current.next = static_cast<uint32_t>(old);
            c.current.changed = 1;
            c.returned = 1;
        }
        // The old entry is never the place of the new text: a text that a
        // record names is not overwritten, not even by its own new version,
        // since a write stopped half-way would lose it.
        if (!c.placed && c.next.run >= need && c.next.block != static_cast<uint32_t>(old)) {
            p.block = static_cast<int32_t>(c.next.block);
            p.at_end = c.next.run == MZ_END_RUN;
            if (c.next.run == need) {
                c.current.next = c.next.next;
                c.next = c.current;
                c.next.changed = 1;
                c.current.changed = 0;
            } else {
                c.next.run -= need;
                c.next.block += need;
                c.next.changed = 1;
                c.current.next = c.next.block;
                c.current.changed = 1;
            }
            c.placed = 1;
        }
        r = advance(c);
    }
    c.plan = nullptr;
    return r < 0 ? -1 : 0;
}

// Writes the new text, so that a failure at any write leaves a chain that
// holds together (at worst some blocks are neither used nor free):
//  - a free run that takes the text leaves the chain first (its rest, when
//    there is one, is written before the entry that points to it), then
//    the text is written into it;
//  - a text at the end of the file is written first, then the last entry
//    points behind it.
// 0, or -1 after a report.
int16_t write_text(Placement &p, const char *text, int16_t length) {
    if (p.block == 0) return 0;
    CHAIN_CURSOR &c = p.cursor;
    const uint32_t block = static_cast<uint32_t>(p.block);
    // The entry header and the text in one write, so that a refused write
    // leaves the old bytes as they were.  A text at the end of the file that
    // cannot be written whole is cut off again: the chain must end where
    // the file ends.
    std::vector<uint8_t> entry(static_cast<size_t>(length) + MZ_ENTRY_HEADER);
    uzput16(entry.data() + MZE_MARK, MZ_ENTRY_MARK);
    uzput16(entry.data() + MZE_TEXT_OFFSET, MZ_ENTRY_HEADER);
    uzput32(entry.data() + MZE_LENGTH, static_cast<uint32_t>(length) + MZ_ENTRY_HEADER);
    if (length > 0) std::memcpy(entry.data() + MZ_ENTRY_HEADER, text, static_cast<size_t>(length));
    const int64_t file_length = pl_length(c.handle);
    auto put_text = [&]() {
        if (mzwrite_exact(c.handle, offset_of(c, block), entry.data(), static_cast<int32_t>(entry.size())))
            return true;
        if (p.at_end && file_length >= 0) pl_set_length(c.handle, file_length);
        uzreport(ERR_WRITING_FILE, "Memo File:", memo_name(c), nullptr);
        return false;
    };
    // The entry on disk that points to block, and the run at block.
    const CHAIN_ENTRY *before = nullptr, *run = nullptr;
    for (const CHAIN_ENTRY &e : p.on_disk) {
        if (e.next == block) before = &e;
        if (e.block == block) run = &e;
    }
    const uint32_t need = static_cast<uint32_t>(ceil_div(length + MZ_ENTRY_HEADER, c.block_size));
    if (p.at_end) {
        // The last entry points to the end of the file, which has moved.
        if (!put_text()) return -1;
        if (before == nullptr) return 0;
        CHAIN_ENTRY last = *before;
        last.next = block + need;
        if (write_entry(c, last) == 0) return 0;
        if (file_length >= 0) pl_set_length(c.handle, file_length);
        return -1;
    }
    if (run != nullptr && before != nullptr) {
        CHAIN_ENTRY unlinked = *before;
        unlinked.next = run->next;
        if (run->run > need) {
            CHAIN_ENTRY rest{run->next, run->run - need, 0, block + need};
            if (write_entry(c, rest) < 0) return -1;
            unlinked.next = rest.block;
        }
        if (write_entry(c, unlinked) < 0) return -1;
    }
    return put_text() ? 0 : -1;
}

// Writes the chain as the walk left it, once the record names the new text:
// the entries that are new in the chain (the old entry, the rest of a run)
// before the entries that point to them.  0, or -1 after a report.
int16_t write_chain(Placement &p) {
    auto on_disk = [&](uint32_t block) {
        for (const CHAIN_ENTRY &e : p.on_disk)
            if (e.block == block) return true;
        return false;
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const CHAIN_ENTRY &e : p.plan) {
            if (on_disk(e.block) == (pass == 0)) continue;
            if (write_entry(p.cursor, e) < 0) return -1;
        }
    }
    return 0;
}

// Reads the entry or text at block into str: mzread's steps after the
// positioning.
int16_t read_entry(int16_t database, int32_t block, char *str, int16_t str_len) {
    const DATABASE *db = dzdatabase(database);
    int16_t handle = db->memo_handle;
    int32_t block_size = db->memo_block_size > 0 ? db->memo_block_size : MZ_BLOCK;
    char name[MZ_NAME_BUFFER];
    std::strcpy(name, mzfile_name(database));

    int64_t length = pl_length(handle);
    int64_t offset = static_cast<int64_t>(block) * block_size;
    int32_t lock_length = str_len + MZ_ENTRY_HEADER;
    if (length < 0 || offset >= length || offset > MZ_LOCK_ALL - lock_length) {
        mzreport_damaged(name, kBeyondEnd);
        return -1;
    }
    if (dzlock_bytes(handle, static_cast<int32_t>(offset), lock_length) != 0) return -1;
    struct Unlock {
        int16_t handle;
        int32_t offset, length;
        ~Unlock() { uzunlock_bytes(handle, offset, length); }
    } unlock{handle, static_cast<int32_t>(offset), lock_length};

    uint8_t head[MZ_ENTRY_HEADER];
    int32_t n = pl_read(handle, offset, head, MZ_ENTRY_HEADER);
    if (n < 0) {
        uzreport(ERR_READING_FILE, name, nullptr);
        return -1;
    }
    if (n < MZ_ENTRY_HEADER || uzget16(head + MZE_MARK) != MZ_ENTRY_MARK) {
        // A dBASE III text: up to its 0x1A, at most str_len - 1 characters.
        n = pl_read(handle, offset, str, str_len);
        if (n < 0) {
            uzreport(ERR_READING_FILE, name, nullptr);
            return -1;
        }
        if (n == str_len) --n;
        const void *end = std::memchr(str, MT_END_OF_TEXT, static_cast<size_t>(n));
        if (end != nullptr) n = static_cast<int32_t>(static_cast<const char *>(end) - str);
        str[n] = '\0';
        return static_cast<int16_t>(n);
    }
    uint32_t entry_length = uzget32(head + MZE_LENGTH);
    uint16_t text_offset = uzget16(head + MZE_TEXT_OFFSET);
    if (entry_length > MZ_TEXT_MAX + static_cast<uint32_t>(text_offset)) {
        uzreport(ERR_MEMO_TOO_LONG, name, nullptr);
        return -1;
    }
    if (text_offset < MZ_ENTRY_HEADER || text_offset > entry_length ||
        offset + static_cast<int64_t>(entry_length) > length) {
        mzreport_damaged(name, kEntryDamaged);
        return -1;
    }
    int32_t text_length = static_cast<int32_t>(entry_length - text_offset);
    int32_t want = text_length < str_len - 1 ? text_length : str_len - 1;
    n = want > 0 ? pl_read(handle, offset + text_offset, str, want) : 0;
    if (n < 0) {
        uzreport(ERR_READING_FILE, name, nullptr);
        return -1;
    }
    str[n] = '\0';
    return static_cast<int16_t>(n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading and writing
// ---------------------------------------------------------------------------
int16_t mzread(int32_t field_ref, int32_t rec_num, char *str, int16_t str_len) {
    int16_t database = mzfield_database(field_ref);
    if (database < 0) return -1;
    int16_t r = mzposition(field_ref, rec_num);
    if (r < 0 || str_len < 0 || str == nullptr) return -1;
    if (r == 1) {
        if (str_len > 0) str[0] = '\0';
        return 0;
    }
    int32_t block = mzfield_block(field_ref);
    // No text, or no room even for the terminator.
    if (block <= 0 || str_len == 0) return 0;
    if (mzopen(database) < 0) return -1;
    return read_entry(database, block, str, str_len);
}

int16_t mzwrite(int32_t field_ref, int32_t rec_num, const char *str, int16_t str_len) {
    if (str_len < 0 || str == nullptr) str_len = 0;
    int16_t database = mzfield_database(field_ref);
    if (database < 0) return -1;
    if (mzposition(field_ref, rec_num) < 0) return -1;
    int16_t handle = mzopen(database);
    if (handle < 0) return -1;
    int32_t old = mzfield_block(field_ref);

    // The whole file stays locked until the chain is whole again, after the
    // record names the new text: the old entry goes back to the chain only
    // then, so a failure on the way never leaves a record naming free blocks.
    if (dzlock_bytes(handle, 0, MZ_LOCK_ALL) != 0) return -1;
    Placement p;
    int16_t result = 0;
    uint8_t header[MZ_HEADER_REWRITE] = {};
    if (pl_read(handle, 0, header, MZ_HEADER_REWRITE) < 0) {
        uzreport(ERR_READING_FILE, "Memo File:", mzfile_name(database), uzos_reason(), nullptr);
        result = -1;
    } else if (mzdbase3_form(database, header)) {
        uzreport(ERR_WRITING_FILE, "Memo File:", mzfile_name(database), kMemoFormIII, nullptr);
        result = -1;
    }
    if (result == 0) result = plan_placement(database, old, str_len, p);
    if (result == 0) result = write_text(p, str, str_len);
    // The text is on the disk before the record names it, and the record
    // before the old entry's blocks go back to the chain (sync modes normal
    // and full), so a power cut never leaves a record naming free blocks.
    if (result == 0) result = uzsync_order(handle, mzfile_name(database));
    if (result == 0) {
        mzput_block(field_ref, p.block, true);
        result = mzwrite_record(field_ref, rec_num) == 0 ? 0 : -1;
    }
    if (result == 0) result = uzsync_order(dzdatabase(database)->handle, dzdatabase(database)->name);
    if (result == 0) result = write_chain(p);
    if (result == 0) result = uzsync_done(handle, mzfile_name(database));
    if (uzunlock_bytes(handle, 0, MZ_LOCK_ALL) != 0 || result < 0) return -1;
    return str_len;
}

// ---------------------------------------------------------------------------
// Checking
// ---------------------------------------------------------------------------
MEMO_CHECK *mzcheck(int32_t field_ref) {
    int16_t database = mzfield_database(field_ref);
    if (database < 0) return nullptr;
    if (mzopen(database) < 0) return nullptr;
    MEMO_CHECK &s = g_memo.check;
    s = MEMO_CHECK{};
    char *buffer = static_cast<char *>(hzalloc(MZ_TEXT_MAX));
    if (buffer == nullptr) return nullptr;
    struct Release {
        char *block;
        ~Release() { hzrelease(block); }
    } release{buffer};

    CHAIN_CURSOR c;
    if (start_walk(c, database) < 0) return nullptr;
    int16_t r;
    while ((r = advance(c)) == 0) {
        if (c.next.run >= MZ_CHECK_LIMIT) break;
        s.free_entries++;
        s.free_blocks += static_cast<int32_t>(c.next.run);
        if (c.current.block + c.current.run == c.next.block && c.next.block != 0) s.adjacent_entries++;
    }
    if (r < 0) return nullptr;
    s.free_entries--;  // the header was counted

    int16_t before = dzselect(database);
    int32_t count = dzreccount();
    dzselect(before);
    int32_t block_size = c.block_size;
    for (int32_t rec = 1; rec <= count; ++rec) {
        before = dzselect(database);
        int16_t go = dzgo(rec);
        dzselect(before);
        if (go != 0) return nullptr;
        int32_t block = mzfield_block(field_ref);
        if (block <= 0) continue;
        const DATABASE *db = dzdatabase(database);
        uint8_t head[MZ_ENTRY_HEADER];
        int64_t offset = static_cast<int64_t>(block) * block_size;
        if (static_cast<uint32_t>(block) >= c.end_block) {
            mzreport_damaged(mzfile_name(database), kBeyondEnd);
            return nullptr;
        }
        if (pl_read(db->memo_handle, offset, head, MZ_ENTRY_HEADER) < 0) {
            uzreport(ERR_READING_FILE, "Memo File:", mzfile_name(database), nullptr);
            return nullptr;
        }
        int64_t entry_length;
        if (uzget16(head + MZE_MARK) == MZ_ENTRY_MARK) {
            entry_length = uzget32(head + MZE_LENGTH);
            if (offset + entry_length > static_cast<int64_t>(c.end_block) * block_size) {
                mzreport_damaged(mzfile_name(database), kEntryDamaged);
                return nullptr;
            }
        } else {
            // A dBASE III text and its 0x1A.
            int16_t n = mzread(field_ref, rec, buffer, MZ_TEXT_MAX);
            if (n < 0) return nullptr;
            entry_length = n + 1;
        }
        s.used_blocks += static_cast<int32_t>(ceil_div(entry_length, block_size));
    }
    int64_t end = mzend_block(dzdatabase(database)->memo_handle, block_size);
    if (end < 0) return nullptr;
    s.lost_blocks = static_cast<int32_t>(end - s.used_blocks - s.free_blocks - 1);
    return &s;
}

// ---------------------------------------------------------------------------
// Renaming
// ---------------------------------------------------------------------------
int16_t mzrenamed(const char *memo_file_name) {
    if (memo_file_name == nullptr) memo_file_name = "";
    char name[MZ_NAME_BUFFER];
    if (uzfile_name(name, MZ_NAME_BUFFER, memo_file_name, "DBT") < 0) {
        uzreport(ERR_OPENING_FILE, MZ_NAME_TOO_LONG, memo_file_name, nullptr);
        return -1;
    }
    int16_t handle = uzopen_file(name, UZ_OPEN);
    if (handle < 0) return -1;
    uint8_t header[MZ_HEADER_REWRITE];
    if (!mzread_exact(handle, 0, header, MZ_HEADER_REWRITE)) {
        pl_close(handle);
        uzreport(ERR_READING_FILE, "Memo File: ", memo_file_name, nullptr);
        return -1;
    }
    char bare[MZH_NAME_SIZE + 1];
    mzbare_name(bare, name);
    std::memcpy(header + MZH_NAME, bare, std::strlen(bare) + 1);
    bool written = mzwrite_exact(handle, 0, header, MZ_HEADER_REWRITE) && uzsync_done(handle, nullptr) == 0;
    pl_close(handle);
    if (!written) {
        uzreport(ERR_WRITING_FILE, "Memo File: ", memo_file_name, nullptr);
        return -1;
    }
    return 0;
}
