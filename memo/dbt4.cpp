// dBASE IV memo files: reading a text (dBASE IV entries and dBASE III
// texts), writing one through the free chain, checking the chain against
// the texts of a field, and repairing the name in the header.
//
// A write walks the free chain once, from the header to its end, checking
// every entry as it reads it, and notes what the placement needs: the
// entry behind which the old entry goes back (the old entry is linked into
// the chain in block order, and the entry it is linked behind is not
// examined for the new text), the first run with room for the new text and
// the entry before it, and the last entry, which points to the end of the
// chain.  The new text takes that run, or the end of the file.
//
// The walk writes nothing.  The writes then follow in an order that keeps
// the chain whole if any one of them fails or the program is killed
// between two of them: the run that takes the text leaves the chain (the
// rest of a longer run is written before the entry that points to it), a
// text at the end of the file is preceded by the last entry pointing
// behind it, then the text, the record that names it, and only then does
// the old entry go back to the chain (its own entry before the one that
// points to it).  So a stop on the way leaves at worst blocks that are
// neither used nor free, never a chain that points into a text or a record
// that names free blocks.  In particular the end of the chain may lie up
// to one longest entry beyond the end of the file (a killed write at the
// end of the file); no further, so that no damaged value can make a write
// grow the file without bound.
//
// A write frees only an old entry that is exactly one: its FF FF mark,
// text offset and length, inside the file and outside the free chain.  A
// record that names anything else (a dBASE III text left by an old
// conversion, a block inside another text) keeps those blocks out of the
// chain, so they are lost rather than given to the next text.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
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

// One entry of the chain: the header (block 0, run 0) or a free run.
struct CHAIN_ENTRY {
    uint32_t next;   // first block of the next run, or the end of the chain
    uint32_t run;    // blocks in this run
    uint32_t block;  // the entry's own block
};

constexpr const char *kChainDamaged = "Free Chain is Damaged";
constexpr const char *kEntryDamaged = "Memo Entry is Damaged";
constexpr const char *kBeyondEnd = "Memo Entry is beyond the End of the File";
constexpr const char *kInFreeChain = "Memo Entry lies in the Free Chain";

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Entries of up to this many bytes are read with their header in one read.
constexpr int32_t kOneRead = 8192;

// The open memo file as one routine works on it: handle, block size, the
// file's length (one length query per routine) and its name for reports.
struct MemoFile {
    int16_t database;
    int16_t handle;
    int32_t block_size;
    int64_t length;
    uint32_t end_block;  // the first block beyond the end of the file
    uint32_t slack;      // how far the end of the chain may lie beyond it
    char name[MZ_NAME_BUFFER];

    int64_t offset(uint32_t block) const { return static_cast<int64_t>(block) * block_size; }
};

// Fills f for an open memo file, with its length when known_length is not
// negative (this program's alone under the whole-file lock), else from the
// file: 0, or -1 after a report.
int16_t start_file(MemoFile &f, int16_t database, int64_t known_length = -1) {
    const DATABASE *db = dzdatabase(database);
    f.database = database;
    f.handle = db->memo_handle;
    f.block_size = db->memo_block_size > 0 ? db->memo_block_size : MZ_BLOCK;
    std::strcpy(f.name, mzfile_name(database));
    f.length = known_length >= 0 ? known_length : pl_length(f.handle);
    int64_t end = f.length < 0 ? -1 : ceil_div(f.length, f.block_size);
    if (end < 0 || end > INT32_MAX / 2) {
        mzreport_damaged(f.name, end < 0 ? "Size of File Unknown" : "File is too Large");
        return -1;
    }
    f.end_block = static_cast<uint32_t>(end);
    f.slack = mzend_slack(f.block_size);
    return 0;
}

// Writes an entry's next-block and run-length fields at its own block: 0,
// or -1 after a report.
int16_t write_entry(const MemoFile &f, const CHAIN_ENTRY &e) {
    uint8_t bytes[MZ_CHAIN_ENTRY];
    uzput32(bytes + MZC_NEXT, e.next);
    uzput32(bytes + MZC_RUN, e.run);
    if (!mzwrite_exact(f.handle, f.offset(e.block), bytes, MZ_CHAIN_ENTRY)) {
        uzreport(ERR_WRITING_FILE, "Memo File:", f.name, uzos_reason(), nullptr);
        return -1;
    }
    return 0;
}

