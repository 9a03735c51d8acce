// Memo files (.DBT): the dBASE IV form with its free chain (mz routines),
// the dBASE III form (mt routines), conversion from III to IV, and editing a
// memo text with an external editor.
//
// A memo field (type M) holds the block number of its text's entry as
// decimal text; 0 (or blanks) means no text.  Every routine that takes a
// field reference works on the field's own database, whichever database is
// selected (the selection is the same after the call); the routines that
// name a record read it first (dzgo, which takes its record lock and keeps
// it, and replaces whatever the record buffer held) and leave that database
// positioned on it.  A database's memo file is opened on first use and
// stays open with it until dzclose.
//
// Results: as everywhere in the library, -1 is an error already reported.
// A field reference that names no field of an open database gives 240.
// Databases of the FoxPro forms (version bytes 0x30-0x32, 0xF5, 0xFB) are
// refused by every memo routine with 120 and the reason.  Damaged memo
// files (a looping or backward free chain, a chain or record pointing
// beyond the end of the file, an entry longer than the file, an unusable
// block size) give error 140 with the memo file's name and what is wrong;
// no walk along a file goes further than the file's number of blocks.
// Each writer keeps to its form: mzwrite refuses a file that only the
// dBASE III routines have written (version byte 0x83, no dBASE IV marks),
// mtwrite one in the dBASE IV form, both with 160 and the reason.  A
// routine that needs the file as it stands first writes the texts that
// wait under the database's whole-file lock (see mzwrite): 160 when that
// write fails.
//
// Locks: the writers take the whole memo file (bytes 0 to MZ_LOCK_ALL),
// waiting when another program holds it, after giving back every index lock
// (memo locks rank after the database locks and before the record-count and
// index locks); under the database's whole-file lock they take it once and
// keep it until dzunlock(-1) or dzclose.  The readers lock the range of the
// text they read, waiting, and give it back (none under the kept lock).  A wait
// shows a box naming the file (with a screen); Esc gives it up with 400.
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
// the next call; empty when the database is not open (or the name would
// not fit).  Reports nothing, takes no lock.
char *mzfile_name(int16_t database);
// Opens the memo file of a database after checking that its header names
// the database (compared in any case) and that its block size is usable:
// the memo file handle, or -1 after 240 (the database is not open), 120
// (the file cannot be opened, or a FoxPro form), 620 (the header names
// another database) or 140 (the header is cut short, or its block size is
// below 8 or above 32,767).  An open file's handle is returned at once.
// Takes no lock, writes nothing.
int16_t mzopen(int16_t database);
// Reads the text of the field in record rec_num into str (at most str_len - 1
// characters and a terminator; a longer text is cut): its length, or -1.
// Reads dBASE IV entries and dBASE III texts (up to their 0x1A).  Record 0
// or less gives an empty text; a record beyond the last, or one without
// text, returns 0 and leaves str as it was (as does a str_len of 0).  -1
// for a negative str_len or a null str (no report), or after 240, the
// errors of mzopen (120, 620, 140), 140 (the text lies beyond the end of
// the file or its entry is damaged; a failed read), 640 (an entry longer
// than 32,767 bytes), 400 (a lock wait failed or was given up) or the
// errors of dzgo.  Locks: the record lock of rec_num (dzgo, kept), and the
// range of the text on the memo file while it reads (waiting; given back).
// Writes nothing.
int16_t mzread(int32_t field_ref, int32_t rec_num, char *str, int16_t str_len);
// Writes str_len bytes of str as the field's text in record rec_num (0 or
// less, or beyond the last record: a new record, its other fields blank) and
// writes the record: str_len (a negative one, or a null str, counts as 0),
// or -1.  The record is read first (dzgo), so the record buffer's unwritten
// changes are replaced by the record as the file has it.  An empty text
// frees the old entry and blanks the field.  The block number is written
// zero-filled, or right-aligned with blanks where the field spans a 4096-byte
// page boundary of the file and only that form, cut there by a killed
// write, still names the old text or the new one.  A text that needs no more
// blocks than before keeps its place unless an earlier free run has room;
// the new text never goes over the old one; freed blocks go into the free
// chain.  -1 after 240, the errors of mzopen (120, 620, 140), 140 (a
// damaged chain, header or old entry), 160 (a write or sync failed, a full
// disk, or a file in the dBASE III form), 400 (a lock wait failed or was
// given up), or the reports of dzgo and dzwrite (a key that breaks a unique
// index: 340, the record is not written and the new text's blocks are
// lost).
// Locks: the record lock of rec_num (dzgo; kept, as dzwrite keeps its record
// and index locks; an append's count lock is given back), and the whole
// memo file from the chain walk until the record is written and the old
// entry is back in the chain (given back at the end, kept under the
// database's whole-file lock).  A kill or a failure on the way leaves the
// record naming the old text or the new one, whole, and the chain whole;
// some blocks may be lost (mzcheck counts them).  In sync mode full the
// text and record are on the disk when it returns (under the whole-file
// lock: when that lock is given back).  Under the database's whole-file
// lock a new text for the end of the file whose record waits in the
// database's write-behind buffer (an append, no index files) waits with it
// in a buffer of its own and reaches the file before the records do (at
// dzunlock(-1), dzclose, a full buffer, an error report, or any memo
// routine that needs the file as it stands); a kill loses it with its
// record, leaving at worst lost blocks.
int16_t mzwrite(int32_t field_ref, int32_t rec_num, const char *str, int16_t str_len);
// 1 when the current record's field holds a block number above 0, else 0
// (also for a bad reference).  Looks only at the record buffer: reports
// nothing, takes no lock.
int16_t mzexist(int32_t field_ref);
// Walks the free chain and the field's texts of every record (deleted ones
// included): the address of the statistics (static, overwritten by the next
// call), or null after 240, the errors of mzopen (120, 620, 140), 140 (a
// damaged chain, a text beyond the end of the file or longer than it,
// blocks that two texts, or a text and the free chain, claim: "n Blocks are
// Claimed Twice (Record r)", or no memory for the walk), 900 (no buffer:
// the program ends) or the errors of dzgo and mzread.  Takes no memo file
// lock (the counts are those of the moment each part was read); reads each
// record with dzgo (record locks; the last one kept) and leaves the
// database on the last record.  Writes nothing.
MEMO_CHECK *mzcheck(int32_t field_ref);
// Rebuilds the free chain of a database's dBASE IV memo file from the
// texts its records name, for a chain that mzwrite and mzcheck refuse as
// damaged.  Every block that no text of any memo field of any record
// (deleted records included) takes becomes free: the gaps between the
// texts become the free runs, in block order, and the file is cut behind
// the last text.  Texts and records are not changed.  Holds the whole memo
// file locked (waiting; given back at the end, kept under the database's
// whole-file lock), and reads the records with dzgo (record locks, the last
// one kept).  The number of free blocks in the new chain, or -1 after 240
// (the database is not open), the errors of mzopen (120, 620, 140), 140
// (the file cannot be read, is too large, or no memory for the walk), 160
// (a write or the cut failed, or the file is in the dBASE III form), 400
// or the errors of dzgo.  A stop half-way leaves the old chain in place
// (the run entries are written first, the header's head last), the file
// perhaps shorter: run it again.
int32_t mzrebuild_chain(int16_t database);
// Puts the bare name of memo_file_name (".DBT" unless it has an extension)
// into its header, after the files were renamed: 0, or -1 after 120 (a name
// too long, or the file cannot be opened), 140 (the header is cut short) or
// 160 (the write or, in sync mode full, the sync failed).  Opens the file
// for the call only and takes no lock: call it while no other program uses
// the files.  One write of 24 bytes, which a kill completes or leaves out.
int16_t mzrenamed(const char *memo_file_name);

