// Memo files of databases: the memo file's name, opening it in the dBASE IV
// way (with the name check) or the dBASE III way, making the empty file of
// a new database and closing it with its database, and the steps on the
// field and its record that every memo routine shares.

#include <cctype>
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf_internal.h"
#include "memo/dbt.h"
#include "memo/memo.h"
#include "memo/memo_internal.h"
#include "platform/platform.h"

MemoState g_memo;

// ---------------------------------------------------------------------------
// Shared steps
// ---------------------------------------------------------------------------
int16_t mzfield_database(int32_t field_ref) {
    int16_t ref = static_cast<int16_t>(field_ref >> 16);
    if (ref >= 0 && dzdatabase(ref) != nullptr && fzname(field_ref) != nullptr) return mzform_unknown(ref) ? -1 : ref;
    char text[32];
    std::snprintf(text, sizeof text, "Field Reference: %ld", static_cast<long>(field_ref));
    uzreport(ERR_NO_DATABASE, text, nullptr);
    return -1;
}

int16_t mzposition(int32_t field_ref, int32_t rec_num) {
    int16_t ref = static_cast<int16_t>(field_ref >> 16);
    int16_t before = dzselect(ref);
    int16_t result = 0;
    // A record number of 0 or less needs no count: dzgo blanks the buffer.
    if (rec_num <= 0 || rec_num <= dzreccount())
        result = dzgo(rec_num);
    else
        dzgo(0);
    dzselect(before);
    return result;
}

int32_t mzfield_block(int32_t field_ref) {
    const char *p = fzptr(field_ref);
    if (p == nullptr) return 0;
    return czatol(p, fzwidth(field_ref));
}

void mzput_block(int32_t field_ref, int32_t block, bool zero_filled) {
    char *p = fzptr(field_ref);
    int16_t width = fzwidth(field_ref);
    if (p == nullptr || width <= 0) return;
    if (block == 0)
        std::memset(p, ' ', static_cast<size_t>(width));
    else
        czltoa(block, p, static_cast<int16_t>(zero_filled ? -width : width));
}

void mzput_block_torn_safe(int32_t field_ref, int32_t record, int32_t block) {
    const DATABASE *db = dzdatabase(static_cast<int16_t>(field_ref >> 16));
    const int16_t width = fzwidth(field_ref);
    if (db == nullptr || record < 1 || block == 0 || width <= 0 || width > 32) {
        mzput_block(field_ref, block, true);
        return;
    }
    const int64_t start = dzheader_length(db) + static_cast<int64_t>(record - 1) * db->record_length +
                          db->fields[field_ref & 0xFFFF].offset;
    const int64_t cut = (start / MZ_TEAR_BOUNDARY + 1) * MZ_TEAR_BOUNDARY - start;  // characters before the boundary
    if (cut >= width) {
        mzput_block(field_ref, block, true);
        return;
    }
    char old_text[33], torn[33];
    std::memcpy(old_text, fzptr(field_ref), static_cast<size_t>(width));
    const int32_t old_block = czatol(old_text, width);
    auto survives = [&] {
        std::memcpy(torn, fzptr(field_ref), static_cast<size_t>(cut));
        std::memcpy(torn + cut, old_text + cut, static_cast<size_t>(width - cut));
        const int32_t read = czatol(torn, width);
        return read == old_block || read == block;
    };
    mzput_block(field_ref, block, true);
    if (survives()) return;
    mzput_block(field_ref, block, false);
    if (survives()) return;
    // Both numbers have digits on both sides of the cut: no form of the new
    // number survives it, and this one write keeps the window.
    mzput_block(field_ref, block, true);
}

int16_t mzwrite_record(int32_t field_ref, int32_t rec_num) {
    int16_t before = dzselect(static_cast<int16_t>(field_ref >> 16));
    int16_t result = dzwrite(rec_num);
    // Under the whole-file lock the record reaches the file now: the old
    // text's blocks go back to the free chain next, and a record on the
    // file must never name blocks that may be given to another text.
    if (result == 0) result = dzwrite_through(dzcurrent(), dzcurrent()->current_record);
    dzselect(before);
    return result;
}

bool mzread_exact(int16_t handle, int64_t offset, void *buffer, int32_t count) {
    return pl_read(handle, offset, buffer, count) == count;
}

bool mzwrite_exact(int16_t handle, int64_t offset, const void *buffer, int32_t count) {
    return pl_write(handle, offset, buffer, count) == count;
}

uint32_t mzend_slack(int32_t block_size) {
    return static_cast<uint32_t>((MZ_TEXT_MAX + MZ_ENTRY_HEADER + block_size - 1) / block_size);
}

int64_t mzend_block(int16_t handle, int32_t block_size) {
    int64_t length = pl_length(handle);
    if (length < 0 || block_size <= 0) return -1;
    return (length + block_size - 1) / block_size;
}

