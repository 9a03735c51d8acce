// Building an index file from its database, rebuilding the index files of
// a database, and checking an index file against its records.
//
// A build reads the database file in one sequential pass, in blocks of
// about 64 KB, evaluates every record's key and collects the keys of up to
// a run's worth of records in the sort memory (64 MB at most: 1,290,000
// records of a 20-character key, 2,097,000 of a numeric or date key).  A
// run is sorted by a radix sort of each key's first eight bytes (a number
// made sortable for numeric and date keys), records of equal prefix sorted
// further on the next bytes; the sort is stable and the records come in
// order, so equal keys stay in record-number order.  A database that fits
// one run goes from the sort memory straight into the tree; otherwise each
// sorted run is written to a temporary file in the current directory and
// the runs are merged, up to 600 at a time, each through a read buffer of
// its own (4 MB for them all), equal keys again by record number.  When
// there are more runs than one merge takes, passes merge groups of
// consecutive runs into runs that many times longer, in a second temporary
// file, until one merge takes them all; so any number of records builds in
// memory of at most about 70 MB, with temporary files of twice the
// entries' size at most.  The order of the keys is the order of the index
// routines, so the tree is the same whatever the run sizes and passes.
//
// The sorted keys are written bottom-up into a fresh tree: leaves and
// branches are filled completely except the last of each level, and every
// block is written once, in ascending block order, 64 blocks per write.
// The index file is cut only after the runs are sorted and merged down to
// the last merge, so that a build stopped before (a caller's progress
// routine asking it to stop) leaves the index file as it was.
//
// Temporary files are named "DT", the process number in six hexadecimal
// digits, ".T" and two digits, and hold their open mark (a shared lock on
// UZ_OPEN_MARK) while they live: a build removes the files of that form
// whose process no longer runs and whose mark nobody holds, the leftovers
// of killed builds, and leaves those of running builds alone.
//
// Sort entry (in the temporary files): key (key length bytes), then the
// record number (4 bytes, little-endian).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "convert/convert.h"
#include "core/error.h"
#include "core/sort.h"
#include "dbf/dbf_internal.h"
#include "expr/expr.h"
#include "ndx/ndx_internal.h"
#include "platform/platform.h"

using namespace ndx;

namespace {

constexpr int RUNS_MAX = 600;
// The read buffers of the runs of one merge share this budget, each at
// most one pool allocation.
constexpr int64_t SHARE_BUDGET = 4 * 1024 * 1024;
// The sort memory of one run: its keys' sort items, the sort's scratch and
// (for character keys longer than a prefix) the keys themselves.
constexpr int64_t SORT_BUDGET = 64 * 1024 * 1024;
// The buffer runs and merge passes write through.
constexpr int64_t OUT_BUFFER = 1024 * 1024;
// Bytes of database records read at once; the largest pool block.
constexpr int32_t MEMORY_LIMIT = 65504;
// The progress routine hears of the build every this many records.
constexpr int64_t TELL_EVERY = 1 << 16;
constexpr int32_t CHECK_RECORDS_MAX = 524032;
// Tree levels a build can need: keys per block is at least 4, and a
// database holds fewer than 2^32 records.
constexpr int LEVELS_MAX = 20;
// Consecutive tree blocks collected before one write.
constexpr int OUT_BLOCKS = 64;

// One run of the merge: its share of the sort memory and what is left of
// it in the temporary file.
struct Run {
    char *share;
    int32_t current;    // next entry of the share
    int32_t count;      // entries in the share
    int64_t next;       // next unread byte of the run in the temporary file
    int64_t end;        // end of the run in the temporary file
    bool file_done;     // nothing of the run is left in the file
};

struct BuildState {
    Run *runs = nullptr;     // the run table, during izreindex
    int32_t run_entries = 0; // limits set by a test (0: the build's own)
    int fan_in = 0;
    IZ_PROGRESS progress = nullptr;  // the caller's progress routine
    void *progress_data = nullptr;
    bool fresh_file = false; // the index file is a new one (izindex): a
                             // stop may come at any point of the build
};
BuildState g_build;

// A double's bits as an unsigned number in the order of the doubles
// (negative ones reversed below the positive ones), and back.
uint64_t sortable(uint64_t bits) { return (bits >> 63) != 0 ? ~bits : bits | (1ull << 63); }
uint64_t unsortable(uint64_t u) { return (u >> 63) != 0 ? u & ~(1ull << 63) : ~u; }
constexpr uint64_t NEGATIVE_ZERO = 1ull << 63;

// Up to eight key bytes from p, the first most significant, zeros after n.
uint64_t prefix_of(const uint8_t *p, int n) {
    if (n >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return __builtin_bswap64(v);
    }
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | (i < n ? p[i] : 0u);
    return v;
}

void report_text(int16_t error, const char *a, const char *b) { uzreport(error, a, b, nullptr); }

// Writes exactly count bytes; false on a short write.
bool write_exact(int16_t handle, int64_t offset, const void *data, int32_t count) {
    return pl_write(handle, offset, data, count) == count;
}

// ---------------------------------------------------------------------------
// Temporary files
// ---------------------------------------------------------------------------
constexpr char kTempPattern[] = "DT??????.T??";

struct TempFile {
    int handle = -1;
    char name[16] = "";
    void remove() {
        if (handle < 0) return;
        pl_close(handle);
        handle = -1;
        pl_delete(name);
    }
};

// The process number as the names carry it.
unsigned long name_pid(int32_t pid) { return static_cast<unsigned long>(pid) & 0xFFFFFFul; }

// Removes the temporary files that builds of programs no longer running
// left behind: a name of the builds' form whose process does not run (or
// is this one, so a dead program that had its number) and whose open mark
// nobody holds.  A running build holds the mark from the moment after its
// file is made, and its process runs meanwhile.
void remove_leftovers() {
    const unsigned long own = name_pid(pl_pid());
    char name[13];
    // The search lists the folder once, at its first call.
    for (int r = pl_find_first(kTempPattern, name); r == 0; r = pl_find_next(name)) {
        unsigned long pid = 0;
        int n = 0;
        char extra = 0;
        if (std::strlen(name) != 12 || std::sscanf(name, "DT%6lx.T%2d%c", &pid, &n, &extra) != 2) continue;
        if (pid != own && pl_process_alive(static_cast<int32_t>(pid))) continue;
        int h = pl_open(name, PL_OPEN_SHARED);
        if (h < 0) continue;
        if (pl_lock(h, UZ_OPEN_MARK, 1, PL_LOCK_NOWAIT) == 0) pl_delete(name);
        pl_close(h);
    }
}

// Makes a new temporary file of this build, holding its open mark; false
// after a report.
bool create_temp(TempFile &t) {
    for (int n = 0; n < 100; ++n) {
        std::snprintf(t.name, sizeof t.name, "DT%06lX.T%02d", name_pid(pl_pid()), n);
        int h = pl_open(t.name, PL_CREATE_NEW);
        if (h < 0) {
            if (pl_exists(t.name)) continue;
            break;
        }
        if (pl_lock_shared(h, UZ_OPEN_MARK, 1, false) != 0) {
            pl_close(h);
            pl_delete(t.name);
            break;
        }
        t.handle = h;
        return true;
    }
    uzreport(ERR_CREATING_FILE, t.name, "Temporary Working File", uzos_reason(), nullptr);
    return false;
}

// The output of a merge pass: entries collected in a buffer and written in
// order from a file position on.
struct RunWriter {
    int handle;
    const char *name;
    char *buffer;
    int32_t capacity;   // entries the buffer holds
    int entry_size;
    int64_t at;         // where the next write goes
    int32_t filled = 0;