// ---------------------------------------------------------------------------
// dBASE III memo files
// ---------------------------------------------------------------------------
// Opens the memo file of a database without looking at its header (block
// size 512): the handle, or -1 after 240 (the database is not open) or 120
// (the file cannot be opened, or a FoxPro form).  An open file's handle is
// returned at once.  Takes no lock, writes nothing.
int16_t mtopen(int16_t database);
// As mzread, opening the file in the dBASE III way (mtopen) first when the
// database has not opened it yet; reports and locks as mzread.
int16_t mtread(int32_t field_ref, int32_t rec_num, char *str, int16_t str_len);
// Writes the text ended by 0x1A 0x1A, in its old place when it has room
// there (the rest of its old blocks blanked, in one write), otherwise at the
// next free block, which the header then moves past it (the header first,
// then the text); writes the block number blank-filled into the field and
// the record (0 or less, or beyond the last record: a new record).  The
// record is read first, as mzwrite does.  str_len (a negative one, or a
// null str, counts as 0), or -1 after 240, 120, 140 (the header or the old
// text cannot be read; an old text or next free block beyond the end of the
// file; the file would grow too large), 160 (a write or sync failed, a full
// disk, the file is in the dBASE IV form, or the record could not be
// written, after dzwrite's own report), 400 or the reports of dzgo.  Locks
// as mzwrite.  A kill or full disk before the record is written leaves the
// record naming its old text and at most the blocks behind the old end
// lost; a kill inside a rewrite in its place (a write of more than one
// page) can leave the start of the new text before the rest of the old
// one.
int16_t mtwrite(int32_t field_ref, int32_t rec_num, const char *str, int16_t str_len);
// As mzexist.
int16_t mtexist(int32_t field_ref);
// Turns a dBASE III memo file (".DBT" unless memo_file_name has an
// extension) into the dBASE IV form: every dBASE III text a record of the
// database of the same name (".DBF") names becomes a dBASE IV entry behind
// the old texts, each record is switched to its new entry, the database's
// version byte 0x83 becomes 0x8B, and the free chain is rebuilt from the
// records' texts (the old texts' blocks become free).  A database not open
// here is opened for the call (dzuse) and closed again; without a database
// beside it only the header is turned into a dBASE IV header.  The
// selection is the same after the call.  0, or -1 after 120 (a name too
// long, or the file cannot be opened), the reports of dzuse, 140 (a read
// failed, or no memory for the walk), 160 (a write, cut or sync failed, a
// full disk, or a dBASE IV file of another block size than 512), 640 (a
// text longer than 32,767 bytes: nothing is written), 400 or the errors
// of dzgo and dzwrite.  Holds the whole memo file locked (waiting) and
// writes the records with dzwrite (record locks); the version byte is
// written through a handle of its own.  A kill or a failure at any step
// leaves every record naming a whole text that the library reads; the old
// texts and unwritten reserved blocks are lost blocks, which converting
// again gives back.
int16_t mzconvert(const char *memo_file_name);