// A walk along the chain, one entry at a time.  Every entry must point
// forward, either to a block inside the file that holds the next entry or
// to the end of the chain (at or up to f.slack blocks beyond the end of
// the file), and its run must end before the run it points to.
struct ChainWalk {
    const MemoFile *f;
    CHAIN_ENTRY entry;  // the entry the walk stands on
    uint32_t steps;
    uint8_t header[MZ_HEADER_REWRITE];  // the first bytes of the file

    bool at_end() const { return entry.next >= f->end_block; }
};

bool sound_entry(const MemoFile &f, const CHAIN_ENTRY &e) {
    if (e.next <= e.block || e.next > f.end_block + f.slack) return false;
    if (e.block == 0) return e.run == 0;  // the header's own run is empty
    return static_cast<uint64_t>(e.block) + e.run <= e.next;
}

// Reads the header (its chain entry not yet checked): 0, or -1 after a
// report.
int16_t walk_read_header(ChainWalk &w, const MemoFile &f) {
    w.f = &f;
    w.steps = 0;
    std::memset(w.header, 0, sizeof w.header);
    int32_t n = pl_read(f.handle, 0, w.header, MZ_HEADER_REWRITE);
    if (n < 0) {
        uzreport(ERR_READING_FILE, "Reading Memo File:", f.name, uzos_reason(), nullptr);
        return -1;
    }
    w.entry = CHAIN_ENTRY{uzget32(w.header + MZH_CHAIN_HEAD), uzget32(w.header + MZH_HEADER_RUN), 0};
    w.steps = n < MZ_CHAIN_ENTRY ? UINT32_MAX : 0;
    return 0;
}

// Stands on the header read, checked: 0, or -1 after a report.
int16_t walk_check_header(ChainWalk &w) {
    if (w.steps == UINT32_MAX || !sound_entry(*w.f, w.entry)) {
        mzreport_damaged(w.f->name, kChainDamaged);
        return -1;
    }
    return 0;
}

// Reads the header and stands on it: 0, or -1 after a report.
int16_t walk_start(ChainWalk &w, const MemoFile &f) {
    if (walk_read_header(w, f) < 0) return -1;
    if (walk_check_header(w) < 0) {
        mzreport_damaged(f.name, kChainDamaged);
        return -1;
    }
    return 0;
}

// Steps to the entry the current one points to (which must not be the end
// of the chain): 0, or -1 after a report.
int16_t walk_step(ChainWalk &w) {
    const MemoFile &f = *w.f;
    uint32_t target = w.entry.next;
    uint8_t bytes[MZ_CHAIN_ENTRY];
    if (++w.steps > f.end_block) {
        mzreport_damaged(f.name, kChainDamaged);
        return -1;
    }
    int32_t n = pl_read(f.handle, f.offset(target), bytes, MZ_CHAIN_ENTRY);
    if (n < 0) {
        uzreport(ERR_READING_FILE, "Reading Memo File:", f.name, uzos_reason(), nullptr);
        return -1;
    }
    w.entry = CHAIN_ENTRY{uzget32(bytes + MZC_NEXT), uzget32(bytes + MZC_RUN), target};
    if (n < MZ_CHAIN_ENTRY || !sound_entry(f, w.entry)) {
        mzreport_damaged(f.name, kChainDamaged);
        return -1;
    }
    return 0;
}

