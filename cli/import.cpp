// quorix import: a new database from CSV or JSON lines, with the fields
// given or inferred from the data.  A value that does not fit its field
// leaves its record out, reported with its line; nothing is cut.  The
// database is made under a name of its own beside the target and renamed
// over it when complete, so a stopped or killed import leaves the old
// files as they were.

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/codepage.h"
#include "cli/commands.h"
#include "cli/fields.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "memo/memo.h"
#include "ndx/ndx.h"
#include "platform/platform.h"

namespace cli {

namespace {

constexpr int kCharMax = 254;     // wider texts go to memo fields
constexpr int kNumberMax = 20;
constexpr size_t kMemoMax = 32767;

// One record of the input: the line it starts on and its values by column
// (absent values are empty).
struct Row {
    long line = 0;
    std::vector<std::string> cells;
    std::vector<bool> logical;  // JSON true/false
};
struct Input {
    std::vector<std::string> columns;
    std::vector<Row> rows;
    std::vector<std::string> problems;  // lines that could not be read
};

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// RFC 4180, with LF or CRLF line ends and an optional UTF-8 byte-order mark.
bool read_csv(std::istream &in, Input *input) {
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::vector<std::vector<std::string>> records;
    std::vector<long> lines;
    std::vector<std::string> record;
    std::string cell;
    bool quoted = false, any = false;
    long line = 1, start = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += '"', ++i;
            else if (c == '"') quoted = false;
            else {
                if (c == '\n') ++line;
                cell += c;
            }
        } else if (c == '"' && cell.empty()) {
            quoted = any = true;
        } else if (c == ',') {
            record.push_back(cell);
            cell.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (any || !cell.empty()) {
                record.push_back(cell);
                records.push_back(record);
                lines.push_back(start);
            }
            record.clear();
            cell.clear();
            any = false;
            start = ++line;
        } else {
            cell += c;
            any = true;
        }
    }
    if (any || !cell.empty()) {
        record.push_back(cell);
        records.push_back(record);
        lines.push_back(start);
    }
    if (records.empty()) return false;
    input->columns = records[0];
    for (size_t r = 1; r < records.size(); ++r) {
        Row row;
        row.line = lines[r];
        row.cells = records[r];
        if (row.cells.size() > input->columns.size()) {
            input->problems.push_back("line " + std::to_string(row.line) + ": " + std::to_string(row.cells.size()) +
                                      " values for " + std::to_string(input->columns.size()) + " columns");
            continue;
        }
        row.cells.resize(input->columns.size());
        row.logical.assign(input->columns.size(), false);
        input->rows.push_back(row);
    }
    return true;
}

bool read_jsonl(std::istream &in, Input *input) {
    using json = nlohmann::ordered_json;
    std::string text;
    long line = 0;
    std::vector<std::pair<long, json>> objects;
    while (std::getline(in, text)) {
        ++line;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        json j = json::parse(text, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            input->problems.push_back("line " + std::to_string(line) + ": not a JSON object");
            continue;
        }
        for (auto it = j.begin(); it != j.end(); ++it)
            if (std::find(input->columns.begin(), input->columns.end(), it.key()) == input->columns.end())
                input->columns.push_back(it.key());
        objects.emplace_back(line, std::move(j));
    }
    for (auto &[at, j] : objects) {
        Row row;
        row.line = at;
        row.cells.assign(input->columns.size(), "");
        row.logical.assign(input->columns.size(), false);
        for (size_t c = 0; c < input->columns.size(); ++c) {
            auto it = j.find(input->columns[c]);
            if (it == j.end() || it->is_null()) continue;
            if (it->is_string()) row.cells[c] = it->get<std::string>();
            else if (it->is_boolean()) row.cells[c] = it->get<bool>() ? "true" : "false", row.logical[c] = true;
            else row.cells[c] = it->dump();
        }
        input->rows.push_back(row);
    }
    return true;
}

// A column's name as a field name: upper case, letters, digits and '_',
// beginning with a letter, at most 10 characters, unique.
std::string field_name(const std::string &column, const std::vector<FIELD_INFO> &taken) {
    std::string name;
    for (char c : upper(column)) name += (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128) ? c : '_';
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) name = "F" + name;
    name = name.substr(0, 10);
    auto used = [&](const std::string &n) {
        for (const FIELD_INFO &f : taken)
            if (n == f.name) return true;
        return false;
    };
    for (int n = 2; used(name); ++n) {
        const std::string tail = std::to_string(n);
        name = name.substr(0, 10 - tail.size()) + tail;
    }
    return name;
}

