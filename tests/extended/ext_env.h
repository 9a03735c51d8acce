// Shared set-up of the extended-routine tests: a scratch folder that is the
// current directory, the script console with keys to dismiss error
// reports, the library started, and small databases made on demand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tempdir.h"

class ExtTest : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A database NAME C 10, QTY N 5 with n records: NAME "R<i>", QTY i.
    static int16_t make_db(const char *name, int n);
    // The records of a database file as stored (deletion flag first), read
    // from the file itself.
    static std::vector<std::string> records_on_file(const char *file);
    // The record count in a file's header.
    static uint32_t header_count(const char *file);
    // The NAME field of the record buffer of the selected database, without
    // trailing blanks.
    static std::string name_now();
};

// The records that make_db writes, as stored.
std::string stored_record(int i);
