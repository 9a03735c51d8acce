// quorix repair: what the library can mend without losing a byte of data.
// Before a file is rewritten its original is kept beside it (NAME.orig,
// never over an earlier copy); --dry-run says what would be done; what
// cannot be mended is reported and left alone.

#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/commands.h"
#include "core/error.h"
#include "dbf/dbf.h"
#include "memo/memo.h"
#include "ndx/ndx.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

struct Repair {
    bool dry_run;
    int unmended = 0;
    int failed = 0;

    void did(const std::string &file, const std::string &what, const std::string &kept) {
        std::string line = escaped(file) + ": " + (dry_run ? "would " : "") + what;
        if (!kept.empty()) line += (dry_run ? " (keeping the original as " : " (the original kept as ") + escaped(kept) + ")";
        clear_progress();
        std::printf("%s\n", line.c_str());
    }
    void cannot(const std::string &file, const std::string &why) {
        ++unmended;
        clear_progress();
        std::printf("%s: cannot mend: %s\n", escaped(file).c_str(), escaped(why).c_str());
    }
    // Keeps a copy of path as path.orig (or .orig.1, ...): written under a
    // name of its own and linked to its name, so that an earlier copy is
    // never overwritten and a killed copy never stands as the original.
    // The name of the copy ("" on failure, reported); in a dry run only
    // the name.
    std::string keep(const std::string &path) {
        std::string orig = fresh_name(path, ".orig");
        if (dry_run) return orig;
        const std::string part = fresh_name(path, ".orig-part");
        std::error_code e;
        fs::copy_file(path, part, fs::copy_options::none, e);
        for (int n = 1; !e; ++n) {
            fs::create_hard_link(part, orig, e);
            if (!e || e != std::errc::file_exists) break;
            orig = path + ".orig." + std::to_string(n);
            e.clear();
        }
        fs::remove(part);
        if (e) {
            error_line(path, "no copy of the original can be kept: " + e.message());
            ++failed;
            return "";
        }
        return orig;
    }
};

// The key expression and unique flag of an index header, read raw.
bool index_header(const std::string &path, std::string *expression, bool *unique, bool *marked) {
    std::ifstream in(path, std::ios::binary);
    uint8_t b[IZ_HEADER_COPY] = {};
    if (!in.read(reinterpret_cast<char *>(b), sizeof b)) return false;
    const char *text = reinterpret_cast<const char *>(b + IZH_EXPRESSION);
    expression->assign(text, strnlen(text, IZ_EXPRESSION_SIZE));
    *unique = uzget16(b + IZH_UNIQUE) != 0;
    *marked = uzget32(b + IZH_CHANGE_MARK) == IZ_CHANGE_MARK;
    return true;
}

void repair_memo(Repair &r, int16_t db) {
    int memo_fields = 0;
    for (int16_t i = 0; i < dzdatabase(db)->num_fields; ++i) memo_fields += dzdatabase(db)->fields[i].type == 'M';
    if (memo_fields == 0) return;
    const std::string dbt = on_disk(mzfile_name(db));
    bool damaged = false, lost = false;
    std::string why;
    int16_t error = 0;
    for (int16_t i = 0; i < dzdatabase(db)->num_fields && !damaged; ++i) {
        if (dzdatabase(db)->fields[i].type != 'M') continue;
        uzset_last_error(0);
        const MEMO_CHECK *c = mzcheck(static_cast<int32_t>(db) << 16 | i);
        error = uzlast_error();
        dzselect(db);
        if (c == nullptr) {
            damaged = true;
            const std::vector<std::string> reports = take_reports();
            why = reports.empty() ? "the memo file cannot be read" : reports.front();
        } else if (memo_fields == 1 && c->lost_blocks > 0) {
            // With one memo field, blocks no text of it takes are lost to
            // every field.
            lost = true;
        }
    }
    drop_reports();
    if (!damaged && !lost) return;
    // A memo file that is missing, or whose header names another database,
    // is not a damaged chain: a rebuild would not mend it, and nothing can
    // tell whether the two files belong together.
    if (damaged && (error == ERR_OPENING_FILE || error == ERR_MEMO_NAME)) {
        r.cannot(dbt, why);
        return;
    }
    if (dzdatabase(db)->header[0] == 0x83) {
        r.cannot(dbt, (damaged ? why : "blocks lost") + std::string(" (a dBASE III memo file has no free chain)"));
        return;
    }
    const std::string what = damaged ? "rebuild the free chain (" + why + ")" : "rebuild the free chain to take back lost blocks";
    const std::string kept = r.keep(dbt);
    if (!r.dry_run && kept.empty()) return;
    if (!r.dry_run && mzrebuild_chain(db) < 0) {
        const std::vector<std::string> reports = take_reports();
        r.cannot(dbt, reports.empty() ? "the free chain cannot be rebuilt" : reports.front());
        return;
    }
    dzselect(db);
    r.did(dbt, r.dry_run ? what : (damaged ? "rebuilt the free chain (" + why + ")" : "rebuilt the free chain to take back lost blocks"), kept);
}