FIELD_INFO make_field(const std::string &name, char type, int width, int decimals) {
    FIELD_INFO f{};
    std::strncpy(f.name, name.c_str(), 10);
    f.type = type;
    f.width = static_cast<int16_t>(width);
    f.decimals = static_cast<int16_t>(decimals);
    return f;
}

// "NAME C 20, AMOUNT N 12 2, BORN D, OK L, NOTES M".
bool parse_fields(const std::string &list, std::vector<FIELD_INFO> *fields, std::string *problem) {
    std::stringstream all(list);
    for (std::string part; std::getline(all, part, ',');) {
        std::stringstream words(part);
        std::string name, type;
        int width = 0, decimals = 0;
        words >> name >> type;
        if (name.empty() || type.size() != 1) {
            *problem = "field \"" + part + "\" is not NAME TYPE [WIDTH [DECIMALS]]";
            return false;
        }
        name = upper(name);
        bool good_name = name.size() <= 10 && std::isalpha(static_cast<unsigned char>(name[0]));
        for (char c : name) good_name = good_name && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
        if (!good_name) {
            *problem = "field name \"" + name + "\" is not 1 to 10 letters, digits and _ beginning with a letter";
            return false;
        }
        const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
        if (t == 'D') width = 8;
        else if (t == 'L') width = 1;
        else if (t == 'M') width = 10;
        else if (t == 'C' || t == 'N' || t == 'F') {
            if (!(words >> width)) width = 0;
            if (t != 'C' && !(words >> decimals)) decimals = 0;
            const bool fits = t == 'C' ? width >= 1 && width <= kCharMax
                                       : width >= 1 && width <= kNumberMax && decimals >= 0 &&
                                             (decimals == 0 || decimals <= width - 2);
            if (!fits) {
                *problem = "field " + name + ": width or decimals out of range";
                return false;
            }
        } else {
            *problem = "field " + name + ": type \"" + type + "\" is not C, N, F, D, L or M";
            return false;
        }
        std::string rest;
        if (words >> rest) {
            *problem = "field \"" + part + "\" has words after its width";
            return false;
        }
        fields->push_back(make_field(name, t, width, decimals));
    }
    if (fields->empty()) *problem = "no fields";
    return !fields->empty();
}

// The field that fits every value of a column.
FIELD_INFO infer_field(const std::string &name, const Input &input, size_t column, Recoder &page) {
    bool all_logical = true, all_number = true, all_date = true, any = false;
    int int_digits = 1, decimals = 0, sign = 0;
    size_t longest = 1;
    for (const Row &row : input.rows) {
        const std::string &v = row.cells[column];
        if (v.empty()) continue;
        any = true;
        all_logical = all_logical && (row.logical[column] || looks_logical(v));
        int a = 0, b = 0;
        if (looks_number(v, &a, &b)) {
            int_digits = std::max(int_digits, a);
            decimals = std::max(decimals, b);
            if (v[0] == '-') sign = 1;
        } else {
            all_number = false;
        }
        all_date = all_date && looks_date(v);
        std::string coded;
        longest = std::max(longest, page.to_page(v, &coded) ? coded.size() : v.size());
    }
    if (!any) return make_field(name, 'C', 1, 0);
    if (all_logical) return make_field(name, 'L', 1, 0);
    const int width = sign + int_digits + (decimals > 0 ? decimals + 1 : 0);
    if (all_number && width <= kNumberMax) return make_field(name, 'N', width, decimals);
    if (all_date) return make_field(name, 'D', 8, 0);
    if (longest > static_cast<size_t>(kCharMax)) return make_field(name, 'M', 10, 0);
    return make_field(name, 'C', static_cast<int>(longest), 0);
}

std::string fields_text(const std::vector<FIELD_INFO> &fields) {
    std::string text;
    for (const FIELD_INFO &f : fields) {
        if (!text.empty()) text += ", ";
        text += std::string(f.name) + " " + f.type;
        if (f.type == 'C' || f.type == 'N' || f.type == 'F') text += " " + std::to_string(f.width);
        if ((f.type == 'N' || f.type == 'F') && f.decimals > 0) text += " " + std::to_string(f.decimals);
    }
    return text;
}