// The old entry of a write: its size in blocks when the write may free it
// (an exact dBASE IV entry inside the file), 0 when it may not, -1 after a
// report (beyond the end of the file, or a marked entry that is damaged).
int64_t old_entry_size(const MemoFile &f, int32_t old) {
    if (static_cast<uint32_t>(old) >= f.end_block) {
        mzreport_damaged(f.name, kBeyondEnd);
        return -1;
    }
    uint8_t head[MZ_ENTRY_HEADER] = {};
    int32_t n = pl_read(f.handle, f.offset(static_cast<uint32_t>(old)), head, MZ_ENTRY_HEADER);
    if (n < 0) {
        uzreport(ERR_READING_FILE, "Reading Memo File:", f.name, uzos_reason(), nullptr);
        return -1;
    }
    if (n < 2 || uzget16(head + MZE_MARK) != MZ_ENTRY_MARK) return 0;
    uint32_t length = uzget32(head + MZE_LENGTH);
    uint16_t text_offset = uzget16(head + MZE_TEXT_OFFSET);
    if (n < MZ_ENTRY_HEADER || text_offset < MZ_ENTRY_HEADER || length < text_offset ||
        f.offset(static_cast<uint32_t>(old)) + length > f.length) {
        mzreport_damaged(f.name, kEntryDamaged);
        return -1;
    }
    return ceil_div(length, f.block_size);
}

// A write of a text, worked out by one walk before anything is written.
struct Placement {
    uint32_t need = 0;        // blocks of the new entry (0: no text)
    uint32_t block = 0;       // where it goes (0: nowhere)
    bool at_end = false;      // it extends the file
    CHAIN_ENTRY run{};        // the run that takes it (unless at the end)
    CHAIN_ENTRY before_run{};  // the entry pointing to that run
    CHAIN_ENTRY last{};       // the entry pointing to the end of the chain
    int32_t old = 0;          // the old entry, when it goes back to the chain
    uint32_t old_size = 0;
    CHAIN_ENTRY before_old{};  // the entry it goes back behind
    uint32_t longest_run = 0;  // the longest free run of the chain
};

// One walk: checks the chain and the old entry's place in it, and finds
// the place of the new text.  0, or -1 after a report (nothing written).
int16_t plan_placement(const MemoFile &f, ChainWalk &w, int32_t old, int64_t old_size, Placement &p) {
    bool placed_old = old <= 0;
    bool have_run = false;
    CHAIN_ENTRY before{};
    for (;;) {
        const CHAIN_ENTRY &e = w.entry;
        bool behind_old = false;
        if (!placed_old && e.next > static_cast<uint32_t>(old)) {
            // e is the last entry before the old one: the old entry must lie
            // between e's run and the next run.
            placed_old = true;
            uint64_t old_end = static_cast<uint64_t>(old) + static_cast<uint64_t>(old_size);
            if (static_cast<uint64_t>(old) < static_cast<uint64_t>(e.block) + std::max<uint32_t>(e.run, 1) ||
                (e.next < f.end_block && old_end > e.next)) {
                mzreport_damaged(f.name, e.next < f.end_block && old_end > e.next ? kEntryDamaged : kInFreeChain);
                return -1;
            }
            if (old_size > 0) {
                behind_old = true;
                p.old = old;
                p.old_size = static_cast<uint32_t>(old_size);
                p.before_old = e;
            }
        }
        if (e.block != 0) p.longest_run = std::max(p.longest_run, e.run);
        if (p.need > 0 && !have_run && e.block != 0 && e.run >= p.need && !behind_old) {
            have_run = true;
            p.run = e;
            p.before_run = before;
        }
        if (w.at_end()) break;
        before = e;
        if (walk_step(w) < 0) return -1;
    }
    p.last = w.entry;
    if (p.need > 0) {
        p.at_end = !have_run;
        p.block = have_run ? p.run.block : f.end_block;
    }
    return 0;
}

