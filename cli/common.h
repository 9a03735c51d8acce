// What every command shares: the library's reports turned into one-line
// errors, escaping of file texts, the Ctrl-C flag, progress on standard
// error, and the raw .DBF header as the commands look at it before opening.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_PROBLEMS = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;

// Settings every command takes.
struct Options {
    bool quiet = false;
};

// Starts the library for a command: the headless console with its reports
// collected, Ctrl-C caught, dzinit.
void start_library();

// Text from a file, fit for a terminal: control bytes as \xNN.
std::string escaped(const std::string &text);

// Writes "quorix: FILE: reason" to standard error (both escaped).
void error_line(const std::string &file, const std::string &reason);
// Writes each report the library made since the last call as one error
// line about file; true when there was one.
bool flush_reports(const std::string &file);
// Forgets the reports collected so far (for a failure the command words
// itself).
void drop_reports();
// The reports collected so far, each as one line "message: extra (error N)".
std::vector<std::string> take_reports();

// True once Ctrl-C (SIGINT) or SIGTERM arrived.
bool interrupted();

// Takes the progress line off the terminal (it comes back with the next
// step), so that a line written meanwhile stands on a line of its own.
// Every routine that writes a line while a job runs calls it first.
void clear_progress();

// Records done of total, the rate and the time left, on standard error
// while a job runs, when standard error is a terminal, the job has run
// about a second and --quiet is not given.
class Progress {
public:
    Progress(const Options &options, const char *what, int64_t total);
    ~Progress();
    void step(int64_t done);
    void finish();

private:
    bool enabled_;
    bool shown_ = false;
    const char *what_;
    int64_t total_;
    double start_;
    double last_ = 0;
};

// The progress line of the library's index builds while this lives
// (izprogress): records done of total as for Progress, named by label
// ("records indexed" where the line follows a record check's "records"),
// and Ctrl-C asks the build to stop (it then returns -2).
class IndexBuildLine {
public:
    IndexBuildLine(const Options &options, int64_t total, const char *label = "records indexed");
    ~IndexBuildLine();
    IndexBuildLine(const IndexBuildLine &) = delete;
    IndexBuildLine &operator=(const IndexBuildLine &) = delete;

private:
    Progress line_;
};

// The .DBF header as it stands on disk, read without the library (which
// mends some damage when it opens a file).
struct RawField {
    std::string name;
    char type;
    int width;
    int decimals;
};
struct RawHeader {
    bool read = false;          // the first 32 bytes and the descriptors were read
    std::string problem;        // why it was not, or why the descriptors are unusable
    uint8_t version = 0;
    int year = 0, month = 0, day = 0;
    uint32_t count = 0;
    int header_length = 0;
    int record_length = 0;      // the header's word
    int fields_length = 0;      // 1 + the descriptors' widths
    uint8_t language = 0;       // language driver byte
    char progress_mode = 0;     // 'P', 'Z', 'I' or 'A' while a pack, zap, insert or write of appended records is under way, else 0
    int64_t file_length = -1;
    std::vector<RawField> fields;
    // Records the file length holds after the header (-1 when it is shorter).
    int64_t present() const;
};
RawHeader read_raw_header(const std::string &path);

// "pack", "zap" or "insert": the move a progress mode stands for.
const char *move_name(char progress_mode);

// What the version byte means.
const char *version_meaning(uint8_t version);
// The code page of a language driver byte (437 for 0 and unknown ones).
int code_page(uint8_t language);

// A name beside path that does not exist yet: path + suffix, then path +
// suffix + ".1", ".2", ...
std::string fresh_name(const std::string &path, const std::string &suffix);
// The memo file name of a database path: the extension replaced by .DBT
// (in the case of the path's extension).
std::string memo_name(const std::string &dbf_path);
bool file_exists(const std::string &path);

// An import that replaces a database keeps each old file under a second
// name (its name + ".qxold") until the new files all stand, the database
// last, and takes those names away again, the database's first.  So while
// DB.qxold exists, the names beside it that have a kept file are the old
// set: a power cut left an import unfinished.
std::string kept_name(const std::string &path);
// One old file kept so: the kept name and the name it belongs to (both
// as found on disk).
struct KeptFile {
    std::string kept, name;
};
// The kept files of an unfinished import of the database dbf (as typed):
// of the index files named, of its memo file, and the database's last; none
// when DB.qxold does not exist.
std::vector<KeptFile> kept_files(const std::string &dbf, const std::vector<std::string> &indexes);
// Their kept names, joined by ", ", for a line (not escaped).
std::string kept_list(const std::vector<KeptFile> &kept);
// Why the file at path cannot be opened for reading ("cannot be opened:
// reason"), or "" when it can.
std::string unreadable(const std::string &path);

}  // namespace cli