// ---------------------------------------------------------------------------
// Editing a memo text with an external program
// ---------------------------------------------------------------------------
// Writes the field's text of record rec_num to a new work file "MEMO" and
// four digits (those of the process number, or the next free ones: the
// file is made only under a name nobody holds, readable by the user alone),
// runs the program editor on it (no shell: the program's name and the work
// file's name are its two arguments; SIGINT and SIGQUIT are ignored in
// this process until it ends), and writes what the file then holds back as
// the text (mzwrite), unless it is the text as it was.  At most size
// characters (and at most 32,765) go either way: a longer text is not
// edited, and an edited text longer than that is refused; the old text
// stays.  So does it when the work file was removed or replaced while the
// editor ran (its name no longer leads to the file made).  0; 1 when there
// is no memory for the buffer (no report); -1 for a size of 0 or less (no
// report), or after 600 (the editor cannot be run, or a text is too long),
// 100 (the work file cannot be made), 160 (it cannot be written), 120 (it
// was removed or replaced), 140 (it cannot be read back) or the reports of
// mzread and mzwrite.  Locks as mzread, then as mzwrite; the record lock
// that mzread takes stays held while the editor runs, the memo file is not
// locked meanwhile.  The work file is removed on every path (a kill leaves
// it behind).
int16_t mzedit(int32_t field_ref, int32_t rec_num, const char *editor, int16_t size);
// As mzedit, reading and writing with mtread and mtwrite.
int16_t mtedit(int32_t field_ref, int32_t rec_num, const char *editor, int16_t size);
// The work file's name for a process number: "MEMO" and its lowest four
// decimal digits ("MEMO0417" for 30417; a negative number counts without
// its sign).  name needs 9 bytes.  Reports nothing.
void mzwork_name(char *name, int32_t process);

// ---------------------------------------------------------------------------
// For the database routines
// ---------------------------------------------------------------------------
// Creates the empty dBASE IV memo file of a new database named dbf_name
// (its name with ".DBT"; uzreplace_begin mode UZ_CREATE_NEW or UZ_RECREATE):
// block 0 in full (512 bytes: the chain's head 1, the bare name, the dBASE
// IV marks, block size 512), written beside the name, synced and renamed
// into place, so that a kill or a full disk leaves the old memo file (or
// none) and a temporary file beside it (a failure removes it).  0; 1 when
// the new file is in place but its folder could not be synced (160 "The new
// file is in place, but a power cut may still undo it ...", see
// uzreplace_commit); or -1 after 100 (a name too long, a file that exists
// for UZ_CREATE_NEW, one another program has open or this user may not
// replace, the new file cannot be made or renamed), 120 (the old file cannot
// be opened), 400 (the old file's open mark cannot be tested) or 160 (a
// write or sync failed), with nothing under the name changed.  Takes no
// lock on the memo file.
int16_t mzcreate(const char *dbf_name, int16_t mode);
// Closes the memo file of a database, if it is open (its locks go with it).
// Reports nothing.
void mzclose(DATABASE *db);
// Gives back the memo file's whole-file lock that memo writes under the
// database's whole-file lock keep until dzunlock: 0 (also when none is
// held), or -1 after 450.
int16_t mzunlock_held(DATABASE *db);