    bool flush() {
        if (filled == 0) return true;
        int32_t bytes = filled * entry_size;
        if (!write_exact(static_cast<int16_t>(handle), at, buffer, bytes)) {
            uzreport(ERR_WRITING_FILE, name, "Temporary Working File", uzos_reason(), nullptr);
            return false;
        }
        at += bytes;
        filled = 0;
        return true;
    }
    bool take(const uint8_t *entry) {
        std::memcpy(buffer + static_cast<int64_t>(filled) * entry_size, entry, static_cast<size_t>(entry_size));
        return ++filled < capacity || flush();
    }
    bool add(const uint8_t *key, uint32_t record) {
        char *e = buffer + static_cast<int64_t>(filled) * entry_size;
        std::memcpy(e, key, static_cast<size_t>(entry_size - 4));
        uzput32(reinterpret_cast<uint8_t *>(e + entry_size - 4), record);
        return ++filled < capacity || flush();
    }
};

// ---------------------------------------------------------------------------
// The tree, written bottom-up
// ---------------------------------------------------------------------------
struct TreeWriter {
    int16_t ix;
    int16_t handle;
    int key_length;
    int group;
    int per_block;
    bool unique_keys;
    uint32_t next_block = 1;
    uint32_t root = 0;
    int32_t written = 0;
    bool failed = false;

    struct Level {
        uint8_t image[IZ_BLOCK];
        int count;
    };
    Level levels[LEVELS_MAX + 1] = {};
    int top = 0;
    uint8_t previous[IZ_KEY_MAX] = {};
    bool has_previous = false;
    uint8_t out[OUT_BLOCKS * IZ_BLOCK] = {};
    int out_count = 0;
    uint32_t out_first = 1;

    uint8_t *entry(uint8_t *image, int i) const { return image + IZN_ENTRIES + i * group; }

    bool flush() {
        if (out_count == 0 || failed) return !failed;
        if (!write_exact(handle, static_cast<int64_t>(out_first) * IZ_BLOCK, out, out_count * IZ_BLOCK)) {
            uzreport(ERR_WRITING_FILE, file(ix)->name, uzos_reason(), nullptr);
            failed = true;
            return false;
        }
        out_first += static_cast<uint32_t>(out_count);
        out_count = 0;
        return true;
    }

    // Writes a node image (key count set) as the next block; its number.
    // Block numbers are 32 bits: that is where the format ends.
    uint32_t put_block(const uint8_t *image) {
        if (next_block >= UINT32_MAX - LEVELS_MAX && !failed) {
            uzreport(ERR_BUILDING_INDEX, file(ix)->name, "Too Many Records to Index.", nullptr);
            failed = true;
        }
        // After a failed write the build is given up: the buffer is full and
        // nothing more is kept (the block numbers still count on).
        if (out_count == OUT_BLOCKS && !flush()) return next_block++;
        std::memcpy(out + out_count * IZ_BLOCK, image, IZ_BLOCK);
        ++out_count;
        return next_block++;
    }

    void push(int level, const uint8_t *given) {
        if (level > LEVELS_MAX) {
            failed = true;
            return;
        }
        uint8_t e[IZ_BLOCK];
        std::memcpy(e, given, static_cast<size_t>(group));
        if (level > top) {
            top = level;
            std::memset(levels[level].image, 0, IZ_BLOCK);
            levels[level].count = -1;
        }
        Level &lv = levels[level];
        ++lv.count;
        if (lv.count < per_block) {
            std::memcpy(entry(lv.image, lv.count), e, static_cast<size_t>(group));
            return;
        }
        std::memcpy(entry(lv.image, per_block) + IZE_CHILD, e + IZE_CHILD, 4);
        uzput16(lv.image + IZN_KEY_COUNT, static_cast<uint16_t>(per_block));
        uint32_t b = put_block(lv.image);
        std::memset(lv.image, 0, IZ_BLOCK);
        lv.count = -1;
        uzput32(e + IZE_CHILD, b);
        uzput32(e + IZE_RECORD, 0);
        push(level + 1, e);
    }

