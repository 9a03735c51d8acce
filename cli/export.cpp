// quorix export: every record in file order as CSV, JSON lines, a JSON
// array or an SQLite table; texts converted to UTF-8 from the database's
// code page, numbers as their field texts.

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/codepage.h"
#include "cli/commands.h"
#include "cli/fields.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "memo/memo.h"
#include "platform/platform.h"

namespace cli {

namespace {

using json = nlohmann::json;

// The replace handler turns bytes that are not valid UTF-8 into U+FFFD, where the default handler
// would throw. Line breaks inside a memo come out as \r and \n escapes, so a jsonl record stays on
// one line.
std::string quoted_json(const std::string &text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

// A cell is quoted only when it holds a comma, a quote or a line break, and quotes inside are
// doubled: 5" pipe becomes "5"" pipe".
std::string csv_cell(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// One field's value in the forms the formats need.
struct Value {
    // NUL is the starting kind, so a field for which record_values sets nothing, such as a blank
    // number, is exported as null.
    enum Kind { NUL, TEXT, NUMBER, BOOL } kind = NUL;
    std::string text;  // TEXT: UTF-8; NUMBER: the JSON-ready digits
    bool truth = false;
};

// The table of one export: the open database, its columns and readers.
struct Table {
    // The work area as dzuse returns it; negative while no database is open.
    int16_t db = -1;
    // Picks the memo reader in record_values: mtread when set, else mzread.
    bool dbase3_memo = false;
    bool deleted_column = false;
    // Must stay in step with the values record_values pushes, since json_object and the SQLite
    // columns pair the two by index.
    std::vector<std::string> names;  // columns, "_deleted" first when asked for
    // Borrowed: run_export owns the recoder and keeps it alive for the whole export.
    Recoder *recoder = nullptr;
    // 32767 is the largest int16_t, the type in which the readers take the room; a bigger buffer
    // would not survive that cast.
    std::vector<char> memo_buffer = std::vector<char>(32767);
};

// The values of the current record; false after a memo text that cannot be
// read (the report is waiting).
bool record_values(Table &t, int32_t record, std::vector<Value> *values) {
    // Works on the record dzgo has just loaded into the database's buffer, so dzgo must have
    // succeeded first. The vector is reused from record to record, hence the clearing.
    values->clear();
    DATABASE *d = dzdatabase(t.db);
    if (t.deleted_column) {
        Value v;
        v.kind = Value::BOOL;
        // The first byte of the record buffer is the deletion mark, '*' for a deleted record.
        v.truth = d->buffer[0] == '*';
        values->push_back(v);
    }
    for (int16_t i = 0; i < d->num_fields; ++i) {
        // Looked up again on each round, so that no pointer obtained before a memo read is used
        // after it.
        d = dzdatabase(t.db);
        const FIELD_INFO f = d->fields[i];
        const std::string raw(d->buffer + f.offset, static_cast<size_t>(f.width));
        Value v;
        switch (f.type) {
        case 'N':
        case 'F':
            // Three outcomes: "007.50" becomes the number 7.50, a text outside the number grammar
            // such as "****" is kept as text, and a blank field stays null.
            v.text = json_number(raw);
            if (!v.text.empty()) v.kind = Value::NUMBER;
            else if (!text_of(raw).empty()) v.kind = Value::TEXT, v.text = t.recoder->to_utf8(text_of(raw));
            break;
        case 'D':
            // A real date such as "20240229" becomes "2024-02-29". An impossible one such as
            // "20230229" is kept as its raw text instead of being lost, and a blank one stays
            // null.
            v.text = iso_date(raw);
            if (!v.text.empty()) v.kind = Value::TEXT;
            else if (!text_of(raw).empty()) v.kind = Value::TEXT, v.text = t.recoder->to_utf8(text_of(raw));
            break;
        case 'L': {
            // A negative answer, as for '?' or a blank, leaves the value null: neither true nor
            // false.
            const int truth_value = truth(raw);
            if (truth_value >= 0) v.kind = Value::BOOL, v.truth = truth_value == 1;
            break;
        }
        case 'M': {
            // A blank block reference means the record has no memo, so nothing is read and the
            // value stays null.
            if (text_of(raw).empty()) break;
            // The reference packs the work area into the high 16 bits and the field index into the
            // low 16: area 2, field 5 gives 131072 + 5 = 131077.
            const int32_t ref = static_cast<int32_t>(t.db) << 16 | i;
            const int16_t room = static_cast<int16_t>(t.memo_buffer.size());
            t.memo_buffer[0] = '\0';
            const int16_t n = t.dbase3_memo ? mtread(ref, record, t.memo_buffer.data(), room)
                                            : mzread(ref, record, t.memo_buffer.data(), room);
            // The values are incomplete at this point; run_export must not pass them to a writer
            // and ends the export instead.
            if (n < 0) return false;
            // Makes the exported database the current one again after the memo read, because the
            // next dzgo in run_export names no work area.
            dzselect(t.db);
            v.kind = Value::TEXT;
            // Built from the returned length, not up to the first NUL, so a zero byte inside a
            // memo does not cut it short.
            v.text = t.recoder->to_utf8(std::string(t.memo_buffer.data(), static_cast<size_t>(n)));
            break;
        }
        default:
            // Leading blanks belong to the text and are kept. An all-blank field becomes an empty
            // text, not null, unlike the types above.
            v.kind = Value::TEXT;
            v.text = t.recoder->to_utf8(right_trimmed(raw));
        }
        values->push_back(v);
    }
    return true;
}

// Numbers are written as the digits json_number prepared, without a trip through double, so long
// fields keep every digit. There must be a name for each value.
std::string json_object(const Table &t, const std::vector<Value> &values) {
    std::string line = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) line += ",";
        line += quoted_json(t.names[i]) + ":";
        const Value &v = values[i];
        switch (v.kind) {
        case Value::NUL: line += "null"; break;
        case Value::TEXT: line += quoted_json(v.text); break;
        case Value::NUMBER: line += v.text; break;
        case Value::BOOL: line += v.truth ? "true" : "false"; break;
        }
    }
    return line + "}";
}

// Null and empty text both give an empty cell, so CSV cannot tell them apart. Lines end in CR LF.
std::string csv_line(const std::vector<Value> &values) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) line += ",";
        const Value &v = values[i];
        if (v.kind == Value::BOOL) line += v.truth ? "true" : "false";
        else if (v.kind != Value::NUL) line += csv_cell(v.text);
    }
    return line + "\r\n";
}

