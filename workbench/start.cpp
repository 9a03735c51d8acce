// The workbench's start routine, its menu tree and the help screen.
//
// The menu tree is one static table: the bar's items, then each drop-down
// with its items, each row with its text, hot key, emphasised letter and
// command code.  The start routine walks it in order to build the menus,
// lays them out as a bar with drop-downs and runs the bar until the user
// quits.

#include <cstdio>
#include <iterator>

#include "dbf/dbf.h"
#include "platform/keycodes.h"
#include "screen/screen.h"
#include "workbench/menu_codes.h"
#include "workbench/params.h"
#include "workbench/workbench.h"

namespace {

// The windows the start routine makes, kept for the whole run.
struct StartState {
    int16_t parameter;
    int16_t result;
    int16_t bar;
    // The drop-downs' window numbers: the bar items run nzrun on these
    // variables, so they live as long as the program.
    int16_t menus[WB_MENUS];
    char title[PARAMETER_TITLE_SIZE];
    // The drop-down handler of each routine item, by item number.
    int16_t (*handler[512])(int16_t, int16_t);
};

StartState g_start = {-1, -1, -1, {-1, -1, -1, -1, -1, -1, -1}, {0}, {}};

constexpr int16_t ALT_C = plkey::alt_letter('C'), ALT_D = plkey::alt_letter('D'), ALT_E = plkey::alt_letter('E'),
                  ALT_F = plkey::alt_letter('F'), ALT_I = plkey::alt_letter('I'), ALT_M = plkey::alt_letter('M'),
                  ALT_X = plkey::alt_letter('X'), ALT_H = plkey::alt_letter('H'), ALT_Q = plkey::alt_letter('Q');

constexpr MENU_ROW bar(const char *text, int16_t hot_key, int16_t emphasis, int16_t initial = 0) {
    return {MENU_BAR_DROP, text, hot_key, emphasis, 0, initial, nullptr, nullptr};
}
constexpr MENU_ROW open(int16_t (*handler)(int16_t, int16_t)) {
    return {MENU_OPEN, nullptr, 0, 0, 0, 0, handler, nullptr};
}
constexpr MENU_ROW item(const char *text, int16_t hot_key, int16_t emphasis, int16_t code, int16_t initial = 0) {
    return {MENU_ROUTINE, text, hot_key, emphasis, code, initial, nullptr, nullptr};
}
constexpr MENU_ROW help(const char *text, int16_t emphasis, int16_t (*routine)()) {
    return {MENU_HELP, text, 'h', emphasis, 0, 0, nullptr, routine};
}
constexpr MENU_ROW separator(const char *text) { return {MENU_SEPARATOR, text, 0, 0, 0, 0, nullptr, nullptr}; }

const MENU_ROW tree[] = {
    // The bar, left to right.  None of its hot keys chooses at once: they
    // only make the item current, which opens its drop-down.
    bar("Conv.", ALT_C, 0),
    bar("Database", ALT_D, 0, 1),
    bar("Expression", ALT_E, 0),
    bar("Field", ALT_F, 0),
    bar("Index", ALT_I, 0),
    bar("Memo", ALT_M, 0),
    bar("Extended", ALT_X, 1),
    {MENU_BAR_HELP, "Help", ALT_H, 0, 0, 0, nullptr, help_screen},
    {MENU_BAR_QUIT, "Quit", ALT_Q, 0, -1, 0, nullptr, nullptr},

    // The drop-downs, in bar order.  A routine's hot key is the first
    // letter after its two-letter prefix; its code (workbench/menu_codes.h)
    // is that letter plus 256 for each item above it in the drop-down with
    // the same letter.
    open(conversion_command),
    item("czatod( char_string, len_string )", 'a', 2, CODE_CZATOD),
    item("czatoi( char_string, len_string )", 'a', 2, CODE_CZATOI),
    item("czatol( char_string, len_string )", 'a', 2, CODE_CZATOL),
    item("czdtoa( double_value, len, dec )", 'd', 2, CODE_CZDTOA),
    item("czdt_format( dbf_date, picture )", 'd', 2, CODE_CZDT_FORMAT),
    item("czdt_unformat( date_data, picture )", 'd', 2, CODE_CZDT_UNFORMAT),
    item("czencode( to, from, t_to, t_from )", 'e', 2, CODE_CZENCODE),
    item("czltoa( long_value, ptr, len )", 'l', 2, CODE_CZLTOA),

    open(database_command),
    item("dzbottom()", 'b', 2, CODE_DZBOTTOM),
    item("dzclose()", 'c', 2, CODE_DZCLOSE),
    item("dzcreate( name, ... )", 'c', 2, CODE_DZCREATE),
    item("dzdelete( rec_num )", 'd', 2, CODE_DZDELETE),
    item("dzdeleted()", 'd', 2, CODE_DZDELETED),
    item("dzgo( rec_num )", 'g', 2, CODE_DZGO),
    item("dzlock( lock_code, wait )", 'l', 2, CODE_DZLOCK),
    item("dzpack()", 'p', 2, CODE_DZPACK),
    item("dzrecall(rec_num)", 'r', 2, CODE_DZRECALL),
    item("dzreccount()", 'r', 2, CODE_DZRECCOUNT),
    item("dzrecno()", 'r', 2, CODE_DZRECNO),
    item("dzref( name )", 'r', 2, CODE_DZREF),
    item("dzseek( search_string )", 's', 2, CODE_DZSEEK),
    item("dzselect( base_ref )", 's', 2, CODE_DZSELECT),
    item("dzskip( num_records )", 's', 2, CODE_DZSKIP),
    item("dzunlock( lock_code )", 'u', 2, CODE_DZUNLOCK),
    item("dzuse( name )", 'u', 2, CODE_DZUSE, 1),
    item("dztop()", 't', 2, CODE_DZTOP),
    item("dzwrite( rec_num )", 'w', 2, CODE_DZWRITE),
    item("dzzap( start_rec, end_rec )", 'z', 2, CODE_DZZAP),

    open(expression_command),
    item("ezeval( expression )", 'e', 2, CODE_EZEVAL),
    item("ezpriority( operator_char )", 'p', 2, CODE_EZPRIORITY),
    item("eztype()", 't', 2, CODE_EZTYPE),

    open(field_command),
    help("Field Ref. Number Help", 18, field_ref_help),
    separator(""),
    item("fzdecimals( field_ref )", 'd', 2, CODE_FZDECIMALS),
    item("fzj_ref( j_field )", 'j', 2, CODE_FZJ_REF),
    item("fzname( field_ref )", 'n', 2, CODE_FZNAME),
    item("fznum_fields( )", 'n', 2, CODE_FZNUM_FIELDS),
    item("fzptr( field_ref )", 'p', 2, CODE_FZPTR),
    item("fzrecord()", 'r', 2, CODE_FZRECORD),
    item("fzrecord_width()", 'r', 2, CODE_FZRECORD_WIDTH),
    item("fzref( field_name )", 'r', 2, CODE_FZREF),
    item("fzreplace( field_ref, ptr )", 'r', 2, CODE_FZREPLACE),
    item("fzstr( field_ref )", 's', 2, CODE_FZSTR),
    item("fztrue( field_ref )", 't', 2, CODE_FZTRUE),
    item("fztype( field_ref )", 't', 2, CODE_FZTYPE),
    item("fzvalue( field_ref )", 'v', 2, CODE_FZVALUE),
    item("fzwidth( field_ref )", 'w', 2, CODE_FZWIDTH),

    open(index_command),
    help("Index File Reference Number Help", 28, index_ref_help),
    separator(""),
    item("izadd( index_ref, key_ptr, rec_num )", 'a', 2, CODE_IZADD),
    item("izbottom( index_ref )", 'b', 2, CODE_IZBOTTOM),
    item("izcheck( index_ref )", 'c', 2, CODE_IZCHECK),
    item("izclose( index_ref )", 'c', 2, CODE_IZCLOSE),
    item("izeval( index_ref )", 'e', 2, CODE_IZEVAL),
    item("izgo( index_ref, key_ptr, rec_num )", 'g', 2, CODE_IZGO),
    item("izindex( name, expression, unique, safety )", 'i', 2, CODE_IZINDEX),
    item("izlock( index_ref, wait )", 'l', 2, CODE_IZLOCK),
    item("izopen( name )", 'o', 2, CODE_IZOPEN),
    item("izref( name )", 'r', 2, CODE_IZREF),
    item("izreindex( index_ref )", 'r', 2, CODE_IZREINDEX),
    item("izremove( index_ref, key_ptr, rec_num )", 'r', 2, CODE_IZREMOVE),
    item("izseek( index_ref, key_ptr )", 's', 2, CODE_IZSEEK),
    item("izseek_ref()", 's', 2, CODE_IZSEEK_REF),
    item("izselect( index_ref )", 's', 2, CODE_IZSELECT),
    item("izskip( index_ref, n )", 's', 2, CODE_IZSKIP),
    item("iztop( index_ref )", 't', 2, CODE_IZTOP),
    item("iztype( index_ref )", 't', 2, CODE_IZTYPE),
    item("izunlock( index_ref )", 'u', 2, CODE_IZUNLOCK),
    item("izunselect()", 'u', 2, CODE_IZUNSELECT),

    // The dBASE III memo items are reached by their second letter, t, apart
    // from their dBASE IV twins; their codes are 0x1000 plus the twin's.
    open(memo_command),
    item("mzcheck( field_ref )", 'c', 2, CODE_MZCHECK),
    item("mzconvert( memo_file_name )", 'c', 2, CODE_MZCONVERT),
    item("mzedit( field_ref, rec_num, editor, size )", 'e', 2, CODE_MZEDIT),
    item("mzexist( field_ref )", 'e', 2, CODE_MZEXIST),
    item("mzread( field_ref, rec_num, str, str_len )", 'r', 2, CODE_MZREAD),
    item("mzrenamed( memo_file_name )", 'r', 2, CODE_MZRENAMED),
    item("mzwrite( field_ref, rec_num, str, str_len )", 'w', 2, CODE_MZWRITE),
    separator("-------------------------------------------"),
    item("mtedit( field_ref, rec_num, editor, size )", 't', 1, CODE_MTEDIT),
    item("mtexist( field_ref )", 't', 1, CODE_MTEXIST),
    item("mtread( field_ref, rec_num, str, str_len )", 't', 1, CODE_MTREAD),
    item("mtwrite( field_ref, rec_num, str, str_len )", 't', 1, CODE_MTWRITE),

    open(extended_command),
    item("xzblank()", 'b', 2, CODE_XZBLANK),
    item("xzbottom()", 'b', 2, CODE_XZBOTTOM),
    item("xzbuffer( start_record, buffer, buffer_length )", 'b', 2, CODE_XZBUFFER),
    item("xzbuffer_copy( offset_record, buffer )", 'b', 2, CODE_XZBUFFER_COPY),
    item("xzedit()", 'e', 2, CODE_XZEDIT),
    item("xzfilter( (*filter_routine)()", 'f', 2, CODE_XZFILTER),
    item("xzgo( record_number )", 'g', 2, CODE_XZGO),
    item("xzinsert( record_number )", 'i', 2, CODE_XZINSERT),
    item("xzlist()", 'l', 2, CODE_XZLIST),
    item("xzrelate( expr, base_ref, index_ref, miss_code )", 'r', 2, CODE_XZRELATE),
    item("xzrelate_reset()", 'r', 2, CODE_XZRELATE_RESET),
    item("xzreplace( field_ref, record_number, value )", 'r', 2, CODE_XZREPLACE),
    item("xzseek( search_string )", 's', 2, CODE_XZSEEK),
    item("xzskip( num_records )", 's', 2, CODE_XZSKIP),
    item("xzsum( field_ref )", 's', 2, CODE_XZSUM),
    item("xztop()", 't', 2, CODE_XZTOP),
};

constexpr int TREE_ROWS = static_cast<int>(sizeof tree / sizeof tree[0]);


int16_t dispatch(int16_t code, int16_t item) {
    if (item < 0 || item >= static_cast<int16_t>(std::size(g_start.handler)) || !g_start.handler[item]) return 0;
    return run_command(g_start.handler[item], code, item);
}

// Builds the bar and the drop-downs from the table.  The bar window is
// selected when this begins; each MENU_OPEN row creates the next drop-down
// window, which then receives the rows that follow it.
void build_menus() {
    int bar_item = 0;
    int menu = -1;
    int16_t (*handler)(int16_t, int16_t) = nullptr;
    for (const MENU_ROW &row : tree) {
        if (row.kind == MENU_OPEN) {
            ++menu;
            g_start.menus[menu] = wzcreate(-1, -1, -1, -1);
            handler = row.handler;
            continue;
        }
        int16_t n = nzadd(row.text);
        // Every item but a separator has its hot key, which never chooses
        // at once.
        if (row.kind != MENU_SEPARATOR) nzhotkey(row.hot_key, 0, row.emphasis);
        switch (row.kind) {
            case MENU_BAR_DROP:
                nzon_current(nzrun, &g_start.menus[bar_item++], 0);
                break;
            case MENU_BAR_HELP:
                nzaction(row.help);
                break;
            case MENU_BAR_QUIT:
                nzaction(nullptr, row.code);
                break;
            case MENU_ROUTINE:
                // Through run_command, so that Esc in the prompts leaves
                // without calling the routine.
                if (n >= 0 && n < static_cast<int16_t>(std::size(g_start.handler))) {
                    g_start.handler[n] = handler;
                    nzaction(dispatch, row.code, n);
                } else {
                    nzaction(handler, row.code, n);
                }
                break;
            case MENU_HELP:
                // The help routine takes no arguments; the item's number is
                // passed in place of a code all the same.
                nzaction(row.help, n);
                break;
            case MENU_SEPARATOR:
                nzitem_skip(n, 1);
                break;
            default:
                break;
        }
        if (row.initial) nzinitial_item(n);
    }
}

}  // namespace

