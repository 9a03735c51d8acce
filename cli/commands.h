// The commands, one routine each, called by cli_main once the arguments
// are parsed.  Each returns the exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/common.h"

namespace cli {

int run_info(const Options &options, const std::string &dbf, const std::vector<std::string> &indexes, bool json);
int run_check(const Options &options, const std::string &dbf, const std::vector<std::string> &indexes);
int run_repair(const Options &options, const std::string &dbf, const std::vector<std::string> &indexes, bool dry_run);

struct ExportArgs {
    std::string dbf;
    std::string format = "csv";  // csv, jsonl, json or sqlite
    std::string output;          // empty: standard output
    bool deleted = false;
    std::string encoding;        // empty: from the header
};
int run_export(const Options &options, const ExportArgs &args);

struct ImportArgs {
    std::string input;
    std::string into;
    std::string fields;  // empty: inferred
    std::vector<std::string> indexes;  // EXPRESSION:OUT.NDX
    bool replace = false;
};
int run_import(const Options &options, const ImportArgs &args);

int run_index(const Options &options, const std::string &dbf, const std::string &expression, const std::string &out,
              bool unique, bool replace);
int run_reindex(const Options &options, const std::string &dbf, const std::vector<std::string> &indexes);

// Each record's deletion flag and field texts (numbers, dates, logicals,
// memo block numbers) of an open database, one call of say per problem
// ("record 17: field BORN: \"2023-1-1\" is not a date").
void record_problems(const Options &options, int16_t db, const std::function<void(const std::string &)> &say);

// The name on disk of a typed name (matched case-insensitively, as the
// library opens files).
std::string on_disk(const std::string &typed);

}  // namespace cli
