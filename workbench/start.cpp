// The workbench's start routine, its menu tree and the help screen.
//
// The menu tree is one static table: the bar's items, then each drop-down
// with its items, each row with its text, hot key, emphasised letter and
// command code.  The start routine walks it in order to build the menus,
// lays them out as a bar with drop-downs and runs the bar until the user
// quits.

#include "dbf/dbf.h"
#include "platform/keycodes.h"
#include "screen/screen.h"
#include "workbench/workbench.h"

namespace {

struct WorkbenchWindows {
    int16_t parameter;
    int16_t result;
    int16_t bar;
    // The drop-downs' window numbers: the bar items run nzrun on these
    // variables, so they live as long as the program.
    int16_t menus[WB_MENUS];
    char title[PARAMETER_TITLE_SIZE];
};

WorkbenchWindows windows = {-1, -1, -1, {-1, -1, -1, -1, -1, -1, -1}, {0}};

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
    // letter after its two-letter prefix; its code is that letter plus 256
    // for each item above it in the drop-down with the same letter.
    open(conversion_command),
    item("czatod( char_string, len_string )", 'a', 2, 97),
    item("czatoi( char_string, len_string )", 'a', 2, 353),
    item("czatol( char_string, len_string )", 'a', 2, 609),
    item("czdtoa( double_value, len, dec )", 'd', 2, 100),
    item("czdt_format( dbf_date, picture )", 'd', 2, 356),
    item("czdt_unformat( date_data, picture )", 'd', 2, 612),
    item("czencode( to, from, t_to, t_from )", 'e', 2, 101),
    item("czltoa( long_value, ptr, len )", 'l', 2, 108),

    open(database_command),
    item("dzbottom()", 'b', 2, 98),
    item("dzclose()", 'c', 2, 99),
    item("dzcreate( name, ... )", 'c', 2, 355),
    item("dzdelete( rec_num )", 'd', 2, 100),
    item("dzdeleted()", 'd', 2, 356),
    item("dzgo( rec_num )", 'g', 2, 103),
    item("dzlock( lock_code, wait )", 'l', 2, 108),
    item("dzpack()", 'p', 2, 112),
    item("dzrecall(rec_num)", 'r', 2, 114),
    item("dzreccount()", 'r', 2, 370),
    item("dzrecno()", 'r', 2, 626),
    item("dzref( name )", 'r', 2, 882),
    item("dzseek( search_string )", 's', 2, 115),
    item("dzselect( base_ref )", 's', 2, 371),
    item("dzskip( num_records )", 's', 2, 627),
    item("dzunlock( lock_code )", 'u', 2, 117),
    item("dzuse( name )", 'u', 2, 373, 1),
    item("dztop()", 't', 2, 116),
    item("dzwrite( rec_num )", 'w', 2, 119),
    item("dzzap( start_rec, end_rec )", 'z', 2, 122),

    open(expression_command),
    item("ezeval( expression )", 'e', 2, 101),
    item("ezpriority( operator_char )", 'p', 2, 112),
    item("eztype()", 't', 2, 116),

    open(field_command),
    help("Field Ref. Number Help", 18, field_ref_help),
    separator(""),
    item("fzdecimals( field_ref )", 'd', 2, 100),
    item("fzj_ref( j_field )", 'j', 2, 106),
    item("fzname( field_ref )", 'n', 2, 110),
    item("fznum_fields( )", 'n', 2, 366),
    item("fzptr( field_ref )", 'p', 2, 112),
    item("fzrecord()", 'r', 2, 114),
    item("fzrecord_width()", 'r', 2, 370),
    item("fzref( field_name )", 'r', 2, 626),
    item("fzreplace( field_ref, ptr )", 'r', 2, 882),
    item("fzstr( field_ref )", 's', 2, 115),
    item("fztrue( field_ref )", 't', 2, 116),
    item("fztype( field_ref )", 't', 2, 372),
    item("fzvalue( field_ref )", 'v', 2, 118),
    item("fzwidth( field_ref )", 'w', 2, 119),

    open(index_command),
    help("Index File Reference Number Help", 28, index_ref_help),
    separator(""),
    item("izadd( index_ref, key_ptr, rec_num )", 'a', 2, 97),
    item("izbottom( index_ref )", 'b', 2, 98),
    item("izcheck( index_ref )", 'c', 2, 99),
    item("izclose( index_ref )", 'c', 2, 355),
    item("izeval( index_ref )", 'e', 2, 101),
    item("izgo( index_ref, key_ptr, rec_num )", 'g', 2, 103),
    item("izindex( name, expression, unique, safety )", 'i', 2, 105),
    item("izlock( index_ref, wait )", 'l', 2, 108),
    item("izopen( name )", 'o', 2, 111),
    item("izref( name )", 'r', 2, 114),
    item("izreindex( index_ref )", 'r', 2, 370),
    item("izremove( index_ref, key_ptr, rec_num )", 'r', 2, 626),
    item("izseek( index_ref, key_ptr )", 's', 2, 115),
    item("izseek_ref()", 's', 2, 371),
    item("izselect( index_ref )", 's', 2, 627),
    item("izskip( index_ref, n )", 's', 2, 883),
    item("iztop( index_ref )", 't', 2, 116),
    item("iztype( index_ref )", 't', 2, 372),
    item("izunlock( index_ref )", 'u', 2, 117),
    item("izunselect()", 'u', 2, 373),