    // Takes the next key of the merge; false when the build must stop.
    bool add(const uint8_t *key, uint32_t record) {
        if (unique_keys && has_previous && std::memcmp(key, previous, static_cast<size_t>(key_length)) == 0) {
            if (dzunique_check() != 0) {
                uzreport(ERR_KEY_NOT_UNIQUE, file(ix)->name, nullptr);
                failed = true;
                return false;
            }
            return true;
        }
        std::memcpy(previous, key, static_cast<size_t>(key_length));
        has_previous = true;
        Level &leaf = levels[0];
        uint8_t *e = entry(leaf.image, leaf.count);
        uzput32(e + IZE_CHILD, 0);
        uzput32(e + IZE_RECORD, record);
        std::memcpy(e + IZE_KEY, key, static_cast<size_t>(key_length));
        ++leaf.count;
        ++written;
        if (leaf.count == per_block) {
            uzput16(leaf.image + IZN_KEY_COUNT, static_cast<uint16_t>(per_block));
            uint32_t b = put_block(leaf.image);
            uint8_t up[IZ_BLOCK] = {};
            std::memcpy(up, e, static_cast<size_t>(group));
            uzput32(up + IZE_CHILD, b);
            uzput32(up + IZE_RECORD, 0);
            std::memset(leaf.image, 0, IZ_BLOCK);
            leaf.count = 0;
            push(1, up);
        }
        return !failed;
    }

    bool take(const uint8_t *entry) { return add(entry, uzget32(entry + key_length)); }

    // Writes the partly filled blocks of every level and finds the root.
    bool finish() {
        Level &leaf = levels[0];
        if (leaf.count > 0 || top == 0) {
            uzput16(leaf.image + IZN_KEY_COUNT, static_cast<uint16_t>(leaf.count));
            uint32_t b = put_block(leaf.image);
            uint8_t up[IZ_BLOCK] = {};
            uzput32(up + IZE_CHILD, b);
            push(1, up);
        }
        for (int level = 1; level <= top && !failed; ++level) {
            Level &lv = levels[level];
            if (lv.count >= 1) {
                uzput16(lv.image + IZN_KEY_COUNT, static_cast<uint16_t>(lv.count));
                uint32_t b = put_block(lv.image);
                if (level == top) {
                    root = b;
                } else {
                    uint8_t up[IZ_BLOCK] = {};
                    std::memcpy(up, entry(lv.image, lv.count), static_cast<size_t>(group));
                    uzput32(up + IZE_CHILD, b);
                    uzput32(up + IZE_RECORD, 0);
                    push(level + 1, up);
                }
            } else if (lv.count == 0) {
                if (level == top)
                    root = uzget32(entry(lv.image, 0) + IZE_CHILD);
                else
                    push(level + 1, entry(lv.image, 0));
            }
        }
        if (root == 0) root = next_block - 1;
        return flush() && !failed;
    }
};

static_assert(sizeof(TreeWriter) <= MEMORY_LIMIT, "the tree writer comes from one pool allocation");

// ---------------------------------------------------------------------------
// One build
// ---------------------------------------------------------------------------
struct Build {
    Build(int16_t index, int16_t database) : ix(index), db_ref(database) {}
    Build(const Build &) = delete;
    Build &operator=(const Build &) = delete;

    int16_t ix;
    int16_t db_ref;
    int key_length = 0;
    int entry_size = 0;
    bool is_numeric = false;
    bool long_keys = false;     // character keys longer than a prefix: kept whole
    // The sort memory: the items of a run, the sort's scratch, the keys.
    void *memory = nullptr;
    UZ_PREFIX_ITEM *items = nullptr;
    UZ_PREFIX_ITEM *scratch = nullptr;
    uint8_t *keys = nullptr;
    int64_t per_run = 0;        // records of a run
    int32_t run_first = 1;      // record number of the run's first record
    // The buffer runs and passes are written through.
    char *out = nullptr;
    int32_t out_entries = 0;
    TempFile temps[2];
    int input = 0;              // the temporary file that holds the runs
    int64_t run_count = 0;
    int64_t run_length = 0;     // entries of each run in the input file
    // The read buffers of the runs of a merge from the temporary files.
    char *shares[RUNS_MAX] = {};
    int share_count = 0;
    int32_t share_entries = 0;
    // The file and the buffer size refill reads with.
    int merge_handle = -1;
    int32_t merge_share = 0;
    // Progress: records read, keys written into the tree, and whether the
    // caller's routine asked the build to stop (and it did).
    int64_t total = 0;
    int64_t read_count = 0;
    int64_t written_count = 0;
    bool stopped = false;

    ~Build() {
        hzrelease(memory);
        hzrelease(out);
        for (int i = 0; i < share_count; ++i) hzrelease(shares[i]);
        temps[0].remove();
        temps[1].remove();
    }

    // Tells the caller's progress routine how far the build is: half a
    // record for each key read, half for each written into the tree.  False
    // when the routine asks for a stop and the build may stop here.
    bool tell(bool may_stop) {
        if (g_build.progress == nullptr) return true;
        int16_t answer = g_build.progress((read_count + written_count) / 2, total, g_build.progress_data);
        if (answer == 0 || !may_stop) return true;
        stopped = true;
        return false;
    }