// The writers.  Each gets the rows in order and then finish (or abandon).
class Writer {
public:
    // run_export destroys its writer through this base, and the derived destructors undo an export
    // that did not complete.
    virtual ~Writer() = default;
    virtual bool begin(const Table &t) = 0;
    virtual bool row(const Table &t, const std::vector<Value> &values) = 0;
    virtual bool finish() = 0;
    // Must bear being called repeatedly and after a successful finish: a failing method,
    // run_export and the destructor may each call it.
    virtual void abandon() = 0;
    // What run_export prints when a step returned false; after begin and finish, only if the
    // library made no report.
    std::string problem;
};

// Text formats: to standard output, or to a new file made beside the
// output and put in its place when complete (synced, renamed over it, the
// folder synced: a power cut leaves the old file or the new one whole).
class TextWriter : public Writer {
public:
    // An empty output name means standard output.
    TextWriter(std::string format, std::string output) : format_(std::move(format)), output_(std::move(output)) {}
    ~TextWriter() override { abandon(); }
    bool begin(const Table &t) override {
        if (!output_.empty()) {
            // placing_ is set only once the replacement has begun, so abandon never aborts one
            // that was not started.
            if (uzreplace_begin(&file_, output_.c_str(), UZ_RECREATE) != 0) return failed("cannot be made");
            placing_ = true;
        }
        if (format_ == "csv") {
            std::string header;
            // The header line is written even when no record follows.
            for (size_t i = 0; i < t.names.size(); ++i) header += (i ? "," : "") + csv_cell(t.names[i]);
            put(header + "\r\n");
        } else if (format_ == "json") {
            put("[");
        }
        // Since put only gathers, a write failure may show up many rows later, or not until
        // finish.
        return ok_ || failed("cannot be written");
    }
    // In a JSON array the comma goes in front of each row but the first, because a row cannot know
    // whether it is the last.
    bool row(const Table &t, const std::vector<Value> &values) override {
        if (format_ == "csv") put(csv_line(values));
        else if (format_ == "jsonl") put(json_object(t, values) + "\n");
        else put(std::string(rows_ > 0 ? ",\n" : "\n") + json_object(t, values));
        ++rows_;
        return ok_ || failed("cannot be written");
    }
    bool finish() override {
        // With no rows this closes the bracket from begin directly, giving "[]" and a line end.
        if (format_ == "json") put(rows_ > 0 ? "\n]\n" : "]\n");
        flush();
        if (!placing_) {
            // Pushes out what stdio still holds, so that an error such as a full disk is noticed
            // before success is reported.
            if (std::fflush(stdout) != 0) ok_ = false;
            return ok_ || failed("cannot be written");
        }
        // Checked before the commit, and while placing_ is still set: failed then aborts the
        // replacement, and an incompletely written file never takes the output's place.
        if (!ok_) return failed("cannot be written");
        // From here on the commit decides the outcome. Clearing the flag first keeps abandon from
        // aborting a replacement whose commit was already tried.
        placing_ = false;
        const bool placed = uzreplace_commit(&file_) == 0;
        pl_close(file_.handle);
        file_.handle = -1;
        // A new file in place whose folder could not be synced is still
        // a failure: the report says so.
        return placed || failed("cannot be put in place");
    }
    void abandon() override {
        if (placing_) uzreplace_abort(&file_);
        placing_ = false;
    }

private:
    // Output is gathered and written in large pieces.
    void put(const std::string &text) {
        // After the first failure everything further is dropped, so the output never continues
        // past a gap.
        if (!ok_) return;
        pending_ += text;
        if (pending_.size() >= kPiece) flush();
    }
    void flush() {
        if (!ok_ || pending_.empty()) return;
        if (placing_) {
            const int32_t n = static_cast<int32_t>(pending_.size());
            // written_ is the file offset of this piece; a short write counts as a failure.
            ok_ = pl_write(file_.handle, written_, pending_.data(), n) == n;
            written_ += n;
            // Fetched at once, before another system call can replace the reason.
            if (!ok_) reason_ = pl_os_reason();
        } else {
            ok_ = std::fwrite(pending_.data(), 1, pending_.size(), stdout) == pending_.size();
            if (!ok_) reason_ = std::strerror(errno);
        }
        pending_.clear();
    }
    // What failed and the reason (for when the library made no report of
    // its own); always false.
    bool failed(const char *what) {
        problem = std::string(what) + (reason_.empty() ? "" : ": " + reason_);
        abandon();
        return false;
    }
    static constexpr size_t kPiece = 1 << 16;
    std::string format_, output_, pending_, reason_;
    UZ_REPLACEMENT file_{};
    bool placing_ = false, ok_ = true;
    int64_t written_ = 0;
    long rows_ = 0;
};

