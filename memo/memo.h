// Memo files (.DBT): the dBASE IV form with its free chain (mz routines),
// the dBASE III form (mt routines), conversion from III to IV, and editing a
// memo text with an external editor.
//
// A memo field (type M) holds the block number of its text's entry as
// decimal text; 0 (or blanks) means no text.  Every routine that takes a
// field reference works on the field's own database, whichever database is
// selected; the routines that name a record leave that database positioned
// on it.  A database's memo file is opened on first use and stays open with
// it until dzclose.
//
// Results: as everywhere in the library, -1 is an error already reported.
// Damaged memo files (a looping or backward free chain, a chain or record
// pointing beyond the end of the file, an entry longer than the file, an
// unusable block size) give error 140 with the memo file's name and what is
// wrong; no walk along a file goes further than the file's number of blocks.
#pragma once

#include <cstdint>
#include <type_traits>

#include "dbf/dbf.h"

// The result of mzcheck: five counts in this order.
struct MEMO_CHECK {
    int32_t free_entries;      // runs in the free chain
    int32_t free_blocks;       // blocks in the free chain
    int32_t adjacent_entries;  // runs that start where the one before ends
    int32_t lost_blocks;       // neither used by the field nor free
    int32_t used_blocks;       // taken by the field's texts
};
static_assert(std::is_standard_layout_v<MEMO_CHECK> && sizeof(MEMO_CHECK) == 20, "five 32-bit counts");

// ---------------------------------------------------------------------------
// dBASE IV memo files
// ---------------------------------------------------------------------------
// The memo file name of an open database: its file name with ".DBT" for the
// extension, directory kept, upper case.  A static buffer, overwritten by
// the next call; empty when the database is not open.
char *mzfile_name(int16_t database);
// Opens the memo file of a database after checking that its header names
// the database (error 620): the memo file handle, or -1.  An open file's
// handle is returned at once.
int16_t mzopen(int16_t database);
// Reads the text of the field in record rec_num into str (at most str_len - 1
// characters and a terminator; a longer text is cut): its length, or -1.
// Reads dBASE IV entries and dBASE III texts.  Record 0 or less gives an
// empty text; a record beyond the last, or one without text, returns 0 and
// leaves str as it was.
int16_t mzread(int32_t field_ref, int32_t rec_num, char *str, int16_t str_len);
// Writes str_len bytes of str as the field's text in record rec_num (0 or
// less, or beyond the last record: a new record) and writes the record:
// str_len (a negative one counts as 0), or -1.  An empty text frees the old
// entry and blanks the field.  A text that needs no more blocks than before
// keeps its place unless an earlier free run has room; freed blocks go into
// the free chain.  Holds the whole memo file locked from the chain walk
// until the record is written and the old entry is back in the chain; a
// failure on the way leaves the chain whole (some blocks may be lost).
int16_t mzwrite(int32_t field_ref, int32_t rec_num, const char *str, int16_t str_len);
// 1 when the current record's field holds a block number above 0, else 0.
int16_t mzexist(int32_t field_ref);
// Walks the free chain and the field's texts of every record: the address
// of the statistics (static, overwritten by the next call), or null.
MEMO_CHECK *mzcheck(int32_t field_ref);
// Rebuilds the free chain of a database's dBASE IV memo file from the
// texts its records name, for a chain that mzwrite and mzcheck refuse as
// damaged.  Every block that no text of any memo field of any record
// (deleted records included) takes becomes free: the gaps between the
// texts become the free runs, in block order, and the file is cut behind
// the last text.  Texts and records are not changed.  Holds the whole memo
// file locked.  The number of free blocks in the new chain, or -1 after a
// report (the file cannot be read, or is in the dBASE III form).  A stop
// half-way leaves the old chain in place: run it again.
int32_t mzrebuild_chain(int16_t database);
// Puts the bare name of memo_file_name (".DBT" unless it has an extension)
// into its header, after the files were renamed: 0, or -1.
int16_t mzrenamed(const char *memo_file_name);

// ---------------------------------------------------------------------------
// dBASE III memo files
// ---------------------------------------------------------------------------
// Opens the memo file of a database without looking at its header (block
// size 512): the handle, or -1.
int16_t mtopen(int16_t database);
// As mzread, opening the file in the dBASE III way first.
int16_t mtread(int32_t field_ref, int32_t rec_num, char *str, int16_t str_len);
// Writes the text ended by 0x1A, in its old place when it has room there,
// otherwise at the next free block; writes the block number blank-filled
// into the field and the record: str_len, or -1.
int16_t mtwrite(int32_t field_ref, int32_t rec_num, const char *str, int16_t str_len);
// As mzexist.
int16_t mtexist(int32_t field_ref);
// Turns the header of a dBASE III memo file into a dBASE IV header (block
// size 512, the next free block as the chain's head) and marks the database
// of the same name, when there is one, as a database with a dBASE IV memo
// file: 0, or -1.
int16_t mzconvert(const char *memo_file_name);

// ---------------------------------------------------------------------------
// Editing a memo text with an external program
// ---------------------------------------------------------------------------
// Writes the field's text of record rec_num to a new work file "MEMO" and
// four digits (those of the process number, or the next free ones: the
// file is made only under a name nobody holds, readable by the user alone),
// runs the program editor on it (no shell: the program's name and the work
// file's name are its two arguments), and writes what the file then holds
// back as the text, unless it is the text as it was.  At most size
// characters go either way: a longer text is not edited, and an edited
// text longer than that is refused; the old text stays.  So does it when
// the work file was removed or replaced while the editor ran (its name no
// longer leads to the file made).  0; 1 when there is no memory for the
// buffer; -1 on failure (error 600 when the editor cannot be run or a text
// is too long).  The work file is removed on every path.
int16_t mzedit(int32_t field_ref, int32_t rec_num, const char *editor, int16_t size);
// As mzedit, reading and writing with mtread and mtwrite.
int16_t mtedit(int32_t field_ref, int32_t rec_num, const char *editor, int16_t size);
// The work file's name for a process number: "MEMO" and its lowest four
// decimal digits ("MEMO0417" for 30417).  name needs 9 bytes.
void mzwork_name(char *name, int32_t process);

// ---------------------------------------------------------------------------
// For the database routines
// ---------------------------------------------------------------------------
// Creates the empty dBASE IV memo file of a new database named dbf_name
// (uzreplace_begin mode UZ_CREATE_NEW or UZ_RECREATE), written beside the
// name and renamed into place: 0; 1 when the file is in place but its
// folder could not be synced (reported, see uzreplace_commit); -1 after a
// report, with nothing under the name changed.
int16_t mzcreate(const char *dbf_name, int16_t mode);
// Closes the memo file of a database, if it is open.
void mzclose(DATABASE *db);
// Gives back the memo file's whole-file lock that memo writes under the
// database's whole-file lock keep until dzunlock: 0, or -1 after a report.
int16_t mzunlock_held(DATABASE *db);
