// dBASE expressions: a compiler from expression text to a compact byte code
// (EXPR_CODE) and an evaluator that runs the code against the current records
// of the open databases.  Both work in the library's expression work area
// (dzwork_start .. dzwork_end): while compiling, its first 64 bytes hold the
// operator stack and the code grows from its end downwards; while running,
// the whole area holds intermediate values and the result.
//
// Value types, by letter: C character, D date ("CCYYMMDD"), L logical
// (16-bit 1 or 0), N numeric (8-byte double; number and float fields both
// give N).
//
// None of these routines takes a lock or writes a file; the evaluator reads
// the record buffers as they stand (RECCOUNT() asks the file's length).
// Errors are reported with the expression's text (500-590).
#pragma once

#include <cstdint>

// A compiled expression is a plain byte sequence in a block of its own (taken
// with hzalloc; the caller gives it back with hzrelease).  Layout, read from
// its start (numbers little-endian):
//   0      1  3 (numeric-constant code)
//   1      8  reference number of the database selected while compiling, as
//             an IEEE double
//   9      1  2 (character-constant code)
//  10      1  n = length of the source text plus 1
//  11      n  the source text and a zero byte
//  11 + n     the expression tree in prefix order, each node's right operand
//             before its left operand; function nodes carry their argument
//             count and then their arguments, the last one first
using EXPR_CODE = char;

// Node codes of the tree.
constexpr uint8_t EZ_TRUE = 0;  // .T.
constexpr uint8_t EZ_FALSE = 1;  // .F.
constexpr uint8_t EZ_CHARACTER = 2;  // length byte, then the characters
constexpr uint8_t EZ_NUMBER = 3;     // 8-byte double
constexpr uint8_t EZ_ADD = 4;  // + (also joins texts)
constexpr uint8_t EZ_SUBTRACT = 5;  // - (also joins texts, blanks moved to the end)
constexpr uint8_t EZ_MULTIPLY = 6;  // *
constexpr uint8_t EZ_DIVIDE = 7;  // /
constexpr uint8_t EZ_POWER = 8;  // ** or ^
constexpr uint8_t EZ_AND = 9;  // .AND.
constexpr uint8_t EZ_OR = 10;  // .OR.
constexpr uint8_t EZ_NOT = 11;  // one operand
constexpr uint8_t EZ_GE = 12;  // >=
constexpr uint8_t EZ_LE = 13;  // <=
constexpr uint8_t EZ_GT = 14;  // >
constexpr uint8_t EZ_LT = 15;  // <
constexpr uint8_t EZ_EQ = 16;  // =
constexpr uint8_t EZ_NE = 17;        // <> or #
constexpr uint8_t EZ_CONTAINS = 18;  // $
constexpr uint8_t EZ_DATE = 19;  // DATE()
constexpr uint8_t EZ_DTOC = 20;  // DTOC(d)
constexpr uint8_t EZ_CTOD = 21;  // CTOD(c)
constexpr uint8_t EZ_RECNO = 22;  // RECNO()
constexpr uint8_t EZ_RECCOUNT = 23;  // RECCOUNT()
constexpr uint8_t EZ_TIME = 24;  // TIME()
constexpr uint8_t EZ_STR = 25;  // STR(n [, width [, decimals]])
constexpr uint8_t EZ_VAL = 26;  // VAL(c)
constexpr uint8_t EZ_SUBSTR = 27;  // SUBSTR(c, start [, length])
constexpr uint8_t EZ_IIF = 28;  // IIF(l, a, b)
constexpr uint8_t EZ_DELETED = 29;  // DELETED()
constexpr uint8_t EZ_DEL = 30;  // DEL(): "*" or a blank
constexpr uint8_t EZ_UPPER = 31;  // UPPER(c)
constexpr uint8_t EZ_DTOS = 32;  // DTOS(d)
constexpr uint8_t EZ_FIELD = 81;  // 4-byte field reference, low word first

// Operator-stack markers: an open parenthesis or function call, two spare
// markers with fixed priorities, and the value that stands for an empty stack.
constexpr uint8_t EZ_MARK_251 = 251;  // spare marker (priority 1); ends an operator run as ( does
constexpr uint8_t EZ_MARK_252 = 252;  // spare marker (priority 100)
constexpr uint8_t EZ_MARK_OPEN = 253;  // an open parenthesis or function call
constexpr uint8_t EZ_STACK_EMPTY = 254;  // the empty operator stack

// Bytes of the work area that hold the operator stack while compiling.
constexpr int32_t EZ_OPERATOR_STACK = 64;

// Compiles the zero-terminated text (null: an empty text) for the selected
// database: a field name names a field of the selected database, ALIAS->NAME
// one of the open database whose file ALIAS names.  On success stores the
// address of a new code block in *code (the caller gives it back with
// hzrelease; a null code only checks the text, the block released at once)
// and returns its length in bytes.  On failure -1 after 500 (an alias that
// names no open database), 520 (no "," or ")" after a function argument),
// 530 (the expression is not complete), 540 (no work area, or one too
// small for the code, a text of 255 characters or more, more than 255
// function arguments), 560 (a right bracket missing), 570 (an unknown
// function), 575 (an unknown operator), 580 (an unknown name or value) or
// 590 (an unterminated string); *code is left as it was.  Types are
// checked when the code runs.  Uses the work area, overwriting the last
// result.
int16_t ezcompile(const char *text, EXPR_CODE **code);

// Runs a compiled expression against the current records of the open
// databases, with the database selected while compiling selected meanwhile
// (the selection is the same after the call).  Returns the address of the
// result (the start of the work area, valid until the next evaluation or
// compilation): a zero-terminated text for C and D, a 16-bit 1 or 0 for L,
// an 8-byte double for N; or null after 510 (a null code), 540 (no work
// area, or intermediate values that do not fit it), 550 (an operand or
// argument of the wrong type, or too few arguments), 580 (a code
// that is not the compiler's) or 950 (RECCOUNT() and the file's length
// cannot be had: the program ends).  A code must not outlive the databases
// its fields name.
char *ezrun(const EXPR_CODE *code);

// Compiles the text for the selected database, runs it and releases the
// code in one call: the result and the errors as ezcompile and ezrun (a
// failed compilation sets eztype to -1).
char *ezeval(const char *text);

// The type letter of the last result ('C', 'D', 'L' or 'N'); -1 after a
// failed evaluation, 0 before the first one.  Reports nothing.
int16_t eztype();

// The priority of an operator code given as a signed byte (9 **, 8 * /, 7
// + - and anything not listed, 6 comparisons and $, 5 .NOT., 4 .AND., 3
// .OR., 2/1/100/0 for the markers 253/251/252/254).  Reports nothing.
int16_t ezpriority(int8_t code);
