// Editing a memo text with an external program through a work file in the
// current directory.  The program is started directly (no shell), with the
// work file's name as its one argument, and has the terminal while it runs.
//
// The current directory may be shared with other users, so the work file
// is made under a new name only (never through a link or over a file that
// is there: another name is tried), readable by the user alone, and what
// is read back is the file that was made, through its own handle: when the
// name no longer leads to that file, the text is left as it was.
//
// Nothing is ever cut: a text longer than the editing size is not handed to
// the editor, and a text the editor made longer is refused; in both cases
// the old text stays.  A text the editor left as it was is not written.

#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "memo/dbt.h"
#include "memo/memo.h"
#include "memo/memo_internal.h"
#include "platform/platform.h"

namespace {

using ReadText = int16_t (*)(int32_t, int32_t, char *, int16_t);
using WriteText = int16_t (*)(int32_t, int32_t, const char *, int16_t);

// Names tried for the work file before giving up.
constexpr int kWorkNameTries = 100;

// The work file and the buffer, given back on every way out.
struct EditTaken {
    char name[16] = "";
    char *buffer = nullptr;
    int16_t handle = -1;
    bool created = false;
    ~EditTaken() {
        if (handle >= 0) pl_close(handle);
        if (created) pl_delete(name);
        if (buffer != nullptr) hzrelease(buffer);
    }
};

// Makes the work file under the first free name from the process number
// on: 0, or -1 after a report.
int16_t create_work_file(EditTaken &t) {
    const int32_t pid = pl_pid();
    for (int i = 0; i < kWorkNameTries; ++i) {
        mzwork_name(t.name, pid + i);
        int handle = pl_create_private(t.name);
        if (handle >= 0) {
            t.handle = static_cast<int16_t>(handle);
            t.created = true;
            return 0;
        }
        if (handle != -2) break;
    }
    uzreport(ERR_CREATING_FILE, t.name, uzos_reason(), nullptr);
    return -1;
}

// True when the work file holds exactly the n bytes of text (the editor
// left the text as it was).  A read that fails counts as a change: the
// read that follows reports it.
bool unchanged(int16_t handle, const char *text, int32_t n) {
    if (pl_length(handle) != n) return false;
    char chunk[512];
    for (int32_t at = 0; at < n;) {
        int32_t want = n - at < static_cast<int32_t>(sizeof chunk) ? n - at : static_cast<int32_t>(sizeof chunk);
        if (pl_read(handle, at, chunk, want) != want || std::memcmp(chunk, text + at, static_cast<size_t>(want)) != 0)
            return false;
        at += want;
    }
    return true;
}

bool same_file(const PlFileId &a, const PlFileId &b) { return a.device == b.device && a.inode == b.inode; }

int16_t edit(int32_t field_ref, int32_t rec_num, const char *editor, int16_t size, ReadText read_text,
             WriteText write_text) {
    EditTaken t;
    if (size <= 0) return -1;
    // Room for one character more than may be edited, so that a longer
    // text shows, and the terminator.
    const int32_t limit = size < MZ_TEXT_MAX - 2 ? size : MZ_TEXT_MAX - 2;
    const int32_t room = limit + 2;
    t.buffer = static_cast<char *>(hzalloc_quiet(static_cast<uint16_t>(room)));
    if (t.buffer == nullptr) return 1;
    int16_t n = read_text(field_ref, rec_num, t.buffer, static_cast<int16_t>(room));
    if (n < 0) return -1;
    if (n > limit) {
        char text[80];
        std::snprintf(text, sizeof text, "The Text is Longer than %ld Characters: it is Left as it is",
                      static_cast<long>(limit));
        uzreport(ERR_MEMO_EDITOR, text, nullptr);
        return -1;
    }

    if (create_work_file(t) < 0) return -1;
    PlFileId made{};
    if (pl_file_id(t.handle, &made) != 0 || !mzwrite_exact(t.handle, 0, t.buffer, n)) {
        uzreport(ERR_WRITING_FILE, t.name, uzos_reason(), nullptr);
        return -1;
    }

    if (editor == nullptr) editor = "";
    if (pl_run(editor, t.name) != 0) {
        uzreport(ERR_MEMO_EDITOR, editor, nullptr);
        return -1;
    }

    // The name must still lead to the file made: a file put in its place
    // (a link to another file, a copy) is not read.
    PlFileId now{};
    if (pl_name_id(t.name, &now) != 0) {
        uzreport(ERR_OPENING_FILE, t.name, "The Work File was Removed while the Editor Ran", nullptr);
        return -1;
    }
    if (!same_file(now, made)) {
        uzreport(ERR_OPENING_FILE, t.name, "The Work File was Replaced while the Editor Ran: the Text is Left as it is",
                 nullptr);
        return -1;
    }
    if (unchanged(t.handle, t.buffer, n)) return 0;
    int32_t m = pl_read(t.handle, 0, t.buffer, limit + 1);
    if (m < 0) {
        uzreport(ERR_READING_FILE, t.name, uzos_reason(), nullptr);
        return -1;
    }
    if (m > limit) {
        char text[80];
        std::snprintf(text, sizeof text, "The Edited Text is Longer than %ld Characters: the Old Text is Kept",
                      static_cast<long>(limit));
        uzreport(ERR_MEMO_EDITOR, text, nullptr);
        return -1;
    }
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