// Writes the entry header and the text at block in one write, so that a
// refused write leaves the old bytes as they were: true, or false after a
// report.
bool write_text_entry(const MemoFile &f, uint32_t block, const char *text, int16_t length) {
    uint8_t head[MZ_ENTRY_HEADER];
    uzput16(head + MZE_MARK, MZ_ENTRY_MARK);
    uzput16(head + MZE_TEXT_OFFSET, MZ_ENTRY_HEADER);
    uzput32(head + MZE_LENGTH, static_cast<uint32_t>(length) + MZ_ENTRY_HEADER);
    const int32_t total = length + MZ_ENTRY_HEADER;
    bool written;
    auto *entry = static_cast<uint8_t *>(hzalloc_quiet(static_cast<uint16_t>(total)));
    if (entry != nullptr) {
        std::memcpy(entry, head, MZ_ENTRY_HEADER);
        if (length > 0) std::memcpy(entry + MZ_ENTRY_HEADER, text, static_cast<size_t>(length));
        written = mzwrite_exact(f.handle, f.offset(block), entry, total);
        hzrelease(entry);
    } else {
        written = mzwrite_exact(f.handle, f.offset(block), head, MZ_ENTRY_HEADER) &&
                  mzwrite_exact(f.handle, f.offset(block) + MZ_ENTRY_HEADER, text, length);
    }
    if (!written) uzreport(ERR_WRITING_FILE, "Memo File:", f.name, uzos_reason(), nullptr);
    return written;
}

// The writes before the record names the new text: the text's run leaves
// the chain, or the end of the chain moves behind the text; then the text.
// 0, or -1 after a report.
int16_t write_text(const MemoFile &f, Placement &p, const char *text, int16_t length) {
    if (p.need == 0) return 0;
    if (p.at_end) {
        // The end of the chain first: a stop before the text is whole then
        // leaves the blocks up to the new end lost, not a chain that ends
        // inside the file.
        CHAIN_ENTRY last = p.last;
        last.next = p.block + p.need;
        if (write_entry(f, last) < 0) return -1;
        if (write_text_entry(f, p.block, text, length)) {
            p.last = last;
            return 0;
        }
        // Give back what the refused write may have added.
        if (pl_set_length(f.handle, f.length) == 0) write_entry(f, p.last);
        return -1;
    }
    CHAIN_ENTRY unlinked = p.before_run;
    unlinked.next = p.run.next;
    if (p.run.run > p.need) {
        CHAIN_ENTRY rest{p.run.next, p.run.run - p.need, p.run.block + p.need};
        if (write_entry(f, rest) < 0) return -1;
        unlinked.next = rest.block;
    }
    if (write_entry(f, unlinked) < 0) return -1;
    // The entry the old one goes back behind may be the one just written.
    if (p.old > 0 && p.before_old.block == unlinked.block) p.before_old = unlinked;
    return write_text_entry(f, p.block, text, length) ? 0 : -1;
}

// Once the record names the new text: the old entry goes back to the
// chain, its own entry first.  0, or -1 after a report.
int16_t return_old(const MemoFile &f, const Placement &p) {
    if (p.old <= 0) return 0;
    CHAIN_ENTRY before = p.before_old;
    if (p.at_end && before.block == p.last.block) before = p.last;
    CHAIN_ENTRY old{before.next, p.old_size, static_cast<uint32_t>(p.old)};
    if (write_entry(f, old) < 0) return -1;
    before.next = old.block;
    return write_entry(f, before);
}

