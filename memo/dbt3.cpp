// dBASE III memo files: reading and writing texts ended by 0x1A 0x1A in
// blocks of 512 bytes, and turning such a file into a dBASE IV memo file.
//
// A dBASE III file has no free chain: a text is rewritten in its old place
// when that place has room for it and its end mark, otherwise appended at
// the next free block, and the blocks it leaves behind are never used
// again.  The end mark is two 0x1A bytes, as in every dBASE III memo file
// other programs write (some readers look for the pair); a text rewritten
// in its place blanks the rest of the old text's blocks, so that no reader
// that looks for the pair reads on into the replaced text.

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

int64_t blocks_for(int64_t bytes) { return (bytes + MT_BLOCK - 1) / MT_BLOCK; }

// The end mark of a dBASE III text.
constexpr int MT_END_MARK = 2;
// What the rest of a rewritten text's blocks is filled with.
constexpr char MT_BLANK = ' ';

// Writes count bytes of fill at offset, a block at a time: true, or false.
bool write_fill(int16_t handle, int64_t offset, int64_t count) {
    char blanks[MT_BLOCK];
    std::memset(blanks, MT_BLANK, sizeof blanks);
    for (int64_t done = 0; done < count;) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, MT_BLOCK));
        if (!mzwrite_exact(handle, offset + done, blanks, n)) return false;
        done += n;
    }
    return true;
}

// Writes the text, its end mark and blank bytes up to fill_to (bytes from
// offset): in one write when the buffer can be had.  True, or false.
bool write_text_at(int16_t handle, int64_t offset, const char *text, int16_t length, int64_t fill_to) {
    const int64_t marked = length + MT_END_MARK;
    const int64_t fill = fill_to > marked ? fill_to - marked : 0;
    const int64_t total = marked + fill;
    if (total <= 0xFFE0) {
        auto *buffer = static_cast<char *>(hzalloc_quiet(static_cast<uint16_t>(total)));
        if (buffer != nullptr) {
            if (length > 0) std::memcpy(buffer, text, static_cast<size_t>(length));
            std::memset(buffer + length, MT_END_OF_TEXT, MT_END_MARK);
            std::memset(buffer + marked, MT_BLANK, static_cast<size_t>(fill));
            bool written = mzwrite_exact(handle, offset, buffer, static_cast<int32_t>(total));
            hzrelease(buffer);
            return written;
        }
    }
    const char end_mark[MT_END_MARK] = {static_cast<char>(MT_END_OF_TEXT), static_cast<char>(MT_END_OF_TEXT)};
    return mzwrite_exact(handle, offset, text, length) && mzwrite_exact(handle, offset + length, end_mark, MT_END_MARK) &&
           write_fill(handle, offset + marked, fill);
}

