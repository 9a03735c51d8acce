// dBASE III memo files: reading and writing texts ended by 0x1A in blocks
// of 512 bytes, and turning such a file into a dBASE IV memo file.
//
// A dBASE III file has no free chain: a text is rewritten in its old place
// when that place has room, otherwise appended at the next free block, and
// the blocks it leaves behind are never used again.

#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf_internal.h"
#include "memo/dbt.h"
#include "memo/memo.h"
#include "memo/memo_internal.h"
#include "platform/platform.h"

namespace {

int64_t blocks_for(int64_t bytes) { return (bytes + MT_BLOCK - 1) / MT_BLOCK; }

// True when the old text at block, read block by block up to its 0x1A,
// leaves room for more than length bytes.  The scan stops as soon as that
// is known, and at the end of the file (a text without its 0x1A there gives
// no room).  -1 after a report.
int16_t old_place_has_room(int16_t handle, const char *name, int32_t block, int16_t length) {
    char buffer[MT_BLOCK];
    int64_t room = 0;
    for (int64_t b = block;; ++b) {
        int32_t n = pl_read(handle, b * MT_BLOCK, buffer, MT_BLOCK);
        if (n < 0) {
            uzreport(ERR_READING_FILE, name, nullptr);
            return -1;
        }
        bool mark = n > 0 && std::memchr(buffer, MT_END_OF_TEXT, static_cast<size_t>(n)) != nullptr;
        if (!mark && n < MT_BLOCK) return 0;
        room += MT_BLOCK;
        if (mark || room > length) return room > length ? 1 : 0;
    }
}

// Steps 5 to 8 of mtwrite, under the whole-file lock with the field's
// database selected: place the text, write it and the record.  0, or -1
// after a report.
int16_t write_text(int32_t field_ref, int32_t rec_num, int16_t handle, const char *text, int16_t length) {
    char name[MZ_NAME_BUFFER];
    std::strcpy(name, mzfile_name(static_cast<int16_t>(field_ref >> 16)));
    int64_t end = mzend_block(handle, MT_BLOCK);
    if (end < 0) {
        uzreport(ERR_READING_FILE, name, nullptr);
        return -1;
    }
    // The header: the next free block, and the marks of the dBASE IV form,
    // which this routine must not write into.
    uint8_t header[MZ_HEADER_REWRITE] = {};
    if (pl_read(handle, 0, header, MZ_HEADER_REWRITE) < MTH_MARK) {
        uzreport(ERR_READING_FILE, name, uzos_reason(), nullptr);
        return -1;
    }
    if (mzdbase4_form(static_cast<int16_t>(field_ref >> 16), header)) {
        uzreport(ERR_WRITING_FILE, "Memo File:", name, kMemoFormIV, nullptr);
        return -1;
    }
    int32_t block = mzfield_block(field_ref);
    int64_t at = 0;
    if (block > 0) {
        if (block >= end) {
            mzreport_damaged(name, "Memo Entry is beyond the End of the File");
            return -1;
        }
        int16_t room = length < MT_BLOCK ? 1 : old_place_has_room(handle, name, block, length);
        if (room < 0) return -1;
        if (room) at = block;
    }
    if (at == 0) {
        // Append at the next free block, which must lie at the end of the
        // file: never over a text, never far beyond the last block.
        uint8_t *head = header;
        int64_t next_free = uzget32(head + MTH_NEXT_FREE);
        if (next_free == 0 || next_free > end) {
            mzreport_damaged(name, "Next Free Block is Damaged");
            return -1;
        }
        at = next_free < end ? end : next_free;
        int64_t after = at + blocks_for(static_cast<int64_t>(length) + 1);
        if (after > INT32_MAX) {
            mzreport_damaged(name, "File is too Large");
            return -1;
        }
        uzput32(head + MTH_NEXT_FREE, static_cast<uint32_t>(after));
        head[MTH_MARK] = MT_END_OF_TEXT;
        if (!mzwrite_exact(handle, MTH_NEXT_FREE, head, MTH_MARK + 1)) {
            uzreport(ERR_WRITING_FILE, name, nullptr);
            return -1;
        }
    }
    const char end_mark = static_cast<char>(MT_END_OF_TEXT);
    if (!mzwrite_exact(handle, at * MT_BLOCK, text, length) ||
        !mzwrite_exact(handle, at * MT_BLOCK + length, &end_mark, 1)) {
        uzreport(ERR_WRITING_FILE, name, nullptr);
        return -1;
    }
    // The text reaches the disk before the record names it (sync modes
    // normal and full).
    if (uzsync_order(handle, name) != 0) return -1;
    mzput_block(field_ref, static_cast<int32_t>(at), false);
    if (dzwrite(rec_num) != 0) {
        uzreport(ERR_WRITING_FILE, name, nullptr);
        return -1;
    }
    return 0;
}

}  // namespace