void repair_index(const Options &options, Repair &r, int16_t db, const std::string &ndx, bool stale) {
    const std::string path = on_disk(ndx);
    std::string expression;
    bool unique = false, marked = false;
    const std::string why_not = unreadable(path);
    if (!why_not.empty()) {
        error_line(ndx, why_not);
        ++r.failed;
        return;
    }
    if (!index_header(path, &expression, &unique, &marked)) {
        r.cannot(ndx, "shorter than an index header");
        return;
    }
    dzselect(db);
    const int16_t ix = izopen(ndx.c_str());
    std::string why;
    if (ix < 0) {
        const std::vector<std::string> reports = take_reports();
        why = reports.empty() ? "it cannot be opened" : reports.front();
    } else if (marked) {
        why = "its change mark says changes were partly written";
    } else if (stale) {
        why = "the database's records moved";
    } else {
        const int32_t result = izcheck(ix);
        izunlock(ix);
        dzunlock(-1);
        const std::vector<std::string> reports = take_reports();
        if (result == -2) {
            // The check cannot be made (too many records, no memory): that
            // says nothing about the file, which is left as it is.
            error_line(ndx, "cannot be checked: too many records to check, or no memory for the check");
            ++r.failed;
            izclose(ix);
            return;
        }
        if (result != 0) why = reports.empty() ? "it does not match the database" : reports.front();
    }
    if (why.empty()) {
        izclose(ix);
        drop_reports();
        return;
    }
    const std::string kept = r.keep(path);
    if (!r.dry_run && kept.empty()) {
        if (ix >= 0) izclose(ix);
        return;
    }
    bool rebuilt = true, stopped = false;
    if (!r.dry_run) {
        IndexBuildLine line(options, dzreccount());
        if (ix >= 0) {
            const int16_t result = izreindex(ix);
            rebuilt = result == 0;
            stopped = result == -2;
            dzunlock(-1);
            izclose(ix);
        } else {
            // A header the library refuses: a new file from its expression.
            const int16_t fresh = izindex(ndx.c_str(), expression.c_str(), unique ? 1 : 0, 0);
            rebuilt = fresh >= 0;
            stopped = fresh == -2;
            if (rebuilt) izclose(fresh);
        }
    } else if (ix >= 0) {
        izclose(ix);
    }
    // Stopped by Ctrl-C: the index file as it was (or whole), nothing said.
    if (stopped || (!rebuilt && interrupted())) {
        drop_reports();
        return;
    }
    if (!rebuilt) {
        const std::vector<std::string> reports = take_reports();
        r.cannot(ndx, reports.empty() ? "the rebuild failed" : reports.front());
        return;
    }
    drop_reports();
    r.did(ndx, std::string(r.dry_run ? "rebuild" : "rebuilt") + " it (" + why + ")", kept);
}

}  // namespace

