// Editing a memo text with an external program through a work file in the
// current directory.  The program is started directly (no shell), with the
// work file's name as its one argument, and has the terminal while it runs.

#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "memo/memo.h"
#include "memo/memo_internal.h"
#include "platform/platform.h"

namespace {

using ReadText = int16_t (*)(int32_t, int32_t, char *, int16_t);
using WriteText = int16_t (*)(int32_t, int32_t, const char *, int16_t);

// The work file and the buffer, given back on every way out.
struct EditTaken {
    char name[16];
    char *buffer = nullptr;
    int16_t handle = -1;
    bool created = false;
    ~EditTaken() {
        if (handle >= 0) pl_close(handle);
        if (created) pl_delete(name);
        if (buffer != nullptr) hzrelease(buffer);
    }
};

int16_t edit(int32_t field_ref, int32_t rec_num, const char *editor, int16_t size, ReadText read_text,
             WriteText write_text) {
    EditTaken t;
    mzwork_name(t.name, pl_pid());
    if (size <= 0) return -1;
    t.buffer = static_cast<char *>(hzalloc_quiet(static_cast<uint16_t>(size)));
    if (t.buffer == nullptr) return 1;
    int16_t n = read_text(field_ref, rec_num, t.buffer, size);
    if (n < 0) return -1;

    t.handle = uzopen_file(t.name, UZ_RECREATE);
    if (t.handle < 0) return -1;
    t.created = true;
    if (!mzwrite_exact(t.handle, 0, t.buffer, n)) {
        uzreport(ERR_WRITING_FILE, t.name, nullptr);
        return -1;
    }
    pl_close(t.handle);
    t.handle = -1;

    if (editor == nullptr) editor = "";
    if (pl_run(editor, t.name) != 0) {
        uzreport(ERR_MEMO_EDITOR, editor, nullptr);
        return -1;
    }

    t.handle = uzopen_file(t.name, UZ_OPEN);
    if (t.handle < 0) return -1;
    int32_t m = pl_read(t.handle, 0, t.buffer, size);
    if (m < 0) {
        uzreport(ERR_READING_FILE, t.name, nullptr);
        return -1;
    }
    pl_close(t.handle);
    t.handle = -1;
    pl_delete(t.name);
    t.created = false;
    return write_text(field_ref, rec_num, t.buffer, static_cast<int16_t>(m)) < 0 ? -1 : 0;
}

}  // namespace

void mzwork_name(char *name, int32_t process) {
    uint32_t digits = static_cast<uint32_t>(process < 0 ? -static_cast<int64_t>(process) : process) % 10000;
    std::snprintf(name, 9, "MEMO%04u", static_cast<unsigned>(digits));
}

int16_t mzedit(int32_t field_ref, int32_t rec_num, const char *editor, int16_t size) {
    return edit(field_ref, rec_num, editor, size, mzread, mzwrite);
}

int16_t mtedit(int32_t field_ref, int32_t rec_num, const char *editor, int16_t size) {
    return edit(field_ref, rec_num, editor, size, mtread, mtwrite);
}