    // Compiles the key, evaluates it on a blank record and sets the key
    // parameters of the header.
    bool key_parameters() {
        INDEX_FILE *f = file(ix);
        if (f->key_code) hzrelease(f->key_code);
        f->key_code = nullptr;
        char text[IZ_EXPRESSION_SIZE + 1];
        std::memcpy(text, f->header + IZH_EXPRESSION, IZ_EXPRESSION_SIZE);
        text[IZ_EXPRESSION_SIZE] = '\0';
        EXPR_CODE *code = nullptr;
        if (ezcompile(text, &code) < 0) return false;
        f = file(ix);
        f->key_code = code;

        DATABASE *db = dzdatabase(db_ref);
        std::memset(db->buffer, ' ', static_cast<size_t>(db->record_length));
        const char *value = ezrun(code);
        if (value == nullptr) return false;
        char type = static_cast<char>(eztype());
        f = file(ix);
        f->value_type = type;
        is_numeric = type == 'D' || type == 'N' || type == 'F';
        uzput16(f->header + IZH_KEY_TYPE, is_numeric ? 1 : 0);
        int32_t length = is_numeric ? 8 : (type == 'C' ? static_cast<int32_t>(std::strlen(value)) : 0);
        if (length == 0 || length > IZ_KEY_MAX) {
            uzreport(ERR_KEY_TOO_LONG, f->name, "Expression:", text, nullptr);
            return false;
        }
        key_length = static_cast<int>(length);
        entry_size = key_length + 4;
        uzput16(f->header + IZH_KEY_LENGTH, static_cast<uint16_t>(length));
        mark_changed(f);
        int group = key_length + key_length % 2 + 8;
        uzput16(f->header + IZH_GROUP_LENGTH, static_cast<uint16_t>(group));
        uzput16(f->header + IZH_KEYS_PER_BLOCK, static_cast<uint16_t>(KEYS_AREA / group));
        if (KEYS_AREA / group < 4) {
            uzreport(ERR_NOT_INDEX, f->name, nullptr);
            return false;
        }
        return true;
    }

    // The sort memory for runs of up to SORT_BUDGET bytes (no more than the
    // records need), halved while the heap does not give it; and the
    // output buffer.  False after a report.
    bool sort_memory(int32_t records) {
        long_keys = !is_numeric && key_length > 8;
        const int64_t footprint = 2 * static_cast<int64_t>(sizeof(UZ_PREFIX_ITEM)) + (long_keys ? key_length : 0);
        int64_t want = SORT_BUDGET / footprint;
        if (g_build.run_entries > 0 && g_build.run_entries < want) want = g_build.run_entries;
        if (records < want) want = records > 0 ? records : 1;
        for (;;) {
            memory = hzalloc_large(static_cast<size_t>(want * footprint));
            if (memory != nullptr || want == 1) break;
            want = (want + 1) / 2;
        }
        int64_t out_bytes = OUT_BUFFER;
        for (;;) {
            out = static_cast<char *>(hzalloc_large(static_cast<size_t>(out_bytes)));
            if (out != nullptr || out_bytes <= entry_size) break;
            out_bytes /= 2;
            if (out_bytes < entry_size) out_bytes = entry_size;
        }
        if (memory == nullptr || out == nullptr) {
            report_text(ERR_BUILDING_INDEX, file(ix)->name, "More Memory Needed.");
            return false;
        }
        per_run = want;
        items = static_cast<UZ_PREFIX_ITEM *>(memory);
        scratch = items + want;
        keys = reinterpret_cast<uint8_t *>(scratch + want);
        out_entries = static_cast<int32_t>(out_bytes / entry_size);
        return true;
    }

    // Puts a key into the run as item k.
    void collect(int64_t k, const char *key, int32_t record) {
        UZ_PREFIX_ITEM &it = items[k];
        it.record = static_cast<uint32_t>(record);
        it.tag = 0;
        if (is_numeric) {
            uint64_t bits;
            std::memcpy(&bits, key, 8);
            // Minus zero equals zero: it sorts as zero and keeps its bytes.
            if (bits == NEGATIVE_ZERO) {
                bits = 0;
                it.tag = 1;
            }
            it.prefix = sortable(bits);
            return;
        }
        it.prefix = prefix_of(reinterpret_cast<const uint8_t *>(key), key_length);
        if (long_keys) std::memcpy(keys + k * key_length, key, static_cast<size_t>(key_length));
    }

    const uint8_t *key_of_item(const UZ_PREFIX_ITEM &it) const {
        return keys + static_cast<int64_t>(it.record - static_cast<uint32_t>(run_first)) * key_length;
    }

    // Sorts the items from..to (their prefixes equal up to depth bytes,
    // in record order) by the key bytes from depth on, then by record.
    void sort_equal_prefixes(int64_t from, int64_t to, int depth) {
        if (depth >= key_length || to - from < 2) return;
        const int rest = key_length - depth;
        if (to - from < 48) {
            std::sort(items + from, items + to, [&](const UZ_PREFIX_ITEM &a, const UZ_PREFIX_ITEM &b) {
                int c = std::memcmp(key_of_item(a) + depth, key_of_item(b) + depth, static_cast<size_t>(rest));
                return c != 0 ? c < 0 : a.record < b.record;
            });
            return;
        }
        for (int64_t i = from; i < to; ++i) items[i].prefix = prefix_of(key_of_item(items[i]) + depth, rest);
        uzsort_prefix(items + from, scratch + from, to - from);
        split_equal_prefixes(from, to, depth + 8);
    }

    // Sorts further each group of items from..to that share their prefix.
    void split_equal_prefixes(int64_t from, int64_t to, int depth) {
        for (int64_t i = from; i < to;) {
            int64_t j = i + 1;
            while (j < to && items[j].prefix == items[i].prefix) ++j;
            if (j - i > 1) sort_equal_prefixes(i, j, depth);
            i = j;
        }
    }

    // Sorts the n keys of the run in key order, equal keys by record.
    void sort_run(int64_t n) {
        uzsort_prefix(items, scratch, n);
        if (long_keys) split_equal_prefixes(0, n, 8);
    }

    // Gives the n sorted keys of the run to the sink, in order.
    template <typename Sink>
    bool emit_run(int64_t n, Sink &sink) {
        uint8_t bytes[8];
        for (int64_t k = 0; k < n; ++k) {
            const UZ_PREFIX_ITEM &it = items[k];
            const uint8_t *key = bytes;
            if (is_numeric) {
                uint64_t bits = it.tag != 0 ? NEGATIVE_ZERO : unsortable(it.prefix);
                std::memcpy(bytes, &bits, 8);
            } else if (long_keys) {
                key = key_of_item(it);
            } else {
                for (int i = 0; i < key_length; ++i) bytes[i] = static_cast<uint8_t>(it.prefix >> (56 - 8 * i));
            }
            if (!sink.add(key, it.record)) return false;
        }
        return true;
    }

