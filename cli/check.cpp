// quorix check: the header against the file, every record's deletion flag
// and field texts, the memo file, and each named index file.  Changes
// nothing: damage that opening would mend is reported before the database
// is opened.

#include <cstring>
#include <functional>
#include <string>

#include "cli/commands.h"
#include "cli/fields.h"
#include "dbf/dbf.h"
#include "memo/memo.h"
#include "ndx/ndx.h"

namespace cli {

namespace {

struct Problems {
    std::string file;
    int count = 0;
    void say(const std::string &what) {
        ++count;
        clear_progress();
        std::printf("%s: %s\n", escaped(file).c_str(), escaped(what).c_str());
    }
    // The library's reports since the last call, as problems.
    bool say_reports() {
        bool any = false;
        for (const std::string &r : take_reports()) {
            say(r);
            any = true;
        }
        return any;
    }
};

const char *izcheck_meaning(int32_t r) {
    switch (r) {
    case -2: return "too many records to check, or no memory for the check";
    case -3: return "a key names a record the database does not have";
    case -4: return "a record has two keys";
    case -5: return "a key differs from its record's key";
    case -6: return "keys out of order";
    case -8: return "a branch key differs from the largest key of its subtree";
    default: return "the check failed";
    }
}

// The header against the file, before the library opens it.  False when
// opening would change the file (a pack, zap or insert to finish, a count to
// mend) or the header is unusable: the check stops there.
bool header_sound(const RawHeader &h, Problems &p) {
    if (h.progress_mode == 'A') {
        p.say("header: " + std::to_string(h.count) + " records counted, the file length holds " +
              std::to_string(h.present() < 0 ? 0 : h.present()) +
              " (an interrupted write of records appended under the whole-file lock: repair cuts the uncounted ones away)");
        return false;
    }
    if (h.progress_mode != 0) {
        p.say(std::string("an interrupted ") + move_name(h.progress_mode) + " is under way (repair finishes it)");
        return false;
    }
    bool sound = true;
    if (h.record_length != h.fields_length) {
        p.say("header: record length " + std::to_string(h.record_length) + " differs from the fields' " +
              std::to_string(h.fields_length));
        sound = false;
    }
    const int64_t present = h.present();
    if (present != static_cast<int64_t>(h.count)) {
        std::string what = "header: " + std::to_string(h.count) + " records counted, the file length holds " +
                           std::to_string(present < 0 ? 0 : present);
        if (present - static_cast<int64_t>(h.count) == 1 || present - static_cast<int64_t>(h.count) == -1)
            what += " (an interrupted append: repair mends it)";
        p.say(what);
        sound = false;
    }
    return sound;
}

void check_records(const Options &options, int16_t db, Problems &p) {
    record_problems(options, db, [&p](const std::string &what) { p.say(what); });
    p.say_reports();
}

void check_memo(int16_t db, Problems &p) {
    DATABASE *d = dzdatabase(db);
    int memo_fields = 0;
    for (int16_t i = 0; i < d->num_fields; ++i) memo_fields += d->fields[i].type == 'M';
    for (int16_t i = 0; i < d->num_fields; ++i) {
        if (dzdatabase(db)->fields[i].type != 'M') continue;
        const std::string name = dzdatabase(db)->fields[i].name;
        const int32_t ref = static_cast<int32_t>(db) << 16 | i;
        MEMO_CHECK *c = mzcheck(ref);
        if (c == nullptr) {
            if (!p.say_reports()) p.say("field " + name + ": the memo file cannot be checked");
            return;  // the file's damage is the same for every field
        }
        // The count of one field takes the other memo fields' texts for
        // lost blocks: it says something only when there is one field.
        if (memo_fields == 1 && c->lost_blocks > 0)
            p.say("memo file: " + std::to_string(c->lost_blocks) +
                  " blocks neither used nor in the free chain (field " + name + ")");
        p.say_reports();
    }
}

// False when the index file cannot be read at all, or cannot be checked
// (said on standard error: exit 2, as for a database that cannot be read).
bool check_index(const std::string &ndx, Problems &db_problems) {
    const std::string why = unreadable(on_disk(ndx));
    if (!why.empty()) {
        error_line(ndx, why);
        return false;
    }
    Problems p{ndx};
    const int16_t ix = izopen(ndx.c_str());
    if (ix < 0) {
        if (!p.say_reports()) p.say("cannot be opened as an index file");
        db_problems.count += p.count;
        return true;
    }
    const int32_t r = izcheck(ix);
    if (r == -2) {
        // Not a fault of the file: the check itself cannot be made.
        error_line(ndx, std::string("cannot be checked: ") + izcheck_meaning(r));
        izunlock(ix);
        dzunlock(-1);
        izclose(ix);
        drop_reports();
        return false;
    }
    const bool reported = p.say_reports();
    if (r > 0)
        p.say("record " + std::to_string(r) + " has no key");
    else if (r < 0 && !(r == -1 && reported))
        p.say(izcheck_meaning(r));
    izunlock(ix);
    dzunlock(-1);
    izclose(ix);
    drop_reports();
    db_problems.count += p.count;
    return true;
}

}  // namespace

void record_problems(const Options &options, int16_t db, const std::function<void(const std::string &)> &say) {
    const int32_t count = dzreccount();
    Progress progress(options, "records", count);
    for (int32_t r = 1; r <= count && !interrupted(); ++r) {
        const std::string where = "record " + std::to_string(r) + ": ";
        if (dzgo(r) != 0) {
            const std::vector<std::string> reports = take_reports();
            say(where + (reports.empty() ? std::string("cannot be read") : reports.front()));
            continue;
        }
        const DATABASE *d = dzdatabase(db);
        const char flag = d->buffer[0];
        if (flag != ' ' && flag != '*')
            say(where + "deletion flag \"" + std::string(1, flag) + "\" is neither blank nor \"*\"");
        for (int16_t i = 0; i < d->num_fields; ++i) {
            const FIELD_INFO &f = d->fields[i];
            const std::string text(d->buffer + f.offset, static_cast<size_t>(f.width));
            const char *fault = field_fault(f.type, text);
            if (fault != nullptr) say(where + "field " + f.name + ": \"" + text_of(text) + "\" " + fault);
        }
        progress.step(r);
    }
}

int run_check(const Options &options, const std::string &dbf, const std::vector<std::string> &indexes) {
    Problems p{dbf};
    const RawHeader h = read_raw_header(on_disk(dbf));
    if (!h.read) {
        error_line(dbf, h.problem);
        return EXIT_USAGE;
    }
    if (!header_sound(h, p)) return EXIT_PROBLEMS;
    const int16_t db = dzuse(dbf.c_str());
    if (db < 0) {
        if (!flush_reports(dbf)) error_line(dbf, "cannot be opened as a database");
        return EXIT_USAGE;
    }
    check_records(options, db, p);
    if (interrupted()) return EXIT_INTERRUPTED;
    check_memo(db, p);
    bool all_read = true;
    for (const std::string &ndx : indexes) {
        if (interrupted()) return EXIT_INTERRUPTED;
        dzselect(db);
        all_read = check_index(ndx, p) && all_read;
    }
    dzselect(db);
    dzclose();
    drop_reports();
    if (interrupted()) return EXIT_INTERRUPTED;
    if (!all_read) return EXIT_USAGE;
    return p.count > 0 ? EXIT_PROBLEMS : EXIT_OK;
}

}  // namespace cli