// The field text of one value, or false and why it does not fit.
bool field_text(const FIELD_INFO &f, const std::string &value, Recoder &page, std::string *text, std::string *memo,
                std::string *reason) {
    switch (f.type) {
    case 'N':
    case 'F':
        return number_field(value, f.width, f.decimals, text, reason);
    case 'D':
        return date_field(value, text, reason);
    case 'L':
        return logical_field(value, text, reason);
    default:
        break;
    }
    std::string coded;
    if (!page.to_page(value, &coded)) {
        *reason = "holds a character that code page 437 has not";
        return false;
    }
    if (f.type == 'M') {
        if (coded.size() > kMemoMax) {
            *reason = "is longer than " + std::to_string(kMemoMax) + " bytes";
            return false;
        }
        *memo = coded;
        *text = std::string(10, ' ');
        return true;
    }
    if (coded.size() > static_cast<size_t>(f.width)) {
        *reason = "is longer than " + std::to_string(f.width) + " characters";
        return false;
    }
    *text = coded + std::string(static_cast<size_t>(f.width) - coded.size(), ' ');
    return true;
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The files an import makes under names of its own, removed unless renamed.
struct Made {
    std::string dbf, dbt;
    std::vector<std::string> indexes;
    bool kept = false;
    ~Made() {
        if (kept) return;
        for (const std::string &name : indexes) std::remove(on_disk(name).c_str());
        if (!dbt.empty()) std::remove(on_disk(dbt).c_str());
        if (!dbf.empty()) std::remove(on_disk(dbf).c_str());
    }
};

// While an import builds its own files, nobody else can see them: they go
// without syncs, and are synced once before they take the names.
struct SyncOff {
    int16_t before = uzsync_mode(UZ_SYNC_OFF);
    bool restored = false;
    void restore() {
        if (!restored) uzsync_mode(before);
        restored = true;
    }
    ~SyncOff() { restore(); }
};

bool durable() { return uzsync_mode(-1) != UZ_SYNC_OFF; }

// One finished file of an import and the name it takes.
struct Placement {
    enum Kind { INDEX, MEMO, DATABASE };
    std::string temp;    // its own name
    std::string target;  // the name on disk it takes
    std::string shown;   // that name as typed
    Kind kind;
    int handle = -1;     // the new file, its open mark held
    int old = -1;        // the old file, its open mark held
};

// Writes the change mark word of an index file (IZ_CHANGE_MARK or 0).
bool write_mark(int handle, uint32_t mark) {
    uint8_t word[4];
    uzput32(word, mark);
    return pl_write(handle, IZH_CHANGE_MARK, word, 4) == 4;
}

// Holds the open marks of a new file and of the old one it replaces; false
// after an error line (exit 2 for the caller).
bool hold(Placement &p) {
    p.handle = pl_open(p.temp.c_str(), PL_OPEN_SHARED);
    if (p.handle < 0 || pl_lock(p.handle, UZ_OPEN_MARK, 1, PL_LOCK_NOWAIT) != 0) {
        error_line(p.shown, "cannot be made: " + std::string(pl_os_reason()));
        return false;
    }
    // A database or index file another program has open is not replaced
    // under it: that program holds the shared open mark until it closes.
    if (p.kind == Placement::MEMO || !file_exists(p.target)) return true;
    p.old = pl_open(p.target.c_str(), PL_OPEN_SHARED);
    if (p.old < 0) {
        error_line(p.shown, "cannot be replaced: " + std::string(pl_os_reason()));
        return false;
    }
    if (pl_lock(p.old, UZ_OPEN_MARK, 1, PL_LOCK_NOWAIT) == 0) return true;
    error_line(p.shown, "is open in another program: not replaced");
    return false;
}

// Puts the finished files (index files, memo file, database, in that
// order) in place of the old ones, so that a power cut leaves each name
// with its old file or its new one whole, and old and new side by side
// only in a form the library refuses rather than misreads:
//  1. the new index files get the change mark, and every new file is
//     synced (sync modes normal and full);
//  2. the open marks of the new files and of the old database and index
//     files are held exclusively, so a program that opens one meanwhile
//     waits, and a file another program has open is not replaced;
//  3. each new file is renamed over its name, and the folder synced before
//     the next: an old database beside a new index finds it marked (330,
//     rebuild it); beside the new memo file it is refused (620), whose
//     header still names the import's own database;
//  4. the memo header takes the database's name and the index files lose
//     the mark, each synced.
// EXIT_OK, or EXIT_USAGE after an error line.
int put_in_place(std::vector<Placement> &files) {
    struct Release {
        std::vector<Placement> &files;
        ~Release() {
            for (Placement &p : files) {
                if (p.handle >= 0) pl_close(p.handle);
                if (p.old >= 0) pl_close(p.old);
            }
        }
    } release{files};
    for (Placement &p : files) {
        if (!hold(p)) return EXIT_USAGE;
        if (p.kind == Placement::INDEX && !write_mark(p.handle, IZ_CHANGE_MARK)) {
            error_line(p.shown, "cannot be written: " + std::string(pl_os_reason()));
            return EXIT_USAGE;
        }
        if (durable() && pl_sync(p.handle) != 0) {
            error_line(p.shown, "cannot be synced: " + std::string(pl_os_reason()));
            return EXIT_USAGE;
        }
    }
    int code = EXIT_OK;
    for (Placement &p : files) {
        if (pl_rename(p.temp.c_str(), p.target.c_str()) != 0) {
            error_line(p.shown, "cannot be replaced: " + std::string(pl_os_reason()));
            return EXIT_USAGE;
        }
        p.temp.clear();
        // The rename stands: the rest follow it, so that the names end up
        // holding the new files together, and the failure is said.
        if (durable() && pl_sync_folder(p.target.c_str()) != 0 && code == EXIT_OK) {
            error_line(p.shown, "is in place, but a power cut may still undo it (its folder was not synced): " +
                                    std::string(pl_os_reason()));
            code = EXIT_USAGE;
        }
    }
    for (Placement &p : files) {
        bool done = true;
        if (p.kind == Placement::MEMO) {
            if (mzrenamed(p.target.c_str()) != 0) {
                if (!flush_reports(p.shown)) error_line(p.shown, "cannot be finished");
                code = EXIT_USAGE;
                continue;
            }
            if (durable()) {
                const int h = pl_open(p.target.c_str(), PL_OPEN_SHARED);
                done = h >= 0 && pl_sync(h) == 0;
                if (h >= 0) pl_close(h);
            }
        } else if (p.kind == Placement::INDEX) {
            done = write_mark(p.handle, 0) && (!durable() || pl_sync(p.handle) == 0);
        }
        if (!done) {
            error_line(p.shown, "cannot be finished: " + std::string(pl_os_reason()));
            code = EXIT_USAGE;
        }
    }
    return code;
}

}  // namespace

