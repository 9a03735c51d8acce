// The commands' shared services: collected library reports, escaping,
// Ctrl-C, progress and the raw .DBF header.

#include "cli/common.h"
#include "cli/commands.h"

#include <chrono>
#include <csignal>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "ndx/ndx.h"
#include "platform/platform.h"

namespace cli {

namespace {

// Keeps the state the commands share in g_cli and turns library output, signals and header bytes
// into lines and values they can use. start_library has to run first, since it installs collect,
// which gathers the library's console text. take_reports empties that text and cuts it into
// one-line reports, which flush_reports prints through error_line. The signal handler sets a flag
// that loops poll through interrupted(). A Progress object enters itself in g_cli, so that
// error_line can wipe its line before printing. read_raw_header works from the file's bytes,
// without opening the database in the library.
struct CliState {
    std::string console;           // the headless console's text since the last flush
    volatile std::sig_atomic_t stop = 0;
    Progress *progress = nullptr;  // the job's progress line, while it runs
};
CliState g_cli;

void collect(const char *bytes, size_t n) { g_cli.console.append(bytes, n); }

void on_interrupt(int) {
    g_cli.stop = 1;
    pl_lock_give_up();  // a lock wait in progress ends at once
}

// A fatal report ends the program inside the library: its lines still go
// out, one error line each.
void on_exit(int) { flush_reports("quorix"); }

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool same_name(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

void start_library() {
    pl_start_headless();
    // The sink and the exit hook are set before dzinit, so that reports made during start-up are
    // collected too.
    pl_set_console_sink(collect);
    pl_set_exit_hook(on_exit);
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    dzinit(4, 16, 24, 3000);
}

std::string escaped(const std::string &text) {
    // Room for four characters per input byte; the call returns the length it used, and the resize
    // cuts off the rest.
    std::string out(4 * text.size(), '\0');
    out.resize(pl_escape_controls(text.data(), text.size(), out.data(), false));
    return out;
}

void clear_progress() {
    if (g_cli.progress != nullptr) g_cli.progress->finish();
}

void error_line(const std::string &file, const std::string &reason) {
    clear_progress();
    std::string line = "quorix: ";
    if (!file.empty()) line += escaped(file) + ": ";
    line += escaped(reason) + "\n";
    std::fputs(line.c_str(), stderr);
}

// A report arrives as "Error Number:    NNN\n", the message line and one
// line per extra text.  Extra lines that only repeat the file's name are
// left out of the one-line form.
std::vector<std::string> take_reports() {
    std::vector<std::string> lines, reports;
    size_t start = 0;
    const std::string &text = g_cli.console;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The lines are copies by now, so the console can be emptied; text refers to it and is empty
    // from here on.
    g_cli.console.clear();
    const std::string label = UZ_NUMBER_LABEL;
    for (size_t i = 0; i < lines.size();) {
        // rfind at position 0 is a starts-with test. Text outside a numbered report becomes a
        // report of its own.
        if (lines[i].rfind(label, 0) != 0) {
            if (!lines[i].empty()) reports.push_back(lines[i]);
            ++i;
            continue;
        }
        const std::string number = trim(lines[i].substr(label.size()));
        ++i;
        std::string report;
        const char *known = number.empty() ? nullptr : uzmessage(static_cast<int16_t>(std::atoi(number.c_str())));
        const std::string message = known != nullptr ? known : "";
        // Gathers the lines up to the next label. After number 12, the lines "Opening File:" and
        // "X.DBF" give "Opening File: X.DBF (error 12)".
        for (; i < lines.size() && lines[i].rfind(label, 0) != 0; ++i) {
            std::string part = trim(lines[i]);
            if (part.empty()) continue;
            while (!part.empty() && part.back() == ':') part.pop_back();
            if (!report.empty()) report += ": ";
            report += part;
        }
        if (report.empty()) report = message;
        reports.push_back(report + " (error " + number + ")");
    }
    return reports;
}

// True when there were reports, printed or not, so that callers know whether to give a reason of
// their own.
bool flush_reports(const std::string &file) {
    std::vector<std::string> reports = take_reports();
    // A lock wait given up by Ctrl-C reports 400: the stop itself is said
    // by the exit code.
    if (interrupted()) return !reports.empty();
    for (const std::string &r : reports) {
        // "FILE: Opening File: FILE: reason": the name said once.
        std::string reason = r;
        const std::string tail = ": " + file;
        // With file X.DBF, "Opening File: X.DBF: no access (error 5)" becomes "Opening File: no
        // access (error 5)". The test of what follows the name keeps a longer name that begins
        // with the same letters whole.
        size_t at = reason.find(tail);
        if (!file.empty() && at != std::string::npos && same_name(reason.substr(at + 2, file.size()), file) &&
            (at + tail.size() == reason.size() || reason.compare(at + tail.size(), 2, ": ") == 0 ||
             reason.compare(at + tail.size(), 2, " (") == 0))
            reason.erase(at, tail.size());
        error_line(file, reason);
    }
    return !reports.empty();
}

void drop_reports() { g_cli.console.clear(); }

bool interrupted() { return g_cli.stop != 0; }

// Draws only when standard error (2) is a terminal, so that redirected output gets no control
// codes.
Progress::Progress(const Options &options, const char *what, int64_t total)
    : enabled_(!options.quiet && pl_is_terminal(2)), what_(what), total_(total), start_(now()) {
    g_cli.progress = this;
}

Progress::~Progress() {
    finish();
    // A newer Progress may have taken the place meanwhile; that one must stay registered.
    if (g_cli.progress == this) g_cli.progress = nullptr;
}

void Progress::step(int64_t done) {
    if (!enabled_) return;
    const double t = now();
    // Jobs under a second show nothing, and redraws are at least 0.2 seconds apart. The first test
    // also keeps the divisor below from being zero.
    if (t - start_ < 1.0 || t - last_ < 0.2) return;
    last_ = t;
    const double rate = static_cast<double>(done) / (t - start_);
    char line[160];
    int n = std::snprintf(line, sizeof line, "\r%lld of %lld %s, %.0f/s", static_cast<long long>(done),
                          static_cast<long long>(total_), what_, rate);
    // A zero rate would divide by zero, and done above total_ would give a negative time. With
    // 2500 of 50000 done in 5 seconds the rate is 500/s, and 47500 / 500 = 95 seconds shows as
    // 1:35.
    if (rate > 0 && total_ >= done) {
        const long left = static_cast<long>(static_cast<double>(total_ - done) / rate + 0.5);
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", %ld:%02ld left", left / 60, left % 60);
    }
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\x1b[K");
    std::fputs(line, stderr);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::finish() {
    if (shown_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    shown_ = false;
}

namespace {

// line is the Progress that IndexBuildLine registered. The result turns to 1 once a stop was asked
// for.
int16_t on_build(int64_t done, int64_t, void *line) {
    static_cast<Progress *>(line)->step(done);
    return interrupted() ? 1 : 0;
}

}  // namespace

IndexBuildLine::IndexBuildLine(const Options &options, int64_t total, const char *label)
    : line_(options, label, total) {
    // The library now holds the address of line_, so this object must stay where it is until the
    // destructor takes the callback out.
    izprogress(on_build, &line_);
}

IndexBuildLine::~IndexBuildLine() {
    izprogress(nullptr, nullptr);
    line_.finish();
}

// Whole records that fit behind the header, or -1 when the lengths make no sense. With a header of
// 161 bytes, records of 41 and a file of 572, 411 / 41 gives 10; the odd byte left over is
// dropped.
int64_t RawHeader::present() const {
    if (file_length < header_length || fields_length <= 0) return -1;
    return (file_length - header_length) / fields_length;
}

// h.read is set at the very end, so an early return leaves it unset and gives the reason in
// h.problem.
RawHeader read_raw_header(const std::string &path) {
    RawHeader h;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        h.problem = std::string("cannot be opened: ") + std::strerror(errno);
        return h;
    }
    in.seekg(0, std::ios::end);
    h.file_length = static_cast<int64_t>(in.tellg());
    in.seekg(0);
    uint8_t b[32];
    if (!in.read(reinterpret_cast<char *>(b), 32)) {
        h.problem = "is not a database: shorter than a header";
        return h;
    }
    h.version = b[DZ_OFF_VERSION];
    h.year = 1900 + b[DZ_OFF_DATE];
    h.month = b[DZ_OFF_DATE + 1];
    h.day = b[DZ_OFF_DATE + 2];
    h.count = uzget32(b + DZ_OFF_COUNT);
    h.header_length = uzget16(b + DZ_OFF_HEADER_LENGTH);
    h.record_length = uzget16(b + DZ_OFF_RECORD_LENGTH);
    h.language = b[DZ_OFF_CODE_PAGE];
    if (b[DZ_OFF_PROGRESS_MARK] == DZ_PROGRESS_MARK &&
        (b[DZ_OFF_PROGRESS_MODE] == 'P' || b[DZ_OFF_PROGRESS_MODE] == 'Z' || b[DZ_OFF_PROGRESS_MODE] == 'I' ||
         b[DZ_OFF_PROGRESS_MODE] == 'A'))
        h.progress_mode = static_cast<char>(b[DZ_OFF_PROGRESS_MODE]);
    if (h.header_length < 2 * DZ_DESCRIPTOR + 1 || h.header_length > h.file_length) {
        h.problem = "is not a database: header length " + std::to_string(h.header_length) + " does not fit the file";
        return h;
    }
    // With 32-byte descriptors a length of 161 gives 160 / 32 - 1 = 4 fields; the one taken off is
    // the fixed part of the header.
    const int count = (h.header_length - 1) / DZ_DESCRIPTOR - 1;
    // Starts at 1 for the deletion flag in front of the fields.
    h.fields_length = 1;
    for (int i = 0; i < count; ++i) {
        uint8_t d[DZ_DESCRIPTOR];
        if (!in.read(reinterpret_cast<char *>(d), DZ_DESCRIPTOR)) break;
        if (d[0] == DZ_END_OF_FIELDS) break;
        RawField f;
        f.name.assign(reinterpret_cast<const char *>(d), strnlen(reinterpret_cast<const char *>(d), DZ_FIELD_NAME_CHARS));
        f.type = static_cast<char>(d[DZ_OFF_FIELD_TYPE]);
        f.width = d[DZ_OFF_FIELD_WIDTH];
        f.decimals = d[DZ_OFF_FIELD_DECIMALS];
        // Character fields use the decimals byte as the high byte of the width: 44 and 1 give 44 +
        // 256 = 300.
        if (f.type == 'C') {
            f.width += 256 * f.decimals;
            f.decimals = 0;
        }
        h.fields_length += f.width;
        h.fields.push_back(f);
    }
    h.read = true;
    return h;
}

// Everything but 'P' and 'Z' comes out as "insert", so 'A' must be handled before calling, as
// header_sound does.
const char *move_name(char progress_mode) {
    return progress_mode == 'P' ? "pack" : progress_mode == 'Z' ? "zap" : "insert";
}

const char *version_meaning(uint8_t version) {
    switch (version) {
    case 0x03: return "dBASE III/IV, no memo file";
    case 0x04: return "dBASE IV (level 7), no memo file";
    case 0x83: return "dBASE III with a memo file";
    case 0x8B: return "dBASE IV with a memo file";
    case 0x8E: return "dBASE IV with an SQL table";
    case 0x30: return "Visual FoxPro";
    case 0xF5: return "FoxPro with a memo file";
    default: return "unknown";
    }
}

int code_page(uint8_t language) {
    struct Pair {
        uint8_t id;
        int page;
    };
    static const Pair pairs[] = {{0x01, 437}, {0x02, 850}, {0x03, 1252}, {0x04, 10000}, {0x08, 865}, {0x09, 437},
                                 {0x0A, 850}, {0x0B, 437}, {0x0D, 437},  {0x0E, 850},   {0x0F, 437}, {0x10, 850},
                                 {0x11, 437}, {0x12, 850}, {0x13, 932},  {0x14, 850},   {0x15, 437}, {0x16, 850},
                                 {0x17, 865}, {0x18, 437}, {0x19, 437},  {0x1A, 850},   {0x1B, 437}, {0x1C, 863},
                                 {0x1D, 850}, {0x1F, 852}, {0x22, 852},  {0x23, 852},   {0x24, 860}, {0x25, 850},
                                 {0x26, 866}, {0x37, 850}, {0x40, 852},  {0x4D, 936},   {0x4E, 949}, {0x4F, 950},
                                 {0x50, 874}, {0x57, 1252}, {0x58, 1252}, {0x59, 1252}, {0x64, 852}, {0x65, 866},
                                 {0x66, 865}, {0x67, 861}, {0x6A, 737},  {0x6B, 857},   {0x78, 950}, {0x79, 949},
                                 {0x7A, 936}, {0x7B, 932}, {0x7C, 874},  {0x7D, 1255},  {0x7E, 1256}, {0x86, 737},
                                 {0x87, 852}, {0x88, 857}, {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254}, {0xCB, 1253},
                                 {0xCC, 1257}};
    for (const Pair &p : pairs)
        if (p.id == language) return p.page;
    // An id that is not in the table, 0 among them, is taken as code page 437.
    return 437;
}

bool file_exists(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

std::string unreadable(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (in) return "";
    return std::string("cannot be opened: ") + std::strerror(errno);
}

// Tries path + suffix, then the same with .1, .2 and so on. It creates nothing, so asking again
// before the file is made gives the same name.
std::string fresh_name(const std::string &path, const std::string &suffix) {
    std::string name = path + suffix;
    for (int n = 1; file_exists(name); ++n) name = path + suffix + "." + std::to_string(n);
    return name;
}

std::string kept_name(const std::string &path) { return path + ".qxold"; }

// The kept copy of the database decides: without it the list is empty, even if other kept files
// exist. The database comes last, so a caller that moves the files back in order keeps that sign
// until the end.
std::vector<KeptFile> kept_files(const std::string &dbf, const std::vector<std::string> &indexes) {
    std::vector<KeptFile> kept;
    if (!pl_exists(kept_name(on_disk(dbf)).c_str())) return kept;
    std::vector<std::string> names = indexes;
    names.push_back(memo_name(dbf));
    names.push_back(dbf);
    for (const std::string &typed : names) {
        const std::string name = on_disk(typed);
        if (pl_exists(kept_name(name).c_str())) kept.push_back({kept_name(name), name});
    }
    return kept;
}

std::string kept_list(const std::vector<KeptFile> &kept) {
    std::string list;
    for (const KeptFile &k : kept) list += (list.empty() ? "" : ", ") + k.kept;
    return list;
}

// A dot before the last slash belongs to a directory, so data.d/SALES becomes data.d/SALES.DBT.
// The first letter of the extension sets the case: sales.dbf gives sales.dbt.
std::string memo_name(const std::string &dbf_path) {
    size_t slash = dbf_path.find_last_of('/');
    size_t dot = dbf_path.find_last_of('.');
    std::string stem = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? dbf_path
                                                                                                 : dbf_path.substr(0, dot);
    const bool lower = dot != std::string::npos && dot + 1 < dbf_path.size() &&
                       std::islower(static_cast<unsigned char>(dbf_path[dot + 1]));
    return stem + (lower ? ".dbt" : ".DBT");
}

}  // namespace cli