// Reads the entry or text at block into str: mzread's steps after the
// positioning.  The entry header and the text come in one read (a second
// one only for the last few characters of a text of more than kOneRead
// bytes that fills the buffer).
int16_t read_entry(int16_t database, int32_t block, char *str, int16_t str_len) {
    const DATABASE *db = dzdatabase(database);
    int16_t handle = db->memo_handle;
    int32_t block_size = db->memo_block_size > 0 ? db->memo_block_size : MZ_BLOCK;
    char name[MZ_NAME_BUFFER];
    std::strcpy(name, mzfile_name(database));

    int64_t offset = static_cast<int64_t>(block) * block_size;
    int32_t lock_length = str_len + MZ_ENTRY_HEADER;
    if (offset > MZ_LOCK_ALL - lock_length) {
        mzreport_damaged(name, kBeyondEnd);
        return -1;
    }
    // Under the memo lock kept for the database's whole-file lock the range
    // is locked already (and unlocking a part would give that part back).
    const bool held = db->memo_locked != 0;
    if (!held && dzlock_bytes(handle, static_cast<int32_t>(offset), lock_length) != 0) return -1;
    struct Unlock {
        int16_t handle;
        int32_t offset, length;
        bool held;
        ~Unlock() {
            if (!held) uzunlock_bytes(handle, offset, length);
        }
    } unlock{handle, static_cast<int32_t>(offset), lock_length, held};

    // The entry header and up to str_len - 1 characters of text come in one
    // read: into a buffer of the routine's own when they fit there, else
    // into str (its first str_len bytes; the last few characters of a text
    // that fills str then need a second read).
    uint8_t local[kOneRead];
    const bool own = str_len + MZ_ENTRY_HEADER <= kOneRead;
    uint8_t *bytes = own ? local : reinterpret_cast<uint8_t *>(str);
    const int32_t asked = own ? str_len + MZ_ENTRY_HEADER : str_len;
    int32_t n = pl_read(handle, offset, bytes, asked);
    if (n < 0) {
        uzreport(ERR_READING_FILE, name, uzos_reason(), nullptr);
        return -1;
    }
    if (n == 0) {
        mzreport_damaged(name, kBeyondEnd);
        return -1;
    }
    if (n < MZ_ENTRY_HEADER || uzget16(bytes + MZE_MARK) != MZ_ENTRY_MARK) {
        // A dBASE III text: up to its 0x1A, at most str_len - 1 characters.
        n = std::min<int32_t>(n, str_len);
        if (own) std::memcpy(str, bytes, static_cast<size_t>(n));
        if (n == str_len) --n;
        const void *end = std::memchr(str, MT_END_OF_TEXT, static_cast<size_t>(n));
        if (end != nullptr) n = static_cast<int32_t>(static_cast<const char *>(end) - str);
        str[n] = '\0';
        return static_cast<int16_t>(n);
    }
    uint32_t entry_length = uzget32(bytes + MZE_LENGTH);
    uint16_t text_offset = uzget16(bytes + MZE_TEXT_OFFSET);
    if (entry_length > MZ_TEXT_MAX + static_cast<uint32_t>(text_offset)) {
        uzreport(ERR_MEMO_TOO_LONG, name, nullptr);
        return -1;
    }
    if (text_offset < MZ_ENTRY_HEADER || text_offset > entry_length) {
        mzreport_damaged(name, kEntryDamaged);
        return -1;
    }
    int32_t text_length = static_cast<int32_t>(entry_length - text_offset);
    int32_t want = std::min(text_length, str_len - 1);
    // What the read brought of the text, moved to the start of str.
    int32_t have = std::max(0, std::min(n - static_cast<int32_t>(text_offset), want));
    if (have > 0) std::memmove(str, bytes + text_offset, static_cast<size_t>(have));
    if (have < want) {
        if (n < asked) {
            // The file ended inside the entry.
            mzreport_damaged(name, kEntryDamaged);
            return -1;
        }
        int32_t more = pl_read(handle, offset + text_offset + have, str + have, want - have);
        if (more < 0) {
            uzreport(ERR_READING_FILE, name, uzos_reason(), nullptr);
            return -1;
        }
        if (more < want - have) {
            mzreport_damaged(name, kEntryDamaged);
            return -1;
        }
        have = want;
    }
    str[have] = '\0';
    return static_cast<int16_t>(have);
}

// Blocks [first, end) that a text or a free run claims, for the check.
struct Claim {
    uint32_t first;
    uint32_t end;
    int32_t record;  // 0 for a free run
};

// The blocks claimed by more than one text or run: their number, with the
// record whose claim first overlaps another in *record (0 for a free run).
int64_t blocks_claimed_twice(std::vector<Claim> &claims, int32_t *record) {
    // A free run before a record's claim of the same block, so that the
    // record is the one named.
    std::sort(claims.begin(), claims.end(), [](const Claim &a, const Claim &b) {
        return a.first != b.first ? a.first < b.first : a.record < b.record;
    });
    int64_t twice = 0;
    uint32_t covered = 0, counted = 0;
    *record = -1;
    for (const Claim &c : claims) {
        uint32_t overlap_end = std::min(c.end, covered);
        uint32_t from = std::max(c.first, counted);
        if (overlap_end > from) {
            twice += overlap_end - from;
            counted = overlap_end;
            if (*record < 0) *record = c.record;
        }
        covered = std::max(covered, c.end);
    }
    return twice;
}