// Steps 5 to 8 of mtwrite, under the whole-file lock with the field's
// database selected: place the text, write it and the record.  0, or -1
// after a report.
int16_t write_text(int32_t field_ref, int32_t rec_num, int16_t handle, const char *text, int16_t length) {
    char name[MZ_NAME_BUFFER];
    std::strcpy(name, mzfile_name(static_cast<int16_t>(field_ref >> 16)));
    const int64_t file_length = pl_length(handle);
    if (file_length < 0) {
        uzreport(ERR_READING_FILE, name, uzos_reason(), nullptr);
        return -1;
    }
    const int64_t end = blocks_for(file_length);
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
    int64_t at = 0, fill_to = 0;
    if (block > 0) {
        if (block >= end) {
            mzreport_damaged(name, "Memo Entry is beyond the End of the File");
            return -1;
        }
        // The old text's blocks, up to the one that holds its 0x1A, are its
        // room; a text without its 0x1A before the end of the file has none.
        const int64_t offset = static_cast<int64_t>(block) * MT_BLOCK;
        int64_t old_length = 0;
        bool pair = false;
        if (mzdbase3_text_length(handle, name, offset, file_length, &old_length, &pair) < 0) return -1;
        bool marked = offset + old_length < file_length;
        int64_t room = blocks_for(old_length + 1) * MT_BLOCK;
        if (marked && length + MT_END_MARK <= room) {
            at = block;
            fill_to = std::min(room, file_length - offset);
        }
    }
    if (at == 0) {
        // Append at the next free block, which must lie at the end of the
        // file: never over a text, never far beyond the last block.
        int64_t next_free = uzget32(header + MTH_NEXT_FREE);
        if (next_free == 0 || next_free > end) {
            mzreport_damaged(name, "Next Free Block is Damaged");
            return -1;
        }
        at = next_free < end ? end : next_free;
        int64_t after = at + blocks_for(static_cast<int64_t>(length) + MT_END_MARK);
        if (after > INT32_MAX) {
            mzreport_damaged(name, "File is too Large");
            return -1;
        }
        uzput32(header + MTH_NEXT_FREE, static_cast<uint32_t>(after));
        header[MTH_MARK] = MT_END_OF_TEXT;
        if (!mzwrite_exact(handle, MTH_NEXT_FREE, header, MTH_MARK + 1)) {
            uzreport(ERR_WRITING_FILE, name, uzos_reason(), nullptr);
            return -1;
        }
    }
    if (!write_text_at(handle, at * MT_BLOCK, text, length, fill_to)) {
        uzreport(ERR_WRITING_FILE, name, uzos_reason(), nullptr);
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
    // Texts waiting under the whole-file lock reach the file first, and
    // what was known of it is forgotten: this write changes it its own way.
    if (mzlock_whole(database, handle) != 0 || mzbehind_settle(database) != 0) {
        dzselect(before);
        return -1;
    }
    int16_t result = write_text(field_ref, rec_num, handle, str, str_len);
    if (result == 0 && dzdatabase(database)->lock_state != DZ_LOCK_FILE)
        result = uzsync_done(handle, mzfile_name(database));
    dzselect(before);
    if (mzunlock_whole(database, handle) != 0 || result < 0) return -1;
    return str_len;
}

// ---------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------
// Every dBASE III text that a record names becomes a dBASE IV entry, so that
// every dBASE IV reader reads the converted file.  The entries are written
// behind the old texts and the records switched to them one by one, which
// keeps every record naming a whole text that the library reads whenever
// the conversion stops: before its switch a record names its old text
// (which mzread reads as a dBASE III text), after it the new entry.  In
// this order:
//  1. every text is measured (nothing is written if one is too long for an
//     entry);
//  2. the file is extended by the blocks the new entries need, then the
//     dBASE IV header is written with the chain's head at the new end: the
//     file is now a dBASE IV file without free runs (the mtwrite routines
//     leave it alone, mzwrite appends behind the reserved blocks);
//  3. each entry is written into its reserved blocks, then its record
//     names it (in a form that a kill inside the record's write leaves
//     naming the old text or the new one: put_target);
//  4. the database is marked 0x8B;
//  5. the free chain is rebuilt from the records' texts, which gives the
//     blocks of the old texts back as free runs.
// A stop anywhere leaves at worst lost blocks (the old texts, reserved
// blocks not yet written); running the conversion again converts what is
// left and gives them back.  Building the pair of files beside the old
// ones and renaming them would need two renames that no stop may separate.
namespace {

// A dBASE III text to convert: where it is and which record names it.
struct OldText {
    int32_t record;
    int16_t field;  // position in the field table
    uint32_t block;
    int32_t length;
    uint32_t target;  // the block of its new entry
};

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

// A dBASE IV file of another block size than 512 has no dBASE III texts to
// convert, and its entries lie where 512-byte blocks do not: it is left.
bool dbase4_of_another_size(const uint8_t *header) {
    return header[MZH_MARK1] == MZ_MARK1 && header[MZH_MARK2] == MZ_MARK2 && uzget16(header + MZH_BLOCK_SIZE) != MZ_BLOCK;
}
constexpr char kAlreadyDbase4[] = "The Memo File is in the dBASE IV Form already";

// The dBASE IV header of the converted file, its chain's head at head.
void build_header(uint8_t *header, const char *name, uint32_t head) {
    std::memset(header, 0, MZ_HEADER_REWRITE);
    uzput32(header + MZH_CHAIN_HEAD, head);
    char bare[MZH_NAME_SIZE + 1];
    mzbare_name(bare, name);
    std::memcpy(header + MZH_NAME, bare, std::strlen(bare));
    header[MZH_MARK1] = MZ_MARK1;
    header[MZH_MARK2] = MZ_MARK2;
    uzput16(header + MZH_BLOCK_SIZE, MZ_BLOCK);
}

// Step 1: the dBASE III texts the records of the database name, with the
// blocks their entries will take behind end.  0, or -1 after a report.
int16_t find_old_texts(int16_t database, const char *name, int64_t file_length, std::vector<OldText> &texts) {
    const DATABASE *db = dzdatabase(database);
    const int16_t handle = db->memo_handle;
    const uint32_t end = static_cast<uint32_t>(blocks_for(file_length));
    std::vector<int16_t> fields;
    for (int16_t i = 0; i < db->num_fields; ++i)
        if (db->fields[i].type == 'M') fields.push_back(i);
    int16_t before = dzselect(database);
    int32_t count = dzreccount();
    int16_t result = 0;
    uint32_t target = end;
    for (int32_t rec = 1; rec <= count && result == 0; ++rec) {
        if (dzgo(rec) != 0) {
            result = -1;
            break;
        }
        for (int16_t i : fields) {
            int32_t block = mzfield_block(static_cast<int32_t>(database) << 16 | i);
            if (block <= 0 || static_cast<uint32_t>(block) >= end) continue;
            int64_t offset = static_cast<int64_t>(block) * MT_BLOCK;
            uint8_t head[2] = {};
            if (pl_read(handle, offset, head, 2) < 0) {
                uzreport(ERR_READING_FILE, "Memo File:", name, uzos_reason(), nullptr);
                result = -1;
                break;
            }
            if (uzget16(head) == MZ_ENTRY_MARK) continue;  // already an entry
            int64_t length = 0;
            bool pair = false;
            if (mzdbase3_text_length(handle, name, offset, file_length, &length, &pair) < 0) {
                result = -1;
                break;
            }
            if (length > MZ_TEXT_MAX) {
                char text[48];
                std::snprintf(text, sizeof text, "Record %ld", static_cast<long>(rec));
                uzreport(ERR_MEMO_TOO_LONG, "Memo File:", name, text, nullptr);
                result = -1;
                break;
            }
            texts.push_back(OldText{rec, i, static_cast<uint32_t>(block), static_cast<int32_t>(length), target});
            target += static_cast<uint32_t>((length + MZ_ENTRY_HEADER + MZ_BLOCK - 1) / MZ_BLOCK);
        }
    }
    dzselect(before);
    return result;
}

// Puts the block of t's new entry into its record's memo field (the
// record current), in the form that a write killed part-way leaves naming
// the old text or the new one where one does (mzput_block_torn_safe).
void put_target(int16_t database, const OldText &t) {
    const int32_t field_ref = static_cast<int32_t>(database) << 16 | t.field;
    mzput_block_torn_safe(field_ref, t.record, static_cast<int32_t>(t.target));
}

// Step 3 for one record: its texts' entries, then the record.  0, or -1.
int16_t switch_record(int16_t database, const char *name, const OldText *first, const OldText *last, char *buffer) {
    const int16_t handle = dzdatabase(database)->memo_handle;
    for (const OldText *t = first; t != last; ++t) {
        uint8_t *entry = reinterpret_cast<uint8_t *>(buffer);
        uzput16(entry + MZE_MARK, MZ_ENTRY_MARK);
        uzput16(entry + MZE_TEXT_OFFSET, MZ_ENTRY_HEADER);
        uzput32(entry + MZE_LENGTH, static_cast<uint32_t>(t->length) + MZ_ENTRY_HEADER);
        int64_t from = static_cast<int64_t>(t->block) * MT_BLOCK;
        if (t->length > 0 && !mzread_exact(handle, from, buffer + MZ_ENTRY_HEADER, t->length)) {
            uzreport(ERR_READING_FILE, "Memo File:", name, uzos_reason(), nullptr);
            return -1;
        }
        if (!mzwrite_exact(handle, static_cast<int64_t>(t->target) * MZ_BLOCK, buffer,
                           t->length + MZ_ENTRY_HEADER)) {
            uzreport(ERR_WRITING_FILE, "Memo File:", name, uzos_reason(), nullptr);
            return -1;
        }
    }
    // The new entries reach the disk before the record names them (sync
    // modes normal and full).
    if (uzsync_order(handle, name) != 0) return -1;
    int16_t before = dzselect(database);
    int16_t result = dzgo(first->record) == 0 ? 0 : -1;
    if (result == 0) {
        for (const OldText *t = first; t != last; ++t) put_target(database, *t);
        result = dzwrite(first->record) == 0 ? 0 : -1;
    }
    dzselect(before);
    return result;
}

// Steps 1 to 5 under the whole-file lock of the memo file of an open
// database.  0, or -1 after a report.
int16_t convert_texts(int16_t database, const char *name) {
    const int16_t handle = dzdatabase(database)->memo_handle;
    const int64_t file_length = pl_length(handle);
    if (file_length < 0) {
        uzreport(ERR_READING_FILE, "Memo File:", name, uzos_reason(), nullptr);
        return -1;
    }
    uint8_t header[MZ_HEADER_REWRITE] = {};
    if (pl_read(handle, 0, header, MZ_HEADER_REWRITE) < 4) {
        uzreport(ERR_READING_FILE, "Memo File: ", name, nullptr);
        return -1;
    }
    if (dbase4_of_another_size(header)) {
        uzreport(ERR_WRITING_FILE, "Memo File:", name, kAlreadyDbase4, nullptr);
        return -1;
    }
    std::vector<OldText> texts;
    if (find_old_texts(database, name, file_length, texts) < 0) return -1;
    const uint32_t end = static_cast<uint32_t>(blocks_for(file_length));
    const uint32_t new_end = texts.empty() ? end : texts.back().target +
                                                       static_cast<uint32_t>(blocks_for(texts.back().length + MZ_ENTRY_HEADER));
    if (new_end > end && pl_set_length(handle, static_cast<int64_t>(new_end) * MZ_BLOCK) != 0) {
        uzreport(ERR_WRITING_FILE, "Memo File:", name, uzos_reason(), nullptr);
        return -1;
    }
    build_header(header, name, new_end);
    if (!mzwrite_exact(handle, 0, header, MZ_HEADER_REWRITE)) {
        uzreport(ERR_WRITING_FILE, "Memo File:", name, uzos_reason(), nullptr);
        return -1;
    }
    // The header in its new form reaches the disk before any record names
    // an entry of that form (sync modes normal and full).
    if (uzsync_order(handle, name) != 0) return -1;
    DATABASE *db = dzdatabase(database);
    db->memo_block_size = MZ_BLOCK;
    if (!texts.empty()) {
        auto *buffer = static_cast<char *>(hzalloc(MZ_TEXT_MAX + MZ_ENTRY_HEADER));
        if (buffer == nullptr) return -1;
        int16_t result = 0;
        for (size_t i = 0; i < texts.size() && result == 0;) {
            size_t j = i;
            while (j < texts.size() && texts[j].record == texts[i].record) ++j;
            result = switch_record(database, name, &texts[i], &texts[j], buffer);
            i = j;
        }
        hzrelease(buffer);
        if (result < 0) return -1;
    }
    if (uzsync_order(handle, name) != 0 || !mark_database(name)) return -1;
    // The records name their new entries on the disk before the old texts'
    // blocks go to the free chain (records that waited under the
    // whole-file lock written first).
    if (dzflush(dzdatabase(database)) != 0 ||
        uzsync_order(dzdatabase(database)->handle, dzdatabase(database)->name) != 0)
        return -1;
    if (mzrebuild_locked(database) < 0) return -1;
    return uzsync_done(handle, name) == 0 ? 0 : -1;
}

// A memo file without a database beside it: no record says where its texts
// are, so only the header is turned into a dBASE IV header, its chain
// ending at the end of the file.
int16_t convert_alone(const char *name, const char *memo_file_name) {
    int16_t handle = uzopen_file(name, UZ_OPEN);
    if (handle < 0) return -1;
    uint8_t header[MZ_HEADER_REWRITE] = {};
    int64_t length = pl_length(handle);
    if (length < 0 || pl_read(handle, 0, header, MZ_HEADER_REWRITE) < 4) {
        pl_close(handle);
        uzreport(ERR_READING_FILE, "Memo File: ", memo_file_name, nullptr);
        return -1;
    }
    if (dbase4_of_another_size(header)) {
        pl_close(handle);
        uzreport(ERR_WRITING_FILE, "Memo File:", name, kAlreadyDbase4, nullptr);
        return -1;
    }
    build_header(header, name, static_cast<uint32_t>(std::max<int64_t>(1, blocks_for(length))));
    bool written = mzwrite_exact(handle, 0, header, MZ_HEADER_REWRITE);
    if (!written) uzreport(ERR_WRITING_FILE, name, uzos_reason(), nullptr);
    // The converted header reaches the disk before the database is marked.
    if (written && uzsync_order(handle, name) != 0) written = false;
    pl_close(handle);
    if (!written) {
        return -1;
    }
    return 0;
}

}  // namespace

int16_t mzconvert(const char *memo_file_name) {
    if (memo_file_name == nullptr) memo_file_name = "";
    char name[MZ_NAME_BUFFER], dbf_name[MZ_NAME_BUFFER];
    if (mzname_with(name, memo_file_name, ".DBT") < 0 || mzname_with(dbf_name, memo_file_name, ".DBF") < 0) {
        uzreport(ERR_OPENING_FILE, MZ_NAME_TOO_LONG, memo_file_name, nullptr);
        return -1;
    }
    int16_t probe = uzopen_file(name, UZ_OPEN);
    if (probe < 0) return -1;
    pl_close(probe);
    if (mzbehind_settle(-1) != 0) return -1;
    int16_t database = dzref(dbf_name);
    const bool opened_here = database < 0 && pl_exists(dbf_name);
    const int16_t selected = dzselect(-1);
    if (opened_here) {
        database = dzuse(dbf_name);
        if (database < 0) {
            dzselect(selected);
            return -1;
        }
    }
    if (database < 0) return convert_alone(name, memo_file_name);

    int16_t result = 0;
    int16_t handle = dzdatabase(database)->memo_handle;
    if (handle < 0) handle = mtopen(database);
    if (handle < 0) result = -1;
    if (result == 0 && mzlock_whole(database, handle) != 0) result = -1;
    if (result == 0) {
        try {
            result = convert_texts(database, name);
        } catch (const std::bad_alloc &) {
            uzreport(ERR_READING_FILE, "Memo File:", name, kNoRoomForTheWalk, nullptr);
            result = -1;
        }
        if (mzunlock_whole(database, handle) != 0) result = -1;
    }
    if (opened_here) {
        dzselect(database);
        if (dzclose() != 0) result = -1;
    }
    dzselect(selected);
    return result;
}
