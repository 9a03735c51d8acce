// The .DBT memo file layout, both forms, written down once.  Every routine
// that reads or writes a memo file takes its offsets from here and goes
// through the little-endian helpers of core/file.h.
//
// All numbers little-endian.  Block b starts at file offset b x block size.
//
// dBASE IV form, block 0 (the header):
//   offset size  content
//      0     4   first block of the free chain; in a file without free
//                runs, the first block beyond the end of the file
//      4     4   run length of the header's own chain entry: 0
//      8     8   the database's bare name (no directory, no extension),
//                upper case, followed by a zero byte when shorter
//     16     2   0
//     18     1   0x02
//     19     1   0x01
//     20     2   block size in bytes (512 in files made here)
//     22     4   0
// A new file is block 0 alone: these 26 bytes and zeros to the end of the
// block (so that block 1, the first block beyond the end, starts a block).
//
// dBASE IV memo entry (one text), from the first byte of its first block:
//      0     2   0xFFFF
//      2     2   offset of the text in the entry: 8
//      4     4   entry length = text length + 8
//      8     n   the text, no terminator
// It takes ceil(entry length / block size) consecutive blocks.  An entry
// that does not start with FF FF is a dBASE III text (below).
//
// Free chain: runs of consecutive free blocks linked in ascending block
// order from header bytes 0-3 (the header is the chain's first entry).  The
// first block of each run starts with a chain entry:
//      0     4   first block of the next run; the last run points to the
//                first block beyond the end of the file
//      4     4   number of blocks in this run
// The chain ends at the first block beyond the end of the file, which
// counts as a run of MZ_END_RUN blocks and is never written back.
//
// dBASE III form, block 0:
//      0     4   next free block: where the next appended text goes
//      4     1   0x1A
// The rest of block 0 is neither read nor written.  A text starts at the
// first byte of its block and is ended by one 0x1A byte, in blocks of 512.
#pragma once

#include <cstdint>

// dBASE IV header.
constexpr int MZH_CHAIN_HEAD = 0;  // header: first block of the free chain
constexpr int MZH_HEADER_RUN = 4;  // header: run length of the header's chain entry (0)
constexpr int MZH_NAME = 8;  // header: the database's bare name
constexpr int MZH_NAME_SIZE = 8;  // header: bytes of the name
constexpr int MZH_MARK1 = 18;  // header: the byte 0x02
constexpr int MZH_MARK2 = 19;  // header: the byte 0x01
constexpr int MZH_BLOCK_SIZE = 20;  // header: block size
constexpr int MZ_HEADER_SIZE = 26;  // header bytes written
// The part of the header that renaming and conversion rewrite.
constexpr int MZ_HEADER_REWRITE = 24;
constexpr uint8_t MZ_MARK1 = 0x02;  // value at MZH_MARK1
constexpr uint8_t MZ_MARK2 = 0x01;  // value at MZH_MARK2
constexpr int MZ_BLOCK = 512;  // block size of files made here

// dBASE IV entry.
constexpr int MZE_MARK = 0;  // entry: the mark 0xFFFF
constexpr int MZE_TEXT_OFFSET = 2;  // entry: offset of the text (8)
constexpr int MZE_LENGTH = 4;  // entry: entry length (text + 8)
constexpr int MZ_ENTRY_HEADER = 8;  // bytes before an entry's text
constexpr uint16_t MZ_ENTRY_MARK = 0xFFFF;  // value at MZE_MARK
// Longest text mzread takes apart.
constexpr int32_t MZ_TEXT_MAX = 32767;

// Chain entry.
constexpr int MZC_NEXT = 0;  // chain entry: first block of the next run
constexpr int MZC_RUN = 4;  // chain entry: blocks in the run
constexpr int MZ_CHAIN_ENTRY = 8;  // bytes of a chain entry
// Run length of the end of the chain; runs this long or longer (above
// MZ_WRITE_LIMIT) are never written back, and the check stops at runs of
// MZ_CHECK_LIMIT or more.
constexpr uint32_t MZ_END_RUN = 0x0FFFFFFF;
constexpr uint32_t MZ_WRITE_LIMIT = 0x000FFFFF;  // longest run written back into the chain
constexpr uint32_t MZ_CHECK_LIMIT = 0x00FFFFFF;  // runs this long end mzcheck's walk

// dBASE III header and texts.
constexpr int MTH_NEXT_FREE = 0;  // dBASE III header: next free block
constexpr int MTH_MARK = 4;  // dBASE III header: offset of the 0x1A
constexpr int MT_BLOCK = 512;  // dBASE III block size
constexpr uint8_t MT_END_OF_TEXT = 0x1A;  // ends a dBASE III text

// The whole-file lock of the writers: bytes 0 to MZ_LOCK_ALL - 1 of the
// memo file (the readers lock the range of the text they read within it).
constexpr int32_t MZ_LOCK_ALL = 0x7FFFFFFF;
