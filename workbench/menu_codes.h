// The command codes of the menu tree's routine items, one name each.  The
// tree in start.cpp gives each routine item its code by these names, and
// the drop-down's handler tells its commands apart by the same names.
//
// A code is the item's hot-key letter plus 256 for every item above it in
// the same drop-down with that letter (d is 100, so "dzdelete( rec_num )"
// has 100 and "dzdeleted()" 356); the dBASE III memo items add 0x1000 to
// the code of their dBASE IV twin.
#pragma once

#include <cstdint>

enum MenuCode : int16_t {
    // Conv. (conversion commands)
    CODE_CZATOD = 97,
    CODE_CZATOI = 353,
    CODE_CZATOL = 609,
    CODE_CZDTOA = 100,
    CODE_CZDT_FORMAT = 356,
    CODE_CZDT_UNFORMAT = 612,
    CODE_CZENCODE = 101,
    CODE_CZLTOA = 108,

    // Database (database commands)
    CODE_DZBOTTOM = 98,
    CODE_DZCLOSE = 99,
    CODE_DZCREATE = 355,
    CODE_DZDELETE = 100,
    CODE_DZDELETED = 356,
    CODE_DZGO = 103,
    CODE_DZLOCK = 108,
    CODE_DZPACK = 112,
    CODE_DZRECALL = 114,
    CODE_DZRECCOUNT = 370,
    CODE_DZRECNO = 626,
    CODE_DZREF = 882,
    CODE_DZSEEK = 115,
    CODE_DZSELECT = 371,
    CODE_DZSKIP = 627,
    CODE_DZUNLOCK = 117,
    CODE_DZUSE = 373,
    CODE_DZTOP = 116,
    CODE_DZWRITE = 119,
    CODE_DZZAP = 122,

    // Expression (expression commands)
    CODE_EZEVAL = 101,
    CODE_EZPRIORITY = 112,
    CODE_EZTYPE = 116,

    // Field (field commands)
    CODE_FZDECIMALS = 100,
    CODE_FZJ_REF = 106,
    CODE_FZNAME = 110,
    CODE_FZNUM_FIELDS = 366,
    CODE_FZPTR = 112,
    CODE_FZRECORD = 114,
    CODE_FZRECORD_WIDTH = 370,
    CODE_FZREF = 626,
    CODE_FZREPLACE = 882,
    CODE_FZSTR = 115,
    CODE_FZTRUE = 116,
    CODE_FZTYPE = 372,
    CODE_FZVALUE = 118,
    CODE_FZWIDTH = 119,

    // Index (index commands)
    CODE_IZADD = 97,
    CODE_IZBOTTOM = 98,
    CODE_IZCHECK = 99,
    CODE_IZCLOSE = 355,
    CODE_IZEVAL = 101,
    CODE_IZGO = 103,
    CODE_IZINDEX = 105,
    CODE_IZLOCK = 108,
    CODE_IZOPEN = 111,
    CODE_IZREF = 114,
    CODE_IZREINDEX = 370,
    CODE_IZREMOVE = 626,
    CODE_IZSEEK = 115,
    CODE_IZSEEK_REF = 371,
    CODE_IZSELECT = 627,
    CODE_IZSKIP = 883,
    CODE_IZTOP = 116,
    CODE_IZTYPE = 372,
    CODE_IZUNLOCK = 117,
    CODE_IZUNSELECT = 373,

    // Memo (memo commands)
    CODE_MZCHECK = 99,
    CODE_MZCONVERT = 355,
    CODE_MZEDIT = 101,
    CODE_MZEXIST = 357,
    CODE_MZREAD = 114,
    CODE_MZRENAMED = 370,
    CODE_MZWRITE = 119,
    CODE_MTEDIT = 0x1065,
    CODE_MTEXIST = 0x1165,
    CODE_MTREAD = 0x1072,
    CODE_MTWRITE = 0x1077,

    // Extended (extended commands)
    CODE_XZBLANK = 98,
    CODE_XZBOTTOM = 354,
    CODE_XZBUFFER = 610,
    CODE_XZBUFFER_COPY = 866,
    CODE_XZEDIT = 101,
    CODE_XZFILTER = 102,
    CODE_XZGO = 103,
    CODE_XZINSERT = 105,
    CODE_XZLIST = 108,
    CODE_XZRELATE = 114,
    CODE_XZRELATE_RESET = 370,
    CODE_XZREPLACE = 626,
    CODE_XZSEEK = 115,
    CODE_XZSKIP = 371,
    CODE_XZSUM = 627,
    CODE_XZTOP = 116,
};
