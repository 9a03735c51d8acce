// Fuzz targets of index files for a fixed database (NAME C10, QTY N5,
// BORN D; 60 records).  The plain target takes the input as an .NDX file.
// The shaped one builds a valid index file from the input's first bytes
// (a key expression, then key additions and removals that split nodes,
// empty them and hand children up) and then pokes the rest of the input
// into it as changes of the numbers the format keeps (header fields, key
// counts, child pointers) or of any byte, so that nearly every input is a
// file that opens and goes deep.  Either file is opened, walked forwards
// and backwards, sought, the database is moved through it, one record is
// rewritten (its key removed and added), it is checked and closed.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file.h"

#include "dbf/dbf.h"
#include "fuzz/fuzz_common.h"
#include "ndx/ndx.h"
#include "platform/platform.h"

namespace {

struct NdxFuzzState {
    int16_t database = -1;
};
NdxFuzzState g_ndx_fuzz;

// The database the index files belong to.
void make_database() {
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}, {"BORN", 'D', 8, 0, 0}};
    g_ndx_fuzz.database = dzcreate("NDXFUZZ", 3, f, 0);
    if (g_ndx_fuzz.database < 0) return;
    for (int i = 1; i <= 60; ++i) {
        std::string name = "R" + std::to_string(i % 37);
        double qty = i * 7 % 50;
        char born[9];
        std::snprintf(born, sizeof born, "2026%02d%02d", i % 12 + 1, i % 28 + 1);
        fzreplace(fzref("NAME"), name.c_str());
        fzreplace(fzref("QTY"), &qty);
        fzreplace(fzref("BORN"), born);
        dzwrite(0);
    }
    dzunlock(-1);
}

// Opens FUZZ.NDX for the database and goes through it.
void exercise() {
    dzselect(g_ndx_fuzz.database);
    int16_t ix = izopen("FUZZ");
    if (ix < 0) return;
    int steps = 0;
    for (int16_t r = iztop(ix); r == 0 && steps < 100; ++steps) {
        if (izskip(ix, 1) != 1) break;
        qx_fuzz_keys();
    }
    for (int16_t r = izbottom(ix); r == 0 && steps < 200; ++steps) {
        if (izskip(ix, -1) != -1) break;
        qx_fuzz_keys();
    }
    double number = 21;
    izseek(ix, iztype(ix) == 'C' ? static_cast<const void *>("R2") : static_cast<const void *>(&number));
    qx_fuzz_keys();
    // The database moved through the index, and a record rewritten.
    izselect(ix);
    for (int16_t r = dztop(); r == 0 && steps < 260; ++steps) {
        if (dzskip(1) != 0) break;
        qx_fuzz_keys();
    }
    if (dzgo(5) == 0) {
        fzreplace(fzref("NAME"), dzrecno() % 2 ? "R5" : "R50");
        dzwrite(5);
    }
    qx_fuzz_keys();
    izcheck(ix);
    qx_fuzz_keys();
    dzunlock(-1);
    izclose(ix);
}

bool ready() {
    qx_fuzz_start();
    qx_fuzz_keys();
    if (g_ndx_fuzz.database < 0) make_database();
    return g_ndx_fuzz.database >= 0;
}

void put_file(const char *name, const void *bytes, size_t size) {
    FILE *f = std::fopen(name, "wb");
    if (f == nullptr) return;
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
}