    // The dBASE III memo items are reached by their second letter, t, apart
    // from their dBASE IV twins; their codes are 0x1000 plus the twin's.
    open(memo_command),
    item("mzcheck( field_ref )", 'c', 2, 99),
    item("mzconvert( memo_file_name )", 'c', 2, 355),
    item("mzedit( field_ref, rec_num, editor, size )", 'e', 2, 101),
    item("mzexist( field_ref )", 'e', 2, 357),
    item("mzread( field_ref, rec_num, str, str_len )", 'r', 2, 114),
    item("mzrenamed( memo_file_name )", 'r', 2, 370),
    item("mzwrite( field_ref, rec_num, str, str_len )", 'w', 2, 119),
    separator("-------------------------------------------"),
    item("mtedit( field_ref, rec_num, editor, size )", 't', 1, 0x1065),
    item("mtexist( field_ref )", 't', 1, 0x1165),
    item("mtread( field_ref, rec_num, str, str_len )", 't', 1, 0x1072),
    item("mtwrite( field_ref, rec_num, str, str_len )", 't', 1, 0x1077),

    open(extended_command),
    item("xzblank()", 'b', 2, 98),
    item("xzbottom()", 'b', 2, 354),
    item("xzbuffer( start_record, buffer, buffer_length )", 'b', 2, 610),
    item("xzbuffer_copy( offset_record, buffer )", 'b', 2, 866),
    item("xzedit()", 'e', 2, 101),
    item("xzfilter( (*filter_routine)()", 'f', 2, 102),
    item("xzgo( record_number )", 'g', 2, 103),
    item("xzinsert( record_number )", 'i', 2, 105),
    item("xzlist()", 'l', 2, 108),
    item("xzrelate( expr, base_ref, index_ref, miss_code )", 'r', 2, 114),
    item("xzrelate_reset()", 'r', 2, 370),
    item("xzreplace( field_ref, record_number, value )", 'r', 2, 626),
    item("xzseek( search_string )", 's', 2, 115),
    item("xzskip( num_records )", 's', 2, 371),
    item("xzsum( field_ref )", 's', 2, 627),
    item("xztop()", 't', 2, 116),
};

constexpr int TREE_ROWS = static_cast<int>(sizeof tree / sizeof tree[0]);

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
            windows.menus[menu] = wzcreate(-1, -1, -1, -1);
            handler = row.handler;
            continue;
        }
        int16_t n = nzadd(row.text);
        // Every item but a separator has its hot key, which never chooses
        // at once.
        if (row.kind != MENU_SEPARATOR) nzhotkey(row.hot_key, 0, row.emphasis);
        switch (row.kind) {
            case MENU_BAR_DROP:
                nzon_current(nzrun, &windows.menus[bar_item++], 0);
                break;
            case MENU_BAR_HELP:
                nzaction(row.help);
                break;
            case MENU_BAR_QUIT:
                nzaction(nullptr, row.code);
                break;
            case MENU_ROUTINE:
                nzaction(handler, row.code, n);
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

int16_t parameter_window() { return windows.parameter; }
int16_t result_window() { return windows.result; }
int16_t bar_window() { return windows.bar; }
int16_t menu_window(int16_t menu) { return menu >= 0 && menu < WB_MENUS ? windows.menus[menu] : -1; }
char *parameter_title() { return windows.title; }

int16_t help_screen() {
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
                         nullptr);
}

void workbench_start() {
    wzinit(15, 6, 135);
    dzinit(2, 2, 10, 1500);
    wzcurrent(wzerror_window());
    wzkeep_under();
    wzerase(-1);
    wzcaret(-1, -1);

    windows.title[0] = 0;
    windows.parameter = wzcreate(0, 0, 9, 79);
    wzheading(0, -1, windows.title, 0x70);
    wzframe(WZ_DOUBLE_BORDER, 7);
    wzkeep_under();

    windows.result = wzcreate(9, 0, 24, 79);
    wzframe(WZ_DOUBLE_BORDER, 7);
    wzheading(0, -1, " Return Code and Status Information ", 0x70);
    wzkeep_under();

    // The bar keeps the library's default exit keys (Esc and Ctrl+C end it);
    // the drop-downs made afterwards have none, and end on every Alt+letter
    // (the letter keys' scan codes run from Q's to M's).
    windows.bar = wzcreate(-1, -1, -1, -1);
    nzdefault_exits(0, 0, ALT_Q, ALT_M);
    wzcurrent(windows.bar);
    build_menus();

    nzpulldown(windows.bar);
    nzrun(&windows.bar);
    wzexit(0);
}