int16_t mzname_with(char *destination, const char *name, const char *extension) {
    destination[0] = '\0';
    if (strnlen(name, MZ_NAME_BUFFER) >= static_cast<size_t>(MZ_NAME_BUFFER)) return -1;
    char base[MZ_NAME_BUFFER];
    uzname_piece(base, name, 1, 0);
    return uzfile_name(destination, MZ_NAME_BUFFER, base, extension) < 0 ? -1 : 0;
}

void mzbare_name(char *bare, const char *name) {
    char piece[MZ_NAME_BUFFER];
    uzname_piece(piece, name, 0, 0);
    size_t n = strnlen(piece, MZH_NAME_SIZE);
    for (size_t i = 0; i < n; ++i) bare[i] = static_cast<char>(toupper(static_cast<unsigned char>(piece[i])));
    bare[n] = '\0';
}

namespace {
bool dbase4_marks(const uint8_t *header) { return header[MZH_MARK1] == MZ_MARK1 && header[MZH_MARK2] == MZ_MARK2; }
uint8_t version_of(int16_t database) {
    const DATABASE *db = dzdatabase(database);
    return db == nullptr ? 0 : db->header[DZ_OFF_VERSION];
}
}  // namespace

bool mzform_unknown(int16_t database) {
    // FoxPro and Visual FoxPro tables keep their memo texts in .FPT files
    // of another layout, and their memo fields may hold binary numbers.
    static constexpr uint8_t kFoxPro[] = {0x30, 0x31, 0x32, 0xF5, 0xFB};
    uint8_t version = version_of(database);
    if (std::memchr(kFoxPro, version, sizeof kFoxPro) == nullptr) return false;
    char what[80];
    std::snprintf(what, sizeof what, "Version 0x%02X: FoxPro Memo Files (.FPT) are not Read", version);
    uzreport(ERR_OPENING_FILE, "Memo File:", mzfile_name(database), what, nullptr);
    return true;
}

bool mzdbase4_form(int16_t database, const uint8_t *header) {
    return version_of(database) == DZ_VERSION_DBT4 || dbase4_marks(header);
}

bool mzdbase3_form(int16_t database, const uint8_t *header) {
    return version_of(database) == DZ_VERSION_DBT3 && !dbase4_marks(header);
}

int16_t mzdbase3_text_length(int16_t handle, const char *name, int64_t offset, int64_t file_length,
                             int64_t *length, bool *pair) {
    char buffer[MT_BLOCK + 1];
    *length = file_length > offset ? file_length - offset : 0;
    *pair = false;
    for (int64_t at = offset; at < file_length; at += MT_BLOCK) {
        int32_t got = pl_read(handle, at, buffer, MT_BLOCK + 1);
        if (got < 0) {
            uzreport(ERR_READING_FILE, "Memo File:", name, uzos_reason(), nullptr);
            return -1;
        }
        int32_t look = got < MT_BLOCK ? got : MT_BLOCK;
        const void *mark = std::memchr(buffer, MT_END_OF_TEXT, static_cast<size_t>(look));
        if (mark == nullptr) continue;
        int64_t in = static_cast<const char *>(mark) - buffer;
        *pair = in + 1 < got && buffer[in + 1] == static_cast<char>(MT_END_OF_TEXT);
        *length = at - offset + in;
        break;
    }
    return 0;
}

void mzreport_damaged(const char *memo_name, const char *what) {
    uzreport(ERR_READING_FILE, "Memo File:", memo_name, what, nullptr);
}

