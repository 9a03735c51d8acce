// quorix index and reindex: an index file built from a database, and index
// files rebuilt, through the library's builds and locks.  A build shows its
// progress line while it runs, and Ctrl-C stops it: the index file is then
// as it was (or, when the rebuild was already writing its new tree, whole).

#include "cli/commands.h"
#include "dbf/dbf.h"
#include "ndx/ndx.h"

namespace cli {

namespace {

int16_t open_database(const std::string &dbf) {
    const int16_t db = dzuse(dbf.c_str());
    if (db < 0 && !flush_reports(dbf)) error_line(dbf, "cannot be opened as a database");
    return db;
}

}  // namespace

int run_index(const Options &options, const std::string &dbf, const std::string &expression, const std::string &out,
              bool unique, bool replace) {
    if (!replace && file_exists(on_disk(out))) {
        error_line(out, "exists (--replace replaces it)");
        return EXIT_USAGE;
    }
    if (open_database(dbf) < 0) return EXIT_USAGE;
    if (interrupted()) return EXIT_INTERRUPTED;
    int16_t ix;
    {
        IndexBuildLine progress(options, dzreccount(), "records");
        ix = izindex(out.c_str(), expression.c_str(), unique ? 1 : 0, 0);
    }
    if (ix < 0) {
        const bool stopped = ix == -2 || interrupted();
        if (!flush_reports(out) && !stopped) error_line(out, "cannot be built");
        dzclose();
        return stopped ? EXIT_INTERRUPTED : EXIT_USAGE;
    }
    const bool closed = dzclose() == 0;
    if (flush_reports(out) || !closed) return EXIT_USAGE;
    return interrupted() ? EXIT_INTERRUPTED : EXIT_OK;
}

int run_reindex(const Options &options, const std::string &dbf, const std::vector<std::string> &indexes) {
    if (open_database(dbf) < 0) return EXIT_USAGE;
    int code = EXIT_OK;
    for (const std::string &ndx : indexes) {
        if (interrupted()) break;
        const int16_t ix = izopen(ndx.c_str());
        int16_t built = -1;
        if (ix >= 0) {
            IndexBuildLine progress(options, dzreccount(), "records");
            built = izreindex(ix);
        }
        if (built == -2) break;
        if (built != 0) {
            if (!flush_reports(ndx) && !interrupted()) error_line(ndx, "cannot be rebuilt");
            code = EXIT_USAGE;
        }
        drop_reports();
    }
    dzunlock(-1);  // the rebuild leaves the database locked
    if (dzclose() != 0 && !flush_reports(dbf)) error_line(dbf, "cannot be closed");
    return interrupted() ? EXIT_INTERRUPTED : code;
}

}  // namespace cli