int run_repair(const Options &options, const std::string &dbf, const std::vector<std::string> &indexes, bool dry_run) {
    Repair r{dry_run};
    const std::string path = on_disk(dbf);
    const RawHeader h = read_raw_header(path);
    if (!h.read) {
        error_line(dbf, h.problem);
        return EXIT_USAGE;
    }
    // What opening the database mends: an interrupted pack, zap or insert
    // (an insert is finished when its new record is in its place, else
    // undone), and a count one off from the length (an interrupted append).
    std::string mend, mended;
    if (h.progress_mode == 'A') {
        // The records beyond the count were never counted: cut away.
        mend = "cut away the records of an interrupted write beyond the record count";
        mended = "cut away the records of an interrupted write beyond the record count";
    } else if (h.progress_mode != 0) {
        mend = std::string("finish the interrupted ") + move_name(h.progress_mode);
        mended = std::string("finished the interrupted ") + move_name(h.progress_mode);
    } else if (h.record_length != h.fields_length) {
        r.cannot(dbf, "the header's record length " + std::to_string(h.record_length) + " differs from the fields' " +
                          std::to_string(h.fields_length));
        return EXIT_PROBLEMS;
    } else if (h.present() != static_cast<int64_t>(h.count)) {
        const int64_t slip = h.present() - static_cast<int64_t>(h.count);
        if (slip != 1 && slip != -1) {
            r.cannot(dbf, "the header counts " + std::to_string(h.count) + " records, the file length holds " +
                              std::to_string(h.present() < 0 ? 0 : h.present()));
            return EXIT_PROBLEMS;
        }
        // As the next opening does: the file is cut back to the counted
        // records (the append never completed), or a missing last record
        // is added blank and deleted.
        const std::string what = slip == 1 ? "the record count, one record short of the file (an interrupted append)"
                                           : "the record count, one record beyond the file (an interrupted append)";
        mend = "mend " + what;
        mended = "mended " + what;
    }
    std::string kept;
    if (!mend.empty()) {
        kept = r.keep(path);
        if (!dry_run && kept.empty()) return EXIT_USAGE;
        if (dry_run) {
            // What else needs mending can only be seen once the database
            // opens, and opening mends it.
            r.did(dbf, mend, kept);
            if (h.progress_mode != 0 && h.progress_mode != 'A')
                for (const std::string &ndx : indexes)
                    r.did(ndx, "rebuild it (the database's records moved)", r.keep(on_disk(ndx)));
            std::printf("%s: the memo file%s would be checked once this is done\n", escaped(dbf).c_str(),
                        indexes.empty() || (h.progress_mode != 0 && h.progress_mode != 'A') ? "" : " and the index files");
            return EXIT_OK;
        }
    }
    const int16_t db = dzuse(dbf.c_str());
    if (db < 0) {
        const std::vector<std::string> reports = take_reports();
        r.cannot(dbf, reports.empty() ? "it cannot be opened as a database" : reports.front());
        return EXIT_PROBLEMS;
    }
    drop_reports();
    if (!mend.empty()) r.did(dbf, mended, kept);
    if (interrupted()) return EXIT_INTERRUPTED;
    // Field texts that are not what their type allows: no routine can tell
    // what they should have been.
    record_problems(options, db, [&r, &dbf](const std::string &what) { r.cannot(dbf, what); });
    dzselect(db);
    if (interrupted()) return EXIT_INTERRUPTED;
    repair_memo(r, db);
    const bool stale = h.progress_mode != 0 && h.progress_mode != 'A';  // a pack, zap or insert moved records
    for (const std::string &ndx : indexes) {
        if (interrupted()) break;
        repair_index(options, r, db, ndx, stale);
    }
    dzselect(db);
    dzclose();
    drop_reports();
    if (interrupted()) return EXIT_INTERRUPTED;
    if (r.failed > 0) return EXIT_USAGE;
    return r.unmended > 0 ? EXIT_PROBLEMS : EXIT_OK;
}

}  // namespace cli