int16_t mtread(int32_t field_ref, int32_t rec_num, char *str, int16_t str_len) {
    int16_t database = mzfield_database(field_ref);
    if (database < 0) return -1;
    if (dzdatabase(database)->memo_handle < 0 && mtopen(database) < 0) return -1;
    return mzread(field_ref, rec_num, str, str_len);
}

int16_t mtwrite(int32_t field_ref, int32_t rec_num, const char *str, int16_t str_len) {
    if (str_len < 0 || str == nullptr) str_len = 0;
    int16_t database = mzfield_database(field_ref);
    if (database < 0) return -1;
    int16_t before = dzselect(-1);
    int16_t handle = dzdatabase(database)->memo_handle;
    if (handle < 0 && (handle = mtopen(database)) < 0) return -1;
    dzselect(database);
    if (rec_num > dzreccount()) {
        dzgo(0);
    } else if (dzgo(rec_num) < 0) {
        dzselect(before);
        return -1;
    }
    if (dzlock_bytes(handle, 0, MZ_LOCK_ALL) != 0) {
        dzselect(before);
        return -1;
    }
    int16_t result = write_text(field_ref, rec_num, handle, str, str_len);
    if (result == 0) result = uzsync_done(handle, mzfile_name(database));
    dzselect(before);
    if (uzunlock_bytes(handle, 0, MZ_LOCK_ALL) != 0 || result < 0) return -1;
    return str_len;
}

// ---------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------
namespace {

// Marks the database beside a converted memo file as one whose memo file is
// in the dBASE IV form (version byte 0x83 becomes 0x8B), in the file and in
// the header copy of this program's open database of that name.  A missing
// database is no error: the memo file may stand alone.
bool mark_database(const char *memo_name) {
    char dbf_name[MZ_NAME_BUFFER];
    if (mzname_with(dbf_name, memo_name, ".DBF") < 0) return true;
    int16_t open_ref = dzref(dbf_name);
    if (open_ref >= 0) {
        DATABASE *db = dzdatabase(open_ref);
        if (db->header[DZ_OFF_VERSION] == DZ_VERSION_DBT3) db->header[DZ_OFF_VERSION] = DZ_VERSION_DBT4;
    }
    if (!pl_exists(dbf_name)) return true;
    int16_t handle = uzopen_file(dbf_name, UZ_OPEN);
    if (handle < 0) return false;
    uint8_t version = 0;
    bool ok = true;
    if (!mzread_exact(handle, DZ_OFF_VERSION, &version, 1)) {
        // The database would go on calling its memo file dBASE III.
        uzreport(ERR_READING_FILE, dbf_name, uzos_reason(), nullptr);
        ok = false;
    } else if (version == DZ_VERSION_DBT3) {
        version = DZ_VERSION_DBT4;
        if (!mzwrite_exact(handle, DZ_OFF_VERSION, &version, 1)) {
            uzreport(ERR_WRITING_FILE, dbf_name, uzos_reason(), nullptr);
            ok = false;
        } else if (uzsync_done(handle, dbf_name) != 0) {
            ok = false;
        }
    }
    pl_close(handle);
    return ok;
}

}  // namespace

int16_t mzconvert(const char *memo_file_name) {
    if (memo_file_name == nullptr) memo_file_name = "";
    char name[MZ_NAME_BUFFER];
    if (mzname_with(name, memo_file_name, ".DBT") < 0) {
        uzreport(ERR_OPENING_FILE, MZ_NAME_TOO_LONG, memo_file_name, nullptr);
        return -1;
    }
    int16_t handle = uzopen_file(name, UZ_OPEN);
    if (handle < 0) return -1;
    uint8_t next_free[4];
    if (!mzread_exact(handle, MTH_NEXT_FREE, next_free, 4)) {
        pl_close(handle);
        uzreport(ERR_READING_FILE, "Memo File: ", memo_file_name, nullptr);
        return -1;
    }
    uint8_t header[MZ_HEADER_REWRITE] = {};
    std::memcpy(header + MZH_CHAIN_HEAD, next_free, 4);
    char bare[MZH_NAME_SIZE + 1];
    mzbare_name(bare, name);
    std::memcpy(header + MZH_NAME, bare, std::strlen(bare));
    header[MZH_MARK1] = MZ_MARK1;
    header[MZH_MARK2] = MZ_MARK2;
    uzput16(header + MZH_BLOCK_SIZE, MZ_BLOCK);
    bool written = mzwrite_exact(handle, 0, header, MZ_HEADER_REWRITE);
    if (!written) uzreport(ERR_WRITING_FILE, name, nullptr);
    // The converted header reaches the disk before the database is marked.
    if (written && uzsync_order(handle, name) != 0) written = false;
    pl_close(handle);
    if (!written) {
        return -1;
    }
    return mark_database(name) ? 0 : -1;
}
