// quorix info: what the headers of a database, its memo file and its index
// files say, read without changing anything.

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "core/file.h"
#include "memo/dbt.h"
#include "ndx/ndx.h"

namespace cli {

namespace {

// An empty file name means the database calls for no memo file. A name with present still false
// means one is called for but its header could not be read in full. run_info relies on this
// difference.
struct MemoInfo {
    bool present = false;
    std::string file;
    std::string form;
    int block_size = 0;
};

// A memo file is expected when a field has type M or when the top bit of the version byte is set;
// either is enough. Version 0x03 with an M field looks for one, and so does 0x83 with no M field.
MemoInfo memo_info(const std::string &dbf, const RawHeader &h) {
    MemoInfo m;
    bool has_memo = false;
    for (const RawField &f : h.fields) has_memo = has_memo || f.type == 'M';
    if (!has_memo && (h.version & 0x80) == 0) return m;
    m.file = on_disk(memo_name(dbf));
    uint8_t b[MZ_HEADER_SIZE] = {};
    std::ifstream in(m.file, std::ios::binary);
    // The whole header must arrive: a file shorter than MZ_HEADER_SIZE fails the read and is
    // reported the same way as an absent one.
    m.present = static_cast<bool>(in) && static_cast<bool>(in.read(reinterpret_cast<char *>(b), sizeof b));
    if (!m.present) {
        m.form = "missing";
    } else if (h.version == 0x83) {
        m.form = "dBASE III";
        // For version 0x83 the block size is a constant and is not taken from the header; every
        // other version uses the size stored there.
        m.block_size = MZ_BLOCK;
    } else {
        m.form = "dBASE IV";
        m.block_size = uzget16(b + MZH_BLOCK_SIZE);
    }
    return m;
}

struct IndexInfo {
    std::string expression;
    bool numeric = false;
    int key_length = 0;
    bool unique = false;
    bool marked = false;
};

// Reads the header bytes directly instead of opening the index through the library, so an index
// with its change mark set can still be described. On failure problem is set and info is left
// untouched.
bool index_info(const std::string &path, IndexInfo *info, std::string *problem) {
    std::ifstream in(path, std::ios::binary);
    uint8_t b[IZ_HEADER_COPY] = {};
    if (!in) {
        *problem = unreadable(path);
        return false;
    }
    if (!in.read(reinterpret_cast<char *>(b), sizeof b)) {
        *problem = "is shorter than an index header";
        return false;
    }
    const char *text = reinterpret_cast<const char *>(b + IZH_EXPRESSION);
    // The length is bounded because an expression that fills all IZ_EXPRESSION_SIZE bytes has no
    // zero byte to end it.
    info->expression.assign(text, strnlen(text, IZ_EXPRESSION_SIZE));
    info->numeric = uzget16(b + IZH_KEY_TYPE) != 0;
    info->key_length = uzget16(b + IZH_KEY_LENGTH);
    info->unique = uzget16(b + IZH_UNIQUE) != 0;
    info->marked = uzget32(b + IZH_CHANGE_MARK) == IZ_CHANGE_MARK;
    return true;
}

// The parts are printed unchecked, padded with zeros: 2024, 3, 5 gives 2024-03-05, and a month of
// zero shows as 00.
std::string date_text(const RawHeader &h) {
    char d[16];
    std::snprintf(d, sizeof d, "%04d-%02d-%02d", h.year, h.month, h.day);
    return d;
}

}  // namespace

// Gathers all headers before printing, so an unreadable index ends the command with an error and
// no partial report. A missing memo file is only reported, and the result is still EXIT_OK.
int run_info(const Options &, const std::string &dbf, const std::vector<std::string> &indexes, bool json) {
    const RawHeader h = read_raw_header(on_disk(dbf));
    if (!h.read) {
        error_line(dbf, h.problem);
        return EXIT_USAGE;
    }
    const MemoInfo memo = memo_info(dbf, h);
    std::vector<IndexInfo> infos;
    for (const std::string &ndx : indexes) {
        IndexInfo info;
        std::string problem;
        if (!index_info(on_disk(ndx), &info, &problem)) {
            error_line(ndx, problem);
            return EXIT_USAGE;
        }
        // One entry is added per index in the same order, so infos[i] belongs to indexes[i] in
        // both outputs below.
        infos.push_back(info);
    }

    if (json) {
        // Texts from the files are given as they stand, JSON-escaped;
        // bytes that are not UTF-8 become U+FFFD.
        nlohmann::ordered_json j;
        j["file"] = dbf;
        // Goes out as a decimal number: 0x83 reads 131 here, while the text report prints it in
        // hexadecimal.
        j["version"] = h.version;
        j["version_meaning"] = version_meaning(h.version);
        j["records"] = h.count;
        j["header_length"] = h.header_length;
        j["record_length"] = h.record_length;
        j["last_update"] = date_text(h);
        j["code_page"] = code_page(h.language);
        j["language_driver"] = h.language;
        if (memo.file.empty()) {
            // Null stands for no memo file expected; a missing one still gets an object, with form
            // "missing" and block size 0.
            j["memo"] = nullptr;
        } else {
            j["memo"] = {{"file", memo.file}, {"form", memo.form}, {"block_size", memo.block_size}};
        }
        j["fields"] = nlohmann::ordered_json::array();
        // The type is wrapped in a string because a bare char would be written as a number, 67 for
        // 'C'.
        for (const RawField &f : h.fields)
            j["fields"].push_back({{"name", f.name}, {"type", std::string(1, f.type)}, {"width", f.width},
                                   {"decimals", f.decimals}});
        // Set to an empty array first, so that without indexes the output holds [] and not null.
        j["indexes"] = nlohmann::ordered_json::array();
        for (size_t i = 0; i < infos.size(); ++i)
            j["indexes"].push_back({{"file", indexes[i]},
                                    {"expression", infos[i].expression},
                                    {"key_type", infos[i].numeric ? "numeric" : "character"},
                                    {"key_length", infos[i].key_length},
                                    {"unique", infos[i].unique},
                                    {"change_mark", infos[i].marked}});
        // The replace handler is needed because the default one throws on bytes that are not valid
        // UTF-8.
        std::puts(j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        return EXIT_OK;
    }

    std::printf("%s\n", escaped(dbf).c_str());
    std::printf("  version:        0x%02X (%s)\n", h.version, version_meaning(h.version));
    std::printf("  records:        %u\n", h.count);
    std::printf("  header length:  %d\n", h.header_length);
    std::printf("  record length:  %d\n", h.record_length);
    std::printf("  last update:    %s\n", date_text(h).c_str());
    std::printf("  code page:      %d (language driver 0x%02X)\n", code_page(h.language), h.language);
    if (memo.file.empty())
        std::printf("  memo file:      none\n");
    else if (!memo.present)
        std::printf("  memo file:      %s (missing)\n", escaped(memo.file).c_str());
    else
        std::printf("  memo file:      %s (%s form, block size %d)\n", escaped(memo.file).c_str(), memo.form.c_str(),
                    memo.block_size);
    std::printf("  fields:         %zu\n", h.fields.size());
    for (const RawField &f : h.fields) {
        // Decimals are shown for N and F only, whereas the JSON form gives them for every field.
        if (f.type == 'N' || f.type == 'F')
            std::printf("    %-10s %c %3d %2d\n", escaped(f.name).c_str(), f.type, f.width, f.decimals);
        else
            std::printf("    %-10s %c %3d\n", escaped(f.name).c_str(), f.type, f.width);
    }
    for (size_t i = 0; i < infos.size(); ++i) {
        std::printf("%s\n", escaped(indexes[i]).c_str());
        std::printf("  key expression: %s\n", escaped(infos[i].expression).c_str());
        std::printf("  key type:       %s, length %d\n", infos[i].numeric ? "numeric" : "character",
                    infos[i].key_length);
        std::printf("  unique:         %s\n", infos[i].unique ? "yes" : "no");
        if (infos[i].marked) std::printf("  change mark:    set (changes may be partly written: reindex)\n");
    }
    return EXIT_OK;
}

}  // namespace cli