// SQLite: one table in one transaction; a database file made here is
// removed again when the export does not complete.
class SqliteWriter : public Writer {
public:
    SqliteWriter(std::string output, std::string table) : output_(std::move(output)), table_(std::move(table)) {}
    ~SqliteWriter() override { abandon(); }
    bool begin(const Table &t) override {
        // Must be asked before sqlite3_open, which can create the file. It keeps abandon from
        // deleting a database that was there before.
        made_ = !file_exists(output_);
        if (sqlite3_open(output_.c_str(), &db_) != SQLITE_OK) return fail();
        std::string create = "CREATE TABLE " + ident(table_) + " (";
        std::string insert = "INSERT INTO " + ident(table_) + " VALUES (";
        const DATABASE *d = dzdatabase(t.db);
        for (size_t i = 0; i < t.names.size(); ++i) {
            // With the "_deleted" column in front, column i shows field i - 1. For i = 0 the
            // subtraction wraps round, but the test for that column comes first, so f is not used
            // then.
            const size_t f = t.deleted_column ? i - 1 : i;
            const char *type = "TEXT";
            if (t.deleted_column && i == 0) type = "INTEGER";
            else if (d->fields[f].type == 'N' || d->fields[f].type == 'F')
                type = d->fields[f].decimals == 0 ? "INTEGER" : "REAL";
            else if (d->fields[f].type == 'L') type = "INTEGER";
            create += (i ? ", " : "") + ident(t.names[i]) + " " + type;
            insert += i ? ", ?" : "?";
        }
        create += ")";
        insert += ")";
        // Begun before CREATE TABLE, so that a rollback also takes the new table out of a database
        // that already existed. It also spares a commit for each row.
        if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
        in_transaction_ = true;
        if (sqlite3_exec(db_, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
        // Prepared only now, because SQLite needs the table to exist when it compiles the INSERT.
        if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) return fail();
        return true;
    }
    // Numbers are bound as their texts: the column's INTEGER or REAL
    // affinity converts them, with no rounding on the way.
    bool row(const Table &, const std::vector<Value> &values) override {
        // A statement that has been stepped must be reset before SQLite accepts new bindings.
        sqlite3_reset(insert_);
        for (size_t i = 0; i < values.size(); ++i) {
            const Value &v = values[i];
            // SQLite numbers parameters from 1.
            const int at = static_cast<int>(i + 1);
            if (v.kind == Value::NUL) sqlite3_bind_null(insert_, at);
            else if (v.kind == Value::BOOL) sqlite3_bind_int(insert_, at, v.truth ? 1 : 0);
            else sqlite3_bind_text(insert_, at, v.text.c_str(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
        }
        return sqlite3_step(insert_) == SQLITE_DONE || fail();
    }
    bool finish() override {
        // The statement has to go before the connection: sqlite3_close refuses while one is
        // unfinalized.
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        // On failure in_transaction_ stays set, so the later abandon rolls back.
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
        in_transaction_ = false;
        sqlite3_close(db_);
        // With db_ null, abandon does nothing more and the finished file stays.
        db_ = nullptr;
        return true;
    }
    void abandon() override {
        if (insert_ != nullptr) sqlite3_finalize(insert_);
        insert_ = nullptr;
        if (db_ != nullptr) {
            if (in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            db_ = nullptr;
            if (made_) std::remove(output_.c_str());
        }
        in_transaction_ = false;
    }

private:
    // Quoted so that field and file names may hold blanks or SQL keywords; a quote inside is
    // doubled.
    static std::string ident(const std::string &name) {
        std::string out = "\"";
        for (char c : name) {
            if (c == '"') out += '"';
            out += c;
        }
        return out + "\"";
    }
    bool fail() {
        // Keeps the first message. Unlike TextWriter::failed this does not clean up; that is left
        // to run_export's abandon or the destructor.
        if (problem.empty()) problem = db_ != nullptr ? sqlite3_errmsg(db_) : "cannot be opened";
        return false;
    }
    std::string output_, table_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    bool made_ = false, in_transaction_ = false;
};

// The database's bare name: the SQLite table's name.
std::string bare_name(const std::string &path) {
    // Cut at the first dot, not the last: "data/sales.2024.dbf" gives "sales". A name that begins
    // with a dot is kept whole.
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const size_t dot = name.find('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// Checks format, header and encoding before the writer touches any output. Every failure returns
// EXIT_USAGE, including those in the middle of the records.
int run_export(const Options &options, const ExportArgs &args) {
    if (args.format != "csv" && args.format != "jsonl" && args.format != "json" && args.format != "sqlite") {
        error_line("", "unknown format \"" + args.format + "\" (csv, jsonl, json or sqlite)");
        return EXIT_USAGE;
    }
    if (args.format == "sqlite" && args.output.empty()) {
        error_line("", "the sqlite format needs --output PATH");
        return EXIT_USAGE;
    }
    const RawHeader h = read_raw_header(on_disk(args.dbf));
    if (!h.read) {
        error_line(args.dbf, h.problem);
        return EXIT_USAGE;
    }
    // An encoding given by the user wins over the header's language byte; a byte of 0 gives "437".
    const std::string page = args.encoding.empty() ? std::to_string(code_page(h.language)) : args.encoding;
    Recoder recoder(page, true);
    if (!recoder.usable()) {
        error_line("", "unknown encoding \"" + page + "\"");
        return EXIT_USAGE;
    }
    Table t;
    t.recoder = &recoder;
    t.deleted_column = args.deleted;
    t.db = dzuse(args.dbf.c_str());
    if (t.db < 0) {
        if (!flush_reports(args.dbf)) error_line(args.dbf, "cannot be opened as a database");
        return EXIT_USAGE;
    }
    t.dbase3_memo = dzdatabase(t.db)->header[0] == 0x83;
    if (t.deleted_column) t.names.push_back("_deleted");
    // Same field order as the loop in record_values.
    for (int16_t i = 0; i < dzdatabase(t.db)->num_fields; ++i) t.names.push_back(dzdatabase(t.db)->fields[i].name);

    std::unique_ptr<Writer> writer;
    if (args.format == "sqlite") writer = std::make_unique<SqliteWriter>(args.output, bare_name(args.dbf));
    else writer = std::make_unique<TextWriter>(args.format, args.output);
    const std::string out_name = args.output.empty() ? "standard output" : args.output;
    if (!writer->begin(t)) {
        if (!flush_reports(out_name)) error_line(out_name, writer->problem);
        writer->abandon();
        return EXIT_USAGE;
    }
    const int32_t count = dzreccount();
    Progress progress(options, "records", count);
    std::vector<Value> values;
    for (int32_t r = 1; r <= count; ++r) {
        // Asked before each record; abandoning leaves an existing output as it was.
        if (interrupted()) {
            writer->abandon();
            return EXIT_INTERRUPTED;
        }
        const bool read = dzgo(r) == 0;
        // The buffer is looked at only after a successful dzgo, since otherwise it does not hold
        // this record.
        if (read && dzdatabase(t.db)->buffer[0] == '*' && !args.deleted) continue;
        if (!read || !record_values(t, r, &values)) {
            if (!flush_reports(args.dbf)) error_line(args.dbf, "record " + std::to_string(r) + " cannot be read");
            writer->abandon();
            return EXIT_USAGE;
        }
        if (!writer->row(t, values)) {
            error_line(out_name, writer->problem);
            writer->abandon();
            return EXIT_USAGE;
        }
        progress.step(r);
    }
    progress.finish();
    // dzclose names no work area, so the database is selected first.
    dzselect(t.db);
    dzclose();
    // Only now does the output become final, by the rename or the COMMIT; until then, a file or
    // table is undone by abandon.
    if (!writer->finish()) {
        if (!flush_reports(out_name)) error_line(out_name, writer->problem);
        return EXIT_USAGE;
    }
    drop_reports();
    return EXIT_OK;
}

}  // namespace cli