    // Writes the sorted run as run number run of the temporary file.
    bool write_run(int64_t n, int64_t run) {
        if (temps[0].handle < 0) {
            remove_leftovers();
            if (!create_temp(temps[0])) return false;
        }
        RunWriter w{temps[0].handle, temps[0].name, out, out_entries, entry_size, run * per_run * entry_size};
        return emit_run(n, w) && w.flush();
    }

    // Reads every record, evaluates its key and sorts the keys into runs,
    // the runs but a single one written to the temporary file; the number
    // of keys in the last run.  False after a report, or when stopped.
    bool sort_runs(int32_t records, int64_t *last_run) {
        DATABASE *db = dzdatabase(db_ref);
        const int32_t length = db->record_length;
        const int64_t start = dzheader_length(db);
        const int32_t chunk_records = MEMORY_LIMIT / length;
        char *chunk = static_cast<char *>(hzalloc(static_cast<uint16_t>(chunk_records * length)));
        if (chunk == nullptr) return false;
        struct Release {
            char *p;
            ~Release() { hzrelease(p); }
        } release{chunk};

        int64_t filled = 0;
        int32_t in_chunk = 0, used = 0;
        int64_t runs = 0;
        run_first = 1;
        if (!tell(true)) return false;
        for (int32_t r = 1; r <= records; ++r) {
            if (used == in_chunk) {
                int32_t wanted = records - r + 1 < chunk_records ? records - r + 1 : chunk_records;
                int32_t got = pl_read(dzdatabase(db_ref)->handle, start + static_cast<int64_t>(r - 1) * length, chunk,
                                      wanted * length);
                in_chunk = got > 0 ? got / length : 0;
                used = 0;
                if (in_chunk == 0) {
                    char number[32];
                    std::snprintf(number, sizeof number, "Record: %ld", static_cast<long>(r));
                    report_text(ERR_READING_FILE, dzdatabase(db_ref)->name, number);
                    return false;
                }
            }
            db = dzdatabase(db_ref);
            std::memcpy(db->buffer, chunk + used * length, static_cast<size_t>(length));
            ++used;
            db->current_record = r;
            const char *key = izeval(ix);
            if (key == nullptr) return false;
            collect(filled, key, r);
            ++filled;
            ++read_count;
            if ((read_count & (TELL_EVERY - 1)) == 0 && !tell(true)) return false;
            if (filled == per_run && r < records) {
                sort_run(filled);
                if (!write_run(filled, runs)) return false;
                ++runs;
                filled = 0;
                run_first = r + 1;
            }
        }
        sort_run(filled);
        if (temps[0].handle >= 0) {
            if (!write_run(filled, runs)) return false;
            ++runs;
            // The keys are in the file now: the sort memory goes back before
            // the merge takes its buffers.
            hzrelease(memory);
            memory = nullptr;
            items = scratch = nullptr;
            keys = nullptr;
        }
        run_count = runs;
        run_length = per_run;
        *last_run = filled;
        return tell(true);
    }

    // Refills run k's share from the temporary file; false after a read
    // that does not bring what the run holds.
    bool refill(Run &run) {
        int32_t share = merge_share;
        int64_t left = run.end - run.next;
        int64_t bytes = static_cast<int64_t>(share) * entry_size;
        if (left < bytes) bytes = left;
        run.current = 0;
        run.count = 0;
        if (bytes < entry_size) {
            run.file_done = true;
            return true;
        }
        if (pl_read(merge_handle, run.next, run.share, static_cast<int32_t>(bytes)) != bytes) {
            uzreport(ERR_READING_FILE, temps[input].name, "Temporary Working File", uzos_reason(), nullptr);
            return false;
        }
        run.next += bytes;
        run.count = static_cast<int32_t>(bytes / entry_size);
        if (bytes < static_cast<int64_t>(share) * entry_size || run.next >= run.end) run.file_done = true;
        return true;
    }

    // Read buffers for merges of up to wanted runs: as many as memory
    // gives (at least two), each a share of the budget.  False after a
    // report.
    bool get_shares(int wanted) {
        int64_t bytes = SHARE_BUDGET / wanted;
        share_entries = static_cast<int32_t>(bytes / entry_size);
        if (share_entries < 1) share_entries = 1;
        while (share_count < wanted) {
            char *share = static_cast<char *>(hzalloc_large(static_cast<size_t>(share_entries) * entry_size));
            if (share == nullptr) break;
            shares[share_count++] = share;
        }
        if (share_count >= 2) return true;
        report_text(ERR_BUILDING_INDEX, file(ix)->name, "More Memory Needed.");
        return false;
    }

    // Sets up count runs of the input file for a merge: run k begins at
    // entry (first + k) x length and ends a run length later, or with the
    // entries; each gets its read buffer, filled.
    bool start_runs(int count, int64_t first, int64_t length, int64_t entries) {
        merge_handle = temps[input].handle;
        merge_share = share_entries;
        for (int k = 0; k < count; ++k) {
            Run &run = g_build.runs[k];
            int64_t begin = (first + k) * length;
            int64_t end = begin + length < entries ? begin + length : entries;
            run = Run{shares[k], 0, 0, begin * entry_size, end * entry_size, false};
            if (!refill(run)) return false;
        }
        return true;
    }