int run_import(const Options &options, const ImportArgs &args) {
    std::string into = args.into;
    const std::string base = into.substr(directory_of(into).size());
    if (base.find('.') == std::string::npos) into += ".DBF";
    std::vector<std::pair<std::string, std::string>> index_options;
    for (const std::string &option : args.indexes) {
        const size_t colon = option.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == option.size()) {
            error_line("", "--index \"" + option + "\" is not EXPRESSION:OUT.NDX");
            return EXIT_USAGE;
        }
        index_options.emplace_back(option.substr(0, colon), option.substr(colon + 1));
    }
    if (!args.replace) {
        for (const std::string &name : std::vector<std::string>{into}) {
            if (file_exists(on_disk(name))) {
                error_line(name, "exists (--replace replaces it)");
                return EXIT_USAGE;
            }
        }
    }
    std::vector<FIELD_INFO> fields;
    std::string problem;
    if (!args.fields.empty() && !parse_fields(args.fields, &fields, &problem)) {
        error_line("", "--fields: " + problem);
        return EXIT_USAGE;
    }
    std::ifstream in(args.input, std::ios::binary);
    if (!in) {
        error_line(args.input, std::string("cannot be opened: ") + std::strerror(errno));
        return EXIT_USAGE;
    }
    const std::string lower = upper(args.input);
    const bool jsonl = lower.size() > 6 && (lower.compare(lower.size() - 6, 6, ".JSONL") == 0 ||
                                            lower.compare(lower.size() - 7, 7, ".NDJSON") == 0);
    Input input;
    if (!(jsonl ? read_jsonl(in, &input) : read_csv(in, &input))) {
        error_line(args.input, "holds no header row");
        return EXIT_USAGE;
    }
    int code = EXIT_OK;
    for (const std::string &p : input.problems) {
        error_line(args.input, p + ": left out");
        code = EXIT_PROBLEMS;
    }
    Recoder page("437", false);

    // Which column feeds each field (-1: none, the field stays blank).
    std::vector<int> source;
    if (fields.empty()) {
        for (size_t c = 0; c < input.columns.size(); ++c) {
            fields.push_back(infer_field(field_name(input.columns[c], fields), input, c, page));
            source.push_back(static_cast<int>(c));
        }
        if (fields.empty()) {
            error_line(args.input, "holds no columns");
            return EXIT_USAGE;
        }
        if (!options.quiet) error_line(args.input, "fields " + fields_text(fields));
    } else {
        std::vector<bool> used(input.columns.size(), false);
        for (const FIELD_INFO &f : fields) {
            int found = -1;
            for (size_t c = 0; c < input.columns.size() && found < 0; ++c)
                if (upper(input.columns[c]) == f.name) found = static_cast<int>(c);
            if (found >= 0) used[static_cast<size_t>(found)] = true;
            source.push_back(found);
        }
        for (size_t c = 0; c < input.columns.size(); ++c)
            if (!used[c] && !options.quiet)
                error_line(args.input, "column \"" + input.columns[c] + "\" is not among the fields: left out");
    }

    SyncOff sync_off;
    Made made;
    const std::string dir = directory_of(into);
    const std::string stem = dir + "QXIMP" + std::to_string(pl_pid());
    made.dbf = stem + ".DBF";
    const int16_t db = dzcreate(made.dbf.c_str(), static_cast<int16_t>(fields.size()), fields.data(), 1);
    if (db < 0) {
        if (!flush_reports(into)) error_line(into, "cannot be created");
        return EXIT_USAGE;
    }
    bool memo = false;
    for (const FIELD_INFO &f : fields) memo = memo || f.type == 'M';
    if (memo) made.dbt = stem + ".DBT";

    Progress progress(options, "records", static_cast<int64_t>(input.rows.size()));
    const int16_t length = fzrecord_width();
    std::string record, text, memo_text, reason;
    std::vector<std::pair<int16_t, std::string>> memos;
    long done = 0;
    for (const Row &row : input.rows) {
        if (interrupted()) return EXIT_INTERRUPTED;
        record.assign(1, ' ');
        memos.clear();
        bool fits = true;
        for (size_t i = 0; i < fields.size() && fits; ++i) {
            const std::string value = source[i] >= 0 ? row.cells[static_cast<size_t>(source[i])] : "";
            memo_text.clear();
            if (!field_text(fields[i], value, page, &text, &memo_text, &reason)) {
                error_line(args.input, "line " + std::to_string(row.line) + ": field " + fields[i].name + ": \"" +
                                           value + "\" " + reason + ": record left out");
                fits = false;
            }
            record += text;
            if (!memo_text.empty()) memos.emplace_back(static_cast<int16_t>(i), memo_text);
        }
        if (!fits) {
            code = EXIT_PROBLEMS;
            continue;
        }
        std::memcpy(fzrecord(), record.data(), static_cast<size_t>(length));
        bool written = dzwrite(0) == 0;
        const int32_t number = dzrecno();
        for (const auto &[field, memo_value] : memos)
            written = written && mzwrite(static_cast<int32_t>(db) << 16 | field, number, memo_value.data(),
                                         static_cast<int16_t>(memo_value.size())) >= 0;
        if (!written) {
            if (!flush_reports(into)) error_line(into, "cannot be written");
            dzclose();
            return EXIT_USAGE;
        }
        progress.step(++done);
    }
    progress.finish();

    std::vector<std::string> index_names;
    for (size_t i = 0; i < index_options.size(); ++i) {
        if (interrupted()) return EXIT_INTERRUPTED;
        const std::string temp = stem + "I" + std::to_string(i) + ".NDX";
        made.indexes.push_back(temp);
        int16_t built;
        {
            IndexBuildLine line(options, dzreccount());
            built = izindex(temp.c_str(), index_options[i].first.c_str(), 0, 0);
        }
        if (built == -2 || (built < 0 && interrupted())) {
            dzclose();
            return EXIT_INTERRUPTED;
        }
        if (built < 0) {
            if (!flush_reports(index_options[i].second)) error_line(index_options[i].second, "cannot be built");
            dzclose();
            return EXIT_USAGE;
        }
    }
    if (dzclose() != 0) {
        if (!flush_reports(into)) error_line(into, "cannot be closed");
        return EXIT_USAGE;
    }
    sync_off.restore();
    if (interrupted()) return EXIT_INTERRUPTED;

    // Index files first, then the memo file, the database last (see
    // put_in_place).
    std::vector<Placement> files;
    for (size_t i = 0; i < index_options.size(); ++i)
        files.push_back({made.indexes[i], on_disk(index_options[i].second), index_options[i].second, Placement::INDEX});
    if (memo) files.push_back({made.dbt, on_disk(memo_name(into)), memo_name(into), Placement::MEMO});
    files.push_back({made.dbf, on_disk(into), into, Placement::DATABASE});
    const int placed = put_in_place(files);
    if (placed != EXIT_OK) return placed;
    made.kept = true;
    drop_reports();
    return code;
}

}  // namespace cli
