// Rebuilding the free chain of a dBASE IV memo file from the texts that the
// records of its database name.
//
// A chain that a write stopped half-way, another program or a damaged disk
// left broken makes every later write and check refuse the file.  The texts
// themselves are what matters, and the records say where they are: every
// block that no text takes is free.  So the rebuild claims the blocks of
// every text of every memo field of every record (deleted records too, as
// they may be recalled), takes the gaps between the claims as the free
// runs in block order, cuts the file behind the last text and writes the
// chain: the run entries first (into blocks no text takes), the header's
// chain head last.  A stop before the header is written leaves the old
// chain (still broken) and nothing else changed that any text or record
// relies on; running the rebuild again finishes it.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf_internal.h"
#include "memo/dbt.h"
#include "memo/memo.h"
#include "memo/memo_internal.h"
#include "platform/platform.h"

namespace {

// Blocks [first, end) that a text takes.
struct Claim {
    uint32_t first;
    uint32_t end;
};

// The blocks the text at block takes: a dBASE IV entry by its length, a
// dBASE III text up to its 0x1A (and a second one right behind it), each
// cut at the end of the file.  0 with the end block in *end, -1 after a
// report.
int16_t text_end(int16_t handle, const char *name, uint32_t block, int32_t block_size, uint32_t end_block,
                 int64_t length, uint32_t *end) {
    int64_t offset = static_cast<int64_t>(block) * block_size;
    uint8_t head[MZ_ENTRY_HEADER];
    int32_t n = pl_read(handle, offset, head, MZ_ENTRY_HEADER);
    if (n < 0) {
        uzreport(ERR_READING_FILE, "Memo File:", name, uzos_reason(), nullptr);
        return -1;
    }
    int64_t bytes = 0;
    if (n == MZ_ENTRY_HEADER && uzget16(head + MZE_MARK) == MZ_ENTRY_MARK) {
        bytes = uzget32(head + MZE_LENGTH);
    } else {
        bool pair = false;
        if (mzdbase3_text_length(handle, name, offset, length, &bytes, &pair) < 0) return -1;
        bytes += pair ? 2 : 1;
    }
    if (bytes < 1) bytes = 1;
    int64_t blocks = (bytes + block_size - 1) / block_size;
    int64_t last = static_cast<int64_t>(block) + blocks;
    *end = static_cast<uint32_t>(std::min<int64_t>(last, end_block));
    return 0;
}

// The claims of every memo field of every record of the database: 0, or -1
// after a report.  Records naming no block inside the file claim nothing.
int16_t collect_claims(int16_t database, std::vector<Claim> &claims, uint32_t end_block, int64_t length) {
    const DATABASE *db = dzdatabase(database);
    int16_t handle = db->memo_handle;
    int32_t block_size = db->memo_block_size;
    char name[MZ_NAME_BUFFER];
    std::strcpy(name, mzfile_name(database));
    std::vector<int32_t> fields;
    for (int16_t i = 0; i < db->num_fields; ++i)
        if (db->fields[i].type == 'M') fields.push_back(static_cast<int32_t>(database) << 16 | i);

    int16_t before = dzselect(database);
    int32_t count = dzreccount();
    int16_t result = 0;
    for (int32_t rec = 1; rec <= count && result == 0; ++rec) {
        if (dzgo(rec) != 0) {
            result = -1;
            break;
        }
        for (int32_t field : fields) {
            int32_t block = mzfield_block(field);
            if (block <= 0 || static_cast<uint32_t>(block) >= end_block) continue;
            uint32_t end = 0;
            if (text_end(handle, name, static_cast<uint32_t>(block), block_size, end_block, length, &end) < 0) {
                result = -1;
                break;
            }
            claims.push_back(Claim{static_cast<uint32_t>(block), end});
        }
    }
    dzselect(before);
    return result;
}

int16_t write_chain_entry(int16_t handle, const char *name, int64_t offset, uint32_t next, uint32_t run) {
    uint8_t bytes[MZ_CHAIN_ENTRY];
    uzput32(bytes + MZC_NEXT, next);
    uzput32(bytes + MZC_RUN, run);
    if (!mzwrite_exact(handle, offset, bytes, MZ_CHAIN_ENTRY)) {
        uzreport(ERR_WRITING_FILE, "Memo File:", name, uzos_reason(), nullptr);
        return -1;
    }
    return 0;
}

// The rebuild under the whole-file lock: the number of free blocks, or -1.
int32_t rebuild(int16_t database) {
    const DATABASE *db = dzdatabase(database);
    int16_t handle = db->memo_handle;
    int32_t block_size = db->memo_block_size;
    char name[MZ_NAME_BUFFER];
    std::strcpy(name, mzfile_name(database));
    int64_t length = pl_length(handle);
    if (length < 0) {
        uzreport(ERR_READING_FILE, "Memo File:", name, uzos_reason(), nullptr);
        return -1;
    }
    int64_t blocks = (length + block_size - 1) / block_size;
    if (blocks > INT32_MAX) {
        mzreport_damaged(name, "File is too Large");
        return -1;
    }
    uint8_t header[MZ_HEADER_REWRITE];
    if (!mzread_exact(handle, 0, header, MZ_HEADER_REWRITE)) {
        uzreport(ERR_READING_FILE, "Memo File:", name, uzos_reason(), nullptr);
        return -1;
    }
    if (mzdbase3_form(database, header)) {
        uzreport(ERR_WRITING_FILE, "Memo File:", name, kMemoFormIII, nullptr);
        return -1;
    }
    const uint32_t end_block = static_cast<uint32_t>(blocks);

    std::vector<Claim> claims;
    if (collect_claims(database, claims, end_block, length) < 0) return -1;
    std::sort(claims.begin(), claims.end(), [](const Claim &a, const Claim &b) { return a.first < b.first; });

    // The gaps between the claims, from block 1 to the end of the last text.
    std::vector<Claim> runs;
    uint32_t covered = 1;
    for (const Claim &c : claims) {
        if (c.first > covered) runs.push_back(Claim{covered, c.first});
        covered = std::max(covered, c.end);
    }
    const uint32_t new_end = covered;
    int32_t free_blocks = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        uint32_t next = i + 1 < runs.size() ? runs[i + 1].first : new_end;
        uint32_t run = runs[i].end - runs[i].first;
        free_blocks += static_cast<int32_t>(run);
        if (write_chain_entry(handle, name, static_cast<int64_t>(runs[i].first) * block_size, next, run) < 0)
            return -1;
    }
    // Nothing that a text takes lies behind the last text: cut the file
    // there, so that the chain ends where the file ends.
    int64_t cut = static_cast<int64_t>(new_end) * block_size;
    if (cut < length && pl_set_length(handle, cut) != 0) {
        uzreport(ERR_WRITING_FILE, "Memo File:", name, uzos_reason(), nullptr);
        return -1;
    }
    uint8_t head[4];
    uzput32(head, runs.empty() ? new_end : runs.front().first);
    if (!mzwrite_exact(handle, MZH_CHAIN_HEAD, head, sizeof head)) {
        uzreport(ERR_WRITING_FILE, "Memo File:", name, uzos_reason(), nullptr);
        return -1;
    }
    return free_blocks;
}

}  // namespace

int32_t mzrebuild_locked(int16_t database) {
    if (mzbehind_settle(database) != 0) return -1;
    try {
        return rebuild(database);
    } catch (const std::bad_alloc &) {
        uzreport(ERR_READING_FILE, "Memo File:", mzfile_name(database), kNoRoomForTheWalk, nullptr);
        return -1;
    }
}

int32_t mzrebuild_chain(int16_t database) {
    if (dzdatabase(database) == nullptr) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    int16_t handle = mzopen(database);
    if (handle < 0) return -1;
    if (mzlock_whole(database, handle) != 0) return -1;
    int32_t result = mzrebuild_locked(database);
    if (mzunlock_whole(database, handle) != 0) return -1;
    return result;
}