const MENU_ROW *menu_tree(int *rows) {
    if (rows != nullptr) *rows = TREE_ROWS;
    return tree;
}

int16_t parameter_window() { return g_start.parameter; }
int16_t result_window() { return g_start.result; }
int16_t bar_window() { return g_start.bar; }
int16_t menu_window(int16_t menu) { return menu >= 0 && menu < WB_MENUS ? g_start.menus[menu] : -1; }
char *parameter_title() { return g_start.title; }

int16_t help_screen() {
    // The sync mode in force, which the environment may have set.
    char sync_line[64];
    snprintf(sync_line, sizeof sync_line, "   Sync mode: %s (QUORIX_SYNC = off, normal or full).",
             uzsync_name(uzsync_mode(-1)));
    return wzmessage_box(" HELP ",
                         "   Use 'quorix' to test the use of Varnosk routines.",
                         "The pulldown menu system is used to select the routine.  Once",
                         "the routine is selected, 'quorix' prompts for the parameters,",
                         "executes the routine, and then displays the results.",
                         "",
                         "   Note that the <Alt> keys are used to select between options",
                         "on the top menu bar.  For example, to move to the database",
                         "routines, press <Alt D>.  In addition, <Alt X> is used for the",
                         "extended routines.",
                         "",
                         sync_line,
                         nullptr);
}

void workbench_start() {
    wzinit(15, 6, 135);
    dzinit(2, 2, 10, 1500);
    wzcurrent(wzerror_window());
    wzkeep_under();
    wzerase(-1);
    wzcaret(-1, -1);

    g_start.title[0] = 0;
    g_start.parameter = wzcreate(0, 0, 9, 79);
    wzheading(0, -1, g_start.title, 0x70);
    wzframe(WZ_DOUBLE_BORDER, 7);
    wzkeep_under();

    g_start.result = wzcreate(9, 0, 24, 79);
    wzframe(WZ_DOUBLE_BORDER, 7);
    wzheading(0, -1, " Return Code and Status Information ", 0x70);
    wzkeep_under();

    // The bar keeps the library's default exit keys (Esc and Ctrl+C end it);
    // the drop-downs made afterwards have none, and end on every Alt+letter
    // (the letter keys' scan codes run from Q's to M's).
    g_start.bar = wzcreate(-1, -1, -1, -1);
    nzdefault_exits(0, 0, ALT_Q, ALT_M);
    wzcurrent(g_start.bar);
    build_menus();

    nzpulldown(g_start.bar);
    nzrun(&g_start.bar);
    wzexit(0);
}