    // Merges groups of consecutive runs of the temporary file into longer
    // runs until one merge takes them all.  The index file is not touched
    // yet, so a stop leaves it as it was.
    bool merge_passes(int32_t records) {
        if (temps[0].handle < 0) return true;
        int fan = run_count < RUNS_MAX ? static_cast<int>(run_count) : RUNS_MAX;
        if (g_build.fan_in >= 2 && g_build.fan_in < fan) fan = g_build.fan_in;
        if (!get_shares(fan)) return false;
        fan = share_count;
        while (run_count > fan) {
            TempFile &out_file = temps[1 - input];
            if (out_file.handle < 0 && !create_temp(out_file)) return false;
            // Each group's longer run takes the place of the runs it is
            // made of.
            RunWriter w{out_file.handle, out_file.name, out, out_entries, entry_size, 0};
            for (int64_t first = 0; first < run_count; first += fan) {
                int count = static_cast<int>(run_count - first < fan ? run_count - first : fan);
                w.at = first * run_length * entry_size;
                if (!start_runs(count, first, run_length, records) || !merge_runs(count, w, true) || !w.flush())
                    return false;
            }
            input = 1 - input;
            run_length *= fan;
            run_count = (run_count + fan - 1) / fan;
        }
        return true;
    }

    // Gives every key, in order, to the sink: from the sort memory when the
    // records made one run, else from the last merge of the runs.
    template <typename Sink>
    bool final_merge(int64_t last_run, int32_t records, Sink &sink) {
        if (temps[0].handle < 0) return emit_run(last_run, sink);
        return start_runs(static_cast<int>(run_count), 0, run_length, records) &&
               merge_runs(static_cast<int>(run_count), sink, g_build.fresh_file);
    }

    // Merges count runs set up in the run table into the sink.  The next
    // key comes from the run whose current entry is smallest, equal keys by
    // record number.  A winner tree over the table's slots keeps that
    // choice at log(runs) comparisons per key; a removed run's slot takes
    // the table's last run, as the table itself does.
    template <typename Sink>
    bool merge_runs(int count, Sink &sink, bool may_stop) {
        Run *runs = g_build.runs;
        int leaves = 1;
        while (leaves < count) leaves *= 2;
        int16_t tree_nodes[2 * 1024];
        const size_t length = static_cast<size_t>(key_length);
        auto key_of = [&](int slot) {
            return reinterpret_cast<const uint8_t *>(runs[slot].share + runs[slot].current * entry_size);
        };
        auto live = [&](int slot) { return slot >= 0 && slot < count && runs[slot].current < runs[slot].count; };
        auto winner = [&](int a, int b) -> int {
            bool la = live(a), lb = live(b);
            if (!la || !lb) return la ? a : (lb ? b : -1);
            const uint8_t *ka = key_of(a), *kb = key_of(b);
            if (is_numeric) {
                double va = uzget_double(ka), vb = uzget_double(kb);
                if (va < vb) return a;
                if (va > vb) return b;
            } else {
                int c = std::memcmp(ka, kb, length);
                if (c < 0) return a;
                if (c > 0) return b;
            }
            return uzget32(ka + length) < uzget32(kb + length) ? a : b;
        };
        auto update = [&](int slot) {
            int node = leaves + slot;
            tree_nodes[node] = static_cast<int16_t>(slot < count ? slot : -1);
            for (node /= 2; node >= 1; node /= 2)
                tree_nodes[node] = static_cast<int16_t>(winner(tree_nodes[2 * node], tree_nodes[2 * node + 1]));
        };
        for (int k = 0; k < leaves; ++k) tree_nodes[leaves + k] = static_cast<int16_t>(k < count ? k : -1);
        for (int node = leaves - 1; node >= 1; --node)
            tree_nodes[node] = static_cast<int16_t>(winner(tree_nodes[2 * node], tree_nodes[2 * node + 1]));
        if (leaves == 1) tree_nodes[1] = static_cast<int16_t>(live(0) ? 0 : -1);

        auto remove = [&](int slot) {
            int last = count - 1;
            if (slot != last) runs[slot] = runs[last];
            --count;
            update(slot);
            if (slot != last) update(last);
        };
        int64_t moved = 0;
        for (;;) {
            int slot = leaves == 1 ? (live(0) ? 0 : -1) : tree_nodes[1];
            if (slot < 0) break;
            Run &run = runs[slot];
            const uint8_t *e = key_of(slot);
            if (!sink.take(e)) return false;
            if ((++moved & (TELL_EVERY - 1)) == 0 && !tell(may_stop)) return false;
            ++run.current;
            if (run.current == run.count) {
                if (run.file_done) {
                    remove(slot);
                    continue;
                }
                if (!refill(run)) return false;
                if (run.count == 0) {
                    remove(slot);
                    continue;
                }
            }
            if (leaves > 1) update(slot);
        }
        return true;
    }

    bool write_header(const TreeWriter &tree) {
        INDEX_FILE *f = file(ix);
        set_root(f, tree.root);
        set_next_free(f, tree.next_block);
        if (pl_set_length(f->handle, static_cast<int64_t>(tree.next_block) * IZ_BLOCK) != 0) {
            uzreport(ERR_WRITING_FILE, f->name, uzos_reason(), nullptr);
            return false;
        }
        // A fresh header: no change mark, whoever left one; the tree reaches
        // the disk before it (sync modes normal and full).
        if (uzsync_order(f->handle, f->name) != 0) return false;
        uzput32(f->header + IZH_CHANGE_MARK, 0);
        uint8_t head[IZ_BLOCK] = {};
        std::memcpy(head, f->header, IZ_HEADER_COPY);
        if (!write_exact(f->handle, 0, head, IZ_BLOCK) || uzsync_done(f->handle, nullptr) != 0) {
            uzreport(ERR_WRITING_FILE, f->name, uzos_reason(), nullptr);
            return false;
        }
        file(ix)->change_mark = IZ_MARK_NONE;
        file(ix)->file_blocks = tree.next_block;
        return true;
    }