std::string file_bytes(const char *name) {
    std::string bytes;
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr) return bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// The input of the shaped target, read from the front.
struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more(size_t n) const { return at + n <= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

constexpr const char *kExpressions[] = {"NAME", "QTY", "BORN", "NAME+DTOS(BORN)", "STR(QTY,5)+NAME"};

// Builds SHAPED.NDX from the first bytes: byte 0 the expression (and bit 7
// unique keys), byte 1 the number of key changes, then two bytes each (the
// change and its key).  False when no index could be made.
bool build_shaped(Reader &in) {
    uint8_t choice = in.next();
    int16_t ix = izindex("SHAPED", kExpressions[choice % 5], (choice & 0x80) ? 1 : 0, 0);
    if (ix < 0) return false;
    int changes = in.next() % 64;
    char type = iztype(ix);
    for (int i = 0; i < changes && in.more(2); ++i) {
        uint8_t how = in.next(), what = in.next();
        int32_t record = how % 60 + 1;
        char text[32];
        double number = type == 'D' ? 2461000.0 + what : static_cast<double>(what % 50);
        std::snprintf(text, sizeof text, "R%d", what % 40);
        const void *key = type == 'C' ? static_cast<const void *>(text) : static_cast<const void *>(&number);
        if (how & 0x80)
            izremove(ix, key, record);
        else
            izadd(ix, key, record);
        qx_fuzz_keys();
    }
    izclose(ix);
    return true;
}

// Pokes the rest of the input into the file, three bytes a change: the
// kind, then two bytes that choose the place and the value.
void change_shaped(Reader &in, std::string &file) {
    static const int kHeaderFields[] = {IZH_ROOT, IZH_NEXT_FREE, IZH_COUNTER, IZH_KEY_LENGTH, IZH_KEYS_PER_BLOCK,
                                        IZH_KEY_TYPE, IZH_GROUP_LENGTH, IZH_UNIQUE, IZH_CHANGE_MARK};
    while (in.more(3) && !file.empty()) {
        uint8_t kind = in.next(), a = in.next(), b = in.next();
        uint32_t blocks = static_cast<uint32_t>(file.size() / IZ_BLOCK);
        const uint32_t values[] = {0, 1, 2, 3, blocks - 1, blocks, blocks + 1, 0x7FFFFFFF, 0xFFFFFFFF, b, 0x8000, 100, IZ_CHANGE_MARK};
        uint32_t value = values[b % (sizeof values / sizeof values[0])];
        auto *bytes = reinterpret_cast<uint8_t *>(&file[0]);
        switch (kind % 4) {
            case 0: {
                int field = kHeaderFields[a % 9];
                if (file.size() < IZ_HEADER_COPY) break;
                if (field == IZH_ROOT || field == IZH_NEXT_FREE || field == IZH_COUNTER || field == IZH_CHANGE_MARK)
                    uzput32(bytes + field, value);
                else
                    uzput16(bytes + field, static_cast<uint16_t>(value));
                break;
            }
            case 1: {
                if (blocks < 2) break;
                size_t node = static_cast<size_t>(1 + a % (blocks - 1)) * IZ_BLOCK;
                int group = uzget16(bytes + IZH_GROUP_LENGTH);
                size_t entry = node + IZN_ENTRIES + static_cast<size_t>(kind >> 5) * static_cast<size_t>(group);
                if ((kind >> 2) % 2 == 0)
                    uzput16(bytes + node + IZN_KEY_COUNT, static_cast<uint16_t>(value));
                else if (entry + 8 <= node + IZ_BLOCK)
                    uzput32(bytes + entry + ((kind >> 3) % 2 ? IZE_RECORD : IZE_CHILD), value);
                break;
            }
            case 2:
                bytes[(static_cast<size_t>(a) << 8 | b) % file.size()] = static_cast<uint8_t>(kind ^ a);
                break;
            default:
                file.resize((static_cast<size_t>(a) << 8 | b) % (file.size() + IZ_BLOCK));
                break;
        }
    }
}

}  // namespace

int qx_fuzz_ndx(const uint8_t *data, size_t size) {
    if (!ready()) return 0;
    put_file("FUZZ.NDX", data, size);
    exercise();
    return 0;
}

int qx_fuzz_ndx_shaped(const uint8_t *data, size_t size) {
    if (!ready()) return 0;
    Reader in{data, size};
    dzselect(g_ndx_fuzz.database);
    if (!build_shaped(in)) return 0;
    std::string file = file_bytes("SHAPED.NDX");
    change_shaped(in, file);
    put_file("FUZZ.NDX", file.data(), file.size());
    exercise();
    return 0;
}
