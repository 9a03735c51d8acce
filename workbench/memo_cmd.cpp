// The Memo drop-down's command handler.  Every command works on the first
// memo field of the selected database, so the user never types a field
// reference; the two commands that rewrite a memo file's header ask first,
// and the whole screen is saved and restored around the external editor.

#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "memo/memo.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "workbench/menu_codes.h"
#include "workbench/params.h"
#include "workbench/workbench.h"

namespace {

// The results display shows no return value for this type.
constexpr int16_t RETURN_NOTHING = -1;
// The memo text buffer: at most 81 characters of a text are shown.
constexpr int16_t MEMO_TEXT_SIZE = 82;
// The whole screen, two bytes a cell.
constexpr int16_t SCREEN_BYTES = PL_ROWS * PL_COLS * 2;
constexpr int16_t USING_COLUMN = 25;

struct MemoCmdState {
    char text[MEMO_TEXT_SIZE];
    char file_name[UZ_PATH_ROOM];
    char counts[5][8];
};
MemoCmdState g_memo_cmd;

// The first memo field of the selected database, or -1.
int32_t memo_field() {
    if (dzcurrent() == nullptr) return -1;
    int16_t n = fznum_fields();
    for (int16_t j = 1; j <= n; ++j) {
        int32_t ref = fzj_ref(j);
        if (fztype(ref) == 'M') return ref;
    }
    return -1;
}

void show_check(int32_t field) {
    return_type() = RETURN_NOTHING;
    const MEMO_CHECK *s = mzcheck(field);
    if (s == nullptr) return;
    const int32_t values[5] = {s->free_entries, s->free_blocks, s->adjacent_entries, s->lost_blocks,
                               s->used_blocks};
    for (int i = 0; i < 5; ++i) {
        czltoa(values[i], g_memo_cmd.counts[i], 5);
        g_memo_cmd.counts[i][5] = '\0';
    }
    wzmessage_box(" mzcheck Results ", "No. of Entries in Free Chain:", g_memo_cmd.counts[0], "",
                  "No. of Blocks in Free Chain:", g_memo_cmd.counts[1], "", "No. of Adjacent Entries in Free Chain:",
                  g_memo_cmd.counts[2], "", "No. of Lost Blocks:", g_memo_cmd.counts[3], "", "No. of Blocks Used:",
                  g_memo_cmd.counts[4], nullptr);
}

void read_text(int32_t field, int16_t (*routine)(int32_t, int32_t, char *, int16_t)) {
    prompt("rec_num");
    int16_t n = routine(field, param_long(0), g_memo_cmd.text, MEMO_TEXT_SIZE);
    int_result() = n;
    if (n >= 1) {
        text_result() = g_memo_cmd.text;
        result_message() = "Parameter 'str': ";
        return_type() = RETURN_MESSAGE;
    }
}

void write_text(int32_t field, int16_t (*routine)(int32_t, int32_t, const char *, int16_t)) {
    prompt("rec_num");
    prompt("str");
    int32_t record = param_long(0);
    const char *text = param_text(1);
    int_result() = routine(field, record, text, static_cast<int16_t>(std::strlen(text)));
}

// The editor gets the screen back exactly as it was; the typed program name
// loses its trailing blanks, which belong to the prompt and not to the name.
void edit_text(int32_t field, int16_t (*routine)(int32_t, int32_t, const char *, int16_t)) {
    char *screen = static_cast<char *>(hzalloc(SCREEN_BYTES));
    prompt("rec_num");
    prompt("editor_name");
    prompt("max_size");
    int32_t record = param_long(0);
    if (screen == nullptr) {
        int_result() = -1;
        return;
    }
    char editor[PROMPT_SLOT_SIZE];
    std::memcpy(editor, param_text(1), PROMPT_SLOT_SIZE);
    cztrim(editor, PROMPT_SLOT_SIZE);
    wzscreen_read(0, 0, screen, SCREEN_BYTES);
    int_result() = routine(field, record, editor, param_int(2));
    wzscreen_write(0, 0, screen, SCREEN_BYTES);
    hzrelease(screen);
    wzcaret(-1, -1);
}

// mzconvert and mzrenamed: the routine runs only after "y" or "Y" in the box.
void confirm_and_run(const char *title, const char *line3, const char *line4, int16_t (*routine)(const char *),
                     const char *declined) {
    prompt("memo_file_name");
    const char *typed = param_text(0);
    if (uzfile_name(g_memo_cmd.file_name, sizeof g_memo_cmd.file_name, typed, ".DBT") < 0)
        std::snprintf(g_memo_cmd.file_name, sizeof g_memo_cmd.file_name, "%s", typed);
    int16_t key = wzmessage_box(title, "Are you sure the file", g_memo_cmd.file_name, line3, line4, nullptr);
    int_result() = key;
    if (key == 'y' || key == 'Y') {
        int_result() = routine(typed);
    } else {
        result_message() = declined;
        text_result() = "";
        return_type() = RETURN_MESSAGE;
    }
}

// The command's prompts, the call and its result; false for a code that
// names no command.
bool run_command(int16_t code, int32_t field) {
    switch (code) {
        case CODE_MZCHECK: show_check(field); break;
        case CODE_MZEXIST: int_result() = mzexist(field); break;
        case CODE_MTEXIST: int_result() = mtexist(field); break;
        case CODE_MZREAD: read_text(field, mzread); break;
        case CODE_MTREAD: read_text(field, mtread); break;
        case CODE_MZWRITE: write_text(field, mzwrite); break;
        case CODE_MTWRITE: write_text(field, mtwrite); break;
        case CODE_MZEDIT: edit_text(field, mzedit); break;
        case CODE_MTEDIT: edit_text(field, mtedit); break;
        case CODE_MZCONVERT:
            confirm_and_run(" Memo File Conversion ", "is a dBASE III (III PLUS) memo file to be",
                            "converted to a dBASE IV memo file ?  (Y/N)", mzconvert, "'mzconvert' was not executed.");
            break;
        case CODE_MZRENAMED:
            confirm_and_run(" Memo File Renaming ", "is a dBASE IV memo file which has", "been renamed using DOS ?  (Y/N)",
                            mzrenamed, "'mzrenamed' was not executed.");
            break;
        default: return false;
    }
    return true;
}

}  // namespace

int16_t memo_command(int16_t code, int16_t item) {
    std::memset(g_memo_cmd.text, 0, sizeof g_memo_cmd.text);
    int32_t field = memo_field();
    if (field < 0 && code != CODE_MZCONVERT && code != CODE_MZRENAMED) {
        wzmessage_box("", "There are no Memo Fields in the Database.", "Press a Key", nullptr);
        return 0;
    }
    command_begin(item);
    if (field >= 0) {
        int16_t row = static_cast<int16_t>(wzrow_now() + 1);
        wzput_string(row, USING_COLUMN, "Using Memo Field: ");
        wzput_here(fzname(field)->name);
        wzmove(static_cast<int16_t>(row + 1), 0);
    }
    bool known = run_command(code, field);
    int16_t key = known ? show_results() : -1;
    wzhide(parameter_window());
    command_reset();
    return key;
}