    // The tree writer as the sink of the sorted keys, counting them for
    // the progress routine.
    struct TreeSink {
        Build &build;
        TreeWriter &tree;
        bool add(const uint8_t *key, uint32_t record) {
            if (!tree.add(key, record)) return false;
            return (++build.written_count & (TELL_EVERY - 1)) != 0 || build.tell(g_build.fresh_file);
        }
        bool take(const uint8_t *entry) { return add(entry, uzget32(entry + build.key_length)); }
    };

    // Cuts the index file to its header block and writes the merged keys as
    // the new tree and the header after it; the temporary files are deleted
    // either way.  False after a report, or when stopped (a new file only).
    bool write_tree(int64_t last_run, int32_t records, TreeWriter **made) {
        INDEX_FILE *f = file(ix);
        if (pl_set_length(f->handle, IZ_BLOCK) != 0) {
            uzreport(ERR_WRITING_FILE, f->name, uzos_reason(), nullptr);
            return false;
        }
        // Large and rarely needed: kept off the stack, in pool memory
        // (zero-filled; a failure is reported there and ends the program).
        void *room = hzalloc(static_cast<uint16_t>(sizeof(TreeWriter)));
        if (room == nullptr) return false;
        TreeWriter *tree = new (room) TreeWriter{};
        *made = tree;
        f = file(ix);
        tree->ix = ix;
        tree->handle = f->handle;
        tree->key_length = key_length;
        tree->group = group_length(f);
        tree->per_block = keys_per_block(f);
        tree->unique_keys = unique(f);
        TreeSink sink{*this, *tree};
        bool built = final_merge(last_run, records, sink) && tree->finish();

        for (TempFile &t : temps) {
            if (t.handle < 0) continue;
            pl_close(t.handle);
            t.handle = -1;
            if (pl_delete(t.name) != 0) {
                report_text(ERR_CLOSING_FILE, "Temporary Working File", t.name);
                return false;
            }
        }
        return built && write_header(*tree);
    }

    int16_t run() {
        uint8_t old_header[IZ_HEADER_COPY];
        std::memcpy(old_header, file(ix)->header, IZ_HEADER_COPY);
        const char old_type = file(ix)->value_type;
        if (!key_parameters()) return -1;
        int32_t records = dzreccount();
        if (records < 0) return -1;
        total = records;
        if (!sort_memory(records)) return -1;
        int64_t last_run = 0;
        if (!sort_runs(records, &last_run) || !merge_passes(records)) {
            if (!stopped) return -1;
            // Stopped with the file untouched: its header copy as before too,
            // so that the unlock writes nothing new over the old tree.
            std::memcpy(file(ix)->header, old_header, IZ_HEADER_COPY);
            file(ix)->value_type = old_type;
            return -2;
        }

        // The tree is cut and rewritten under the old header: marked, so
        // that a rebuild cut short is reported like an interrupted update.
        if (!begin_change(ix)) return -1;
        TreeWriter *tree = nullptr;
        bool built = write_tree(last_run, records, &tree);
        struct Free {
            TreeWriter *t;
            ~Free() {
                if (t != nullptr) hzrelease(t);
            }
        } free_tree{tree};
        if (!built) {
            if (stopped) return -2;
            // The old tree is gone and the new one incomplete: the mark
            // stays on the file until a rebuild succeeds.
            file(ix)->change_mark = IZ_MARK_LEFT;
            file(ix)->mark_reported = 1;
            return -1;
        }
        if (!unique(file(ix)) && tree->written != records) {
            char number[9];
            czltoa(tree->written, number, 8);
            number[8] = '\0';
            report_text(ERR_OVERWRITTEN_MEMORY, "NUMBER REINDEXED:", number);
            return -1;
        }
        return 0;
    }
};

// Selects a database for the length of a routine and selects the previous
// one again at its end.
struct SelectFor {
    int16_t previous;
    explicit SelectFor(int16_t db) : previous(dzselect(db)) {}
    ~SelectFor() { dzselect(previous); }
};

}  // namespace

void ndx::build_limits(int32_t run_entries, int fan_in) {
    g_build.run_entries = run_entries;
    g_build.fan_in = fan_in;
}

void ndx::build_fresh_file(bool fresh) { g_build.fresh_file = fresh; }

void izprogress(IZ_PROGRESS routine, void *data) {
    g_build.progress = routine;
    g_build.progress_data = data;
}

int16_t izbuild(int16_t ix) {
    if (!izin_use(ix)) return -1;
    // The build reads the file itself: records waiting reach it first.
    DATABASE *owner = dzdatabase(file(ix)->database);
    if (owner != nullptr && dzflush(owner) != 0) return -1;
    // Called on its own (not from izreindex) it brings its own run table.
    bool own_table = g_build.runs == nullptr;
    if (own_table) {
        g_build.runs = static_cast<Run *>(hzalloc(static_cast<uint16_t>(RUNS_MAX * sizeof(Run))));
        if (g_build.runs == nullptr) return -1;
    }
    int16_t result;
    {
        Build build{ix, file(ix)->database};
        result = build.run();
    }
    if (own_table) {
        hzrelease(g_build.runs);
        g_build.runs = nullptr;
    }
    return result;
}