// mzcheck once its work buffer is had: the statistics, or null.
MEMO_CHECK *check(int32_t field_ref, int16_t database, char *buffer) {
    MEMO_CHECK &s = g_memo.check;
    MemoFile f;
    if (start_file(f, database) < 0) return nullptr;
    std::vector<Claim> claims;
    ChainWalk w;
    if (walk_start(w, f) < 0) return nullptr;
    CHAIN_ENTRY before = w.entry;
    while (!w.at_end()) {
        if (walk_step(w) < 0) return nullptr;
        const CHAIN_ENTRY &e = w.entry;
        s.free_entries++;
        s.free_blocks += static_cast<int32_t>(e.run);
        if (before.block + before.run == e.block) s.adjacent_entries++;
        if (e.run > 0) claims.push_back(Claim{e.block, e.block + e.run, 0});
        before = e;
    }

    int16_t selected = dzselect(database);
    int32_t count = dzreccount();
    dzselect(selected);
    for (int32_t rec = 1; rec <= count; ++rec) {
        selected = dzselect(database);
        int16_t go = dzgo(rec);
        dzselect(selected);
        if (go != 0) return nullptr;
        int32_t block = mzfield_block(field_ref);
        if (block <= 0) continue;
        if (static_cast<uint32_t>(block) >= f.end_block) {
            mzreport_damaged(f.name, kBeyondEnd);
            return nullptr;
        }
        uint8_t head[MZ_ENTRY_HEADER] = {};
        int64_t offset = f.offset(static_cast<uint32_t>(block));
        if (pl_read(f.handle, offset, head, MZ_ENTRY_HEADER) < 0) {
            uzreport(ERR_READING_FILE, "Memo File:", f.name, uzos_reason(), nullptr);
            return nullptr;
        }
        int64_t entry_length;
        if (uzget16(head + MZE_MARK) == MZ_ENTRY_MARK) {
            entry_length = uzget32(head + MZE_LENGTH);
            if (offset + entry_length > static_cast<int64_t>(f.end_block) * f.block_size) {
                mzreport_damaged(f.name, kEntryDamaged);
                return nullptr;
            }
        } else {
            // A dBASE III text and its 0x1A.
            int16_t n = mzread(field_ref, rec, buffer, MZ_TEXT_MAX);
            if (n < 0) return nullptr;
            entry_length = n + 1;
        }
        int64_t blocks = ceil_div(entry_length, f.block_size);
        s.used_blocks += static_cast<int32_t>(blocks);
        claims.push_back(Claim{static_cast<uint32_t>(block), static_cast<uint32_t>(block + blocks), rec});
    }
    int32_t record = 0;
    int64_t twice = blocks_claimed_twice(claims, &record);
    if (twice > 0) {
        // Two records naming one entry, or a record naming blocks of another
        // text or of the free chain: the next write on one of them would
        // destroy the other's text.
        char what[96];
        if (record > 0)
            std::snprintf(what, sizeof what, "%lld Blocks are Claimed Twice (Record %ld)",
                          static_cast<long long>(twice), static_cast<long>(record));
        else
            std::snprintf(what, sizeof what, "%lld Blocks are Claimed Twice", static_cast<long long>(twice));
        mzreport_damaged(f.name, what);
        return nullptr;
    }
    s.lost_blocks = static_cast<int32_t>(f.end_block - s.used_blocks - s.free_blocks - 1);
    return &s;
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
    if (mzbehind_before_read(database, static_cast<uint32_t>(block)) != 0) return -1;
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
    // record names the new text.
    if (mzlock_whole(database, handle) != 0) return -1;
    // Under the database's whole-file lock a text for the end of the file
    // may wait with its record.
    const int16_t behind = mzbehind_write(field_ref, rec_num, database, old, str, str_len);
    if (behind != 0) return mzunlock_whole(database, handle) != 0 || behind < 0 ? -1 : str_len;
    // Otherwise what waits reaches the file first: the walk reads the file.
    int64_t known_length = -1;
    if (MEMO_BEHIND *b = mzbehind_of(database, false); b != nullptr) {
        if (mzbehind_flush(b) != 0) {
            mzunlock_whole(database, handle);
            return -1;
        }
        if (b->known) known_length = b->length;
        b->known = false;
    }
    MemoFile f;
    ChainWalk w;
    Placement p;
    int16_t result = start_file(f, database, known_length);
    if (result == 0) result = walk_read_header(w, f);
    if (result == 0 && mzdbase3_form(database, w.header)) {
        uzreport(ERR_WRITING_FILE, "Memo File:", f.name, kMemoFormIII, nullptr);
        result = -1;
    }
    if (result == 0) result = walk_check_header(w);
    int64_t old_size = 0;
    if (result == 0 && old > 0 && (old_size = old_entry_size(f, old)) < 0) result = -1;
    if (result == 0) {
        if (str_len > 0) p.need = static_cast<uint32_t>(ceil_div(str_len + MZ_ENTRY_HEADER, f.block_size));
        result = plan_placement(f, w, old, old_size, p);
    }
    if (result == 0) result = write_text(f, p, str, str_len);
    // The text is on the disk before the record names it, and the record
    // before the old entry's blocks go back to the chain (sync modes normal
    // and full), so a power cut never leaves a record naming free blocks.
    if (result == 0) result = uzsync_order(handle, f.name);
    if (result == 0) {
        // A field that names a text was read from record rec_num: its new
        // number takes the form that a torn write of the record leaves
        // naming one of the two texts.
        if (old > 0)
            mzput_block_torn_safe(field_ref, rec_num, static_cast<int32_t>(p.block));
        else
            mzput_block(field_ref, static_cast<int32_t>(p.block), true);
        result = mzwrite_record(field_ref, rec_num) == 0 ? 0 : -1;
    }
    if (result == 0) result = uzsync_order(dzdatabase(database)->handle, dzdatabase(database)->name);
    // Under the whole-file lock the record may wait in the database's
    // buffer: it reaches the file before the old entry goes back.
    if (result == 0 && p.old > 0 && dzdatabase(database)->lock_state == DZ_LOCK_FILE &&
        dzdatabase(database)->pending_count > 0)
        result = dzflush(dzdatabase(database));
    if (result == 0) result = return_old(f, p);
    // A chain left as the walk found it is known from now on, so that the
    // next texts for the end of the file may wait.
    if (result == 0 && p.old == 0 && (p.need == 0 || p.at_end) && dzdatabase(database)->memo_locked)
        mzbehind_learn(database, p.at_end ? f.offset(p.block) + str_len + MZ_ENTRY_HEADER : f.length, p.last.block,
                       p.last.run, p.longest_run);
    // Sync mode full: the text is on the disk when the call returns, or,
    // under the database's whole-file lock, when that lock goes.
    if (result == 0 && dzdatabase(database)->lock_state != DZ_LOCK_FILE) result = uzsync_done(handle, f.name);
    if (mzunlock_whole(database, handle) != 0 || result < 0) return -1;
    return str_len;
}

// ---------------------------------------------------------------------------
// Checking
// ---------------------------------------------------------------------------
MEMO_CHECK *mzcheck(int32_t field_ref) {
    int16_t database = mzfield_database(field_ref);
    if (database < 0) return nullptr;
    if (mzopen(database) < 0 || mzbehind_settle(database) != 0) return nullptr;
    g_memo.check = MEMO_CHECK{};
    char *buffer = static_cast<char *>(hzalloc(MZ_TEXT_MAX));
    if (buffer == nullptr) return nullptr;
    MEMO_CHECK *result;
    try {
        result = check(field_ref, database, buffer);
    } catch (const std::bad_alloc &) {
        uzreport(ERR_READING_FILE, "Memo File:", mzfile_name(database), kNoRoomForTheWalk, nullptr);
        result = nullptr;
    }
    hzrelease(buffer);
    return result;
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
    // Texts waiting under a whole-file lock reach the file before its header
    // is read and written by another handle.
    if (mzbehind_settle(-1) != 0) return -1;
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
        uzreport(ERR_WRITING_FILE, "Memo File: ", memo_file_name, uzos_reason(), nullptr);
        return -1;
    }
    return 0;
}