// ---------------------------------------------------------------------------
// Names and opening
// ---------------------------------------------------------------------------
namespace {

// A block size the dBASE IV routines can work with: room for an entry or
// chain header in every block, and a 16-bit signed value.
bool usable_block_size(uint32_t size) { return size >= MZ_ENTRY_HEADER && size <= 0x7FFF; }

bool same_name(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (toupper(static_cast<unsigned char>(*a)) != toupper(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

}  // namespace

char *mzfile_name(int16_t database) {
    const DATABASE *db = dzdatabase(database);
    if (db == nullptr)
        g_memo.file_name[0] = '\0';
    else
        mzname_with(g_memo.file_name, db->name, ".DBT");
    return g_memo.file_name;
}

int16_t mzopen(int16_t database) {
    DATABASE *db = dzdatabase(database);
    if (db == nullptr) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    if (db->memo_handle >= 0) return db->memo_handle;
    if (mzform_unknown(database)) return -1;
    char name[MZ_NAME_BUFFER];
    std::strcpy(name, mzfile_name(database));
    int16_t handle = uzopen_file(name, UZ_OPEN);
    if (handle < 0) return -1;

    uint8_t header[MZ_HEADER_SIZE];
    if (!mzread_exact(handle, 0, header, MZ_HEADER_SIZE)) {
        pl_close(handle);
        uzreport(ERR_READING_FILE, "MEMO File: ", name, nullptr);
        return -1;
    }
    char bare[MZH_NAME_SIZE + 1];
    mzbare_name(bare, dzdatabase(database)->name);
    char stored[MZH_NAME_SIZE + 1];
    std::memcpy(stored, header + MZH_NAME, MZH_NAME_SIZE);
    stored[MZH_NAME_SIZE] = '\0';
    // Names compare as file names do, whatever their case: other programs
    // store the name as the file is spelt.
    if (!same_name(stored, bare)) {
        pl_close(handle);
        uzreport(ERR_MEMO_NAME, "File Name: ", bare, nullptr);
        return -1;
    }
    uint16_t block_size = uzget16(header + MZH_BLOCK_SIZE);
    if (!usable_block_size(block_size)) {
        pl_close(handle);
        char text[40];
        std::snprintf(text, sizeof text, "Block Size %u is not Usable", static_cast<unsigned>(block_size));
        mzreport_damaged(name, text);
        return -1;
    }
    db = dzdatabase(database);
    db->memo_handle = handle;
    db->memo_block_size = static_cast<int16_t>(block_size);
    return handle;
}

int16_t mtopen(int16_t database) {
    DATABASE *db = dzdatabase(database);
    if (db == nullptr) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    if (db->memo_handle >= 0) return db->memo_handle;
    if (mzform_unknown(database)) return -1;
    int16_t handle = uzopen_file(mzfile_name(database), UZ_OPEN);
    if (handle < 0) return -1;
    db = dzdatabase(database);
    db->memo_handle = handle;
    db->memo_block_size = MT_BLOCK;
    return handle;
}

// ---------------------------------------------------------------------------
// Making and closing
// ---------------------------------------------------------------------------
int16_t mzcreate(const char *dbf_name, int16_t mode) {
    char name[MZ_NAME_BUFFER];
    if (mzname_with(name, dbf_name, ".DBT") < 0) {
        uzreport(ERR_CREATING_FILE, MZ_NAME_TOO_LONG, dbf_name, nullptr);
        return -1;
    }
    char bare[MZH_NAME_SIZE + 1];
    mzbare_name(bare, dbf_name);

    // Written beside the name and renamed over it when complete, so that no
    // link planted under the name is written through and an old memo file
    // stays whole until the new one takes its place.
    UZ_REPLACEMENT file{};
    if (uzreplace_begin(&file, name, mode) != 0) return -1;
    // Block 0 in full: other programs expect the first entry at the start of
    // block 1, which is then also the first block beyond the end.
    uint8_t header[MZ_BLOCK] = {};
    uzput32(header + MZH_CHAIN_HEAD, 1);
    std::memcpy(header + MZH_NAME, bare, std::strlen(bare));
    header[MZH_MARK1] = MZ_MARK1;
    header[MZH_MARK2] = MZ_MARK2;
    uzput16(header + MZH_BLOCK_SIZE, MZ_BLOCK);
    if (!mzwrite_exact(file.handle, 0, header, MZ_BLOCK)) {
        // A memo file without its header opens for no program.
        uzreport(ERR_WRITING_FILE, name, uzos_reason(), nullptr);
        uzreplace_abort(&file);
        return -1;
    }
    int16_t result = uzreplace_commit(&file);
    pl_close(file.handle);
    if (result == 0) return 0;
    return file.in_place ? 1 : -1;
}

void mzclose(DATABASE *db) {
    for (const MEMO_BEHIND &b : g_memo.behind)
        if (b.taken && b.handle == db->memo_handle) mzbehind_drop(b.database);
    if (db->memo_handle >= 0) pl_close(db->memo_handle);
    db->memo_handle = -1;
    db->memo_locked = 0;  // closing gave the lock back
}

int16_t mzunlock_held(DATABASE *db) {
    if (!db->memo_locked) return 0;
    for (const MEMO_BEHIND &b : g_memo.behind)
        if (b.taken && b.handle == db->memo_handle) mzbehind_drop(b.database);
    db->memo_locked = 0;
    return db->memo_handle < 0 ? 0 : uzunlock_bytes(db->memo_handle, 0, MZ_LOCK_ALL);
}

// ---------------------------------------------------------------------------
// The whole-file lock of the writers
// ---------------------------------------------------------------------------
int16_t mzlock_whole(int16_t database, int16_t handle) {
    DATABASE *db = dzdatabase(database);
    if (db->memo_locked) return 0;
    if (dzlock_bytes(handle, 0, MZ_LOCK_ALL) != 0) return -1;
    db = dzdatabase(database);
    // Under the database's whole-file lock nobody else works on the files
    // until dzunlock: the memo lock is kept for that whole period.
    if (db->lock_state == DZ_LOCK_FILE) db->memo_locked = 1;
    return 0;
}

int16_t mzunlock_whole(int16_t database, int16_t handle) {
    if (dzdatabase(database)->memo_locked) return 0;
    return uzunlock_bytes(handle, 0, MZ_LOCK_ALL);
}

// ---------------------------------------------------------------------------
// Testing for a text
// ---------------------------------------------------------------------------
int16_t mzexist(int32_t field_ref) {
    const double *value = fzvalue(field_ref);
    return value != nullptr && *value > 0.0 ? 1 : 0;
}

int16_t mtexist(int32_t field_ref) { return mzexist(field_ref); }