int16_t izreindex(int16_t ix) {
    for (int16_t d = dzlast_database(); d >= 0; d = *hzprevious(dzdatabase_pool(), d))
        for (int16_t i = dzdatabase(d)->index_list; i >= 0; i = *hzprevious(dzindex_pool(), i))
            if (bzflush(i) != 0) return -1;
    int16_t db_ref = ix < 0 ? dzselected() : (izin_use(ix) ? file(ix)->database : -1);
    if (db_ref < 0) {
        if (ix < 0) uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    SelectFor select(db_ref);
    // The build reads the file itself: records waiting reach it first.
    if (dzlock(-1, 1) != 0 || dzflush(dzcurrent()) != 0) return -1;
    g_build.runs = static_cast<Run *>(hzalloc(static_cast<uint16_t>(RUNS_MAX * sizeof(Run))));
    if (g_build.runs == nullptr) return -1;

    int16_t result = 0;
    int16_t i = ix >= 0 ? ix : dzdatabase(db_ref)->index_list;
    while (i >= 0) {
        if (izlock(i, 1) != 0) {
            result = -1;
            break;
        }
        int16_t built = izbuild(i);
        if (built != 0 && result != -1) result = built;
        if (izunlock(i) != 0) result = -1;
        // A stop asked by the progress routine ends the rebuilds.
        if (ix >= 0 || built == -2) break;
        i = *hzprevious(dzindex_pool(), i);
    }
    // The record buffer holds the current record (the last one read) as it
    // stands in the file, not the blanks a key was tried on, so that a
    // caller who changes a field and writes the record back (the record
    // editor) blanks no other field.
    DATABASE *db = dzdatabase(db_ref);
    int32_t at = db->current_record;
    int32_t count = dzreccount();
    if (at >= 1 && at <= count) {
        if (dzgo(at) != 0) result = -1;
    } else {
        db = dzdatabase(db_ref);
        std::memset(db->buffer, ' ', static_cast<size_t>(db->record_length));
    }
    hzrelease(g_build.runs);
    g_build.runs = nullptr;
    return result;
}

// ---------------------------------------------------------------------------
// Checking
// ---------------------------------------------------------------------------
namespace {

// The walk over the keys: every record has exactly one key, equal to its
// record's key, in order.  0, a missing record's number, or a negative code.
int32_t check_keys(int16_t ix, int32_t records, uint8_t *bits) {
    int16_t r = iztop(ix);
    if (r < 0) return -1;
    if (r == 3) {
        for (int32_t n = 1; n <= records; ++n)
            if (!(bits[n / 8] & (1 << (n % 8)))) return n;
        return 0;
    }
    int length = key_length(file(ix));
    uint8_t previous[IZ_KEY_MAX];
    bool first = true;
    for (;;) {
        const uint8_t *e = reinterpret_cast<const uint8_t *>(bzentry(ix));
        if (e == nullptr) return -1;
        int32_t rec = static_cast<int32_t>(uzget32(e + IZE_RECORD));
        uint8_t stored[IZ_KEY_MAX];
        std::memcpy(stored, e + IZE_KEY, static_cast<size_t>(length));
        if (rec < 1 || rec > records) return -3;
        if (dzgo(rec) != 0) return -1;
        if (bits[rec / 8] & (1 << (rec % 8))) return -4;
        bits[rec / 8] = static_cast<uint8_t>(bits[rec / 8] | (1 << (rec % 8)));
        const char *key = izeval(ix);
        if (key == nullptr) return -1;
        if (std::memcmp(key, stored, static_cast<size_t>(length)) != 0) return -5;
        if (!first && izkey_compare(ix, previous, stored) > 0) return -6;
        std::memcpy(previous, stored, static_cast<size_t>(length));
        first = false;
        int32_t moved = izskip(ix, 1);
        if (moved == -1) return -1;
        if (moved == 0) break;
    }
    for (int32_t n = 1; n <= records; ++n)
        if (!(bits[n / 8] & (1 << (n % 8)))) return n;
    return 0;
}

// The walk over the leaves from the last one back: each leaf's largest key
// must stand as the separator of its subtree in the nearest ancestor that
// names it by key.
int32_t check_branches(int16_t ix) {
    int16_t r = izbottom(ix);
    if (r < 0) return -1;
    if (r == 3) return 0;
    int length = key_length(file(ix));
    for (;;) {
        INDEX_FILE *f = file(ix);
        int32_t count = key_count(block(f->path_tail));
        if (count <= 0) return -1;
        int32_t moved = izskip(ix, -count);
        if (moved == count) return -1;  // the failure answer of a backward skip
        if (moved != -count) return 0;
        f = file(ix);
        INDEX_BLOCK *leaf = block(f->path_tail);
        const uint8_t *key = entry_at(leaf, group_length(f), leaf->position) + IZE_KEY;
        int16_t a = before(f->path_tail);
        while (a >= 0 && block(a)->position >= key_count(block(a))) a = before(a);
        if (a < 0) return -8;
        INDEX_BLOCK *ancestor = block(a);
        if (std::memcmp(entry_at(ancestor, group_length(f), ancestor->position) + IZE_KEY, key,
                        static_cast<size_t>(length)) != 0)
            return -8;
    }
}

}  // namespace

int32_t izcheck(int16_t ix) {
    if (!izin_use(ix)) return -1;
    dzselect(file(ix)->database);
    izselect(ix);
    // The database lock first: it ranks before the index lock.  The check
    // compares the index with the file as it stands.
    if (dzlock(-1, 1) != 0 || dzflush(dzcurrent()) != 0 || izlock(ix, 1) != 0) return -1;
    // The header against the file as it stands, change mark or not.
    INDEX_FILE *f = file(ix);
    int64_t length = pl_length(f->handle);
    char why[WHY_ROOM];
    if (length < 0) {
        uzreport(ERR_READING_FILE, f->name, uzos_reason(), nullptr);
        return -1;
    }
    if (tree_fault(f->header, blocks_of(length), why)) {
        report_damage(f->name, why);
        return -1;
    }
    int32_t records = dzreccount();
    if (records > CHECK_RECORDS_MAX) return -2;
    if (records < 0) return -1;
    if (records == 0) {
        // Any key at all names a record the database does not have.
        int16_t r = iztop(ix);
        if (r < 0) return -1;
        return r == 3 ? 0 : -3;
    }
    uint8_t *bits = static_cast<uint8_t *>(hzalloc_quiet(static_cast<uint16_t>((records - 1) / 8 + 2)));
    if (bits == nullptr) return -2;
    std::memset(bits, 0, static_cast<size_t>((records - 1) / 8 + 2));
    int32_t result = check_keys(ix, records, bits);
    hzrelease(bits);
    if (result != 0) return result;
    return check_branches(ix);
}
