// Shared pieces of the benchmark program: the generated data of one size,
// the timing helpers, and the registry of jobs that main.cpp runs.
//
// Every operation has up to three variants measured in the same process:
// "library" (the routines), "skeleton" (plain system calls doing exactly the
// locks, reads and writes the behaviour needs, and nothing else) and
// "sqlite" (the same job in SQLite).  A job returns the seconds spent in its
// timed part and the number of records (or calls) it handled; set-up such
// as copying files happens outside the timed part.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Layout of the generated database: NAME C20, CITY C15, AMOUNT N12.2, BORN D.
constexpr int kRecord = 1 + 20 + 15 + 12 + 8;
constexpr int kOffName = 1, kOffCity = 21, kOffAmount = 36, kOffBorn = 48;

struct Data {
    int64_t n = 0;
    std::string dir;        // absolute folder of this size's files
    int header_length = 0;  // of the generated .DBF files
    std::vector<char> records;                // n records of kRecord bytes
    std::vector<std::string> names, cities;   // field values as typed
    std::vector<double> amounts;
    std::vector<std::string> borns;           // "CCYYMMDD"
    std::vector<int32_t> random_order;        // n record numbers, shuffled
    bool builds_only = false;                 // only the index builds run on it
    const char *record(int64_t i) const { return records.data() + i * kRecord; }
};

constexpr int64_t kNoHeap = INT64_MIN;  // heap growth not measured

struct Measure {
    double seconds = 0;
    int64_t count = 0;     // records or calls handled in the timed part
    int64_t heap_kb = kNoHeap;  // heap growth over the run (library runs)
};

using JobFn = std::function<Measure(const Data &)>;

struct Job {
    std::string op;       // operation name as shown in the table
    std::string variant;  // "library", "skeleton", "sqlite" or "sqlite_tx" (reads
                          // in one transaction instead of one each)
    JobFn run;
};

// Jobs of the library and skeleton (dbf_jobs.cpp), of SQLite
// (sqlite_jobs.cpp), of index and memo files against SQLite (ndx_jobs.cpp,
// memo_jobs.cpp), and of bulk work under the whole-file lock
// (locked_jobs.cpp).
void add_dbf_jobs(std::vector<Job> &jobs);
void add_sqlite_jobs(std::vector<Job> &jobs);
void add_ndx_jobs(std::vector<Job> &jobs);
void add_memo_jobs(std::vector<Job> &jobs);
void add_locked_jobs(std::vector<Job> &jobs);
// Makes the index files and the indexed SQLite copy the index jobs use.
void prepare_ndx_jobs(const Data &d);
// Makes the folders of the open jobs (long enough before they run that
// their listings count as settled).
void prepare_dbf_jobs(const Data &d);
// Builds the SQLite copy of a size's data (data.db in its folder).
void make_sqlite_data(const Data &d);

// Monotonic stopwatch.
struct Stopwatch {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// Names of the files in a size's folder.
inline std::string master_path(const Data &d) { return d.dir + "/MASTER.DBF"; }
inline std::string half_path(const Data &d) { return d.dir + "/HALF.DBF"; }   // every other record deleted
inline std::string sqlite_path(const Data &d) { return d.dir + "/data.db"; }

// Open + close pairs per run of the open jobs: 2,000, fewer on tiny data.
inline int open_calls(const Data &d) { return d.n < 2000 ? static_cast<int>(d.n) : 2000; }

// Copies a file (outside the timed part of a job).
void copy_file(const std::string &from, const std::string &to);
// Fatal error of the benchmark itself.
[[noreturn]] void die(const std::string &what);
// Bytes of the heap in use (glibc), for the memory column.
int64_t heap_in_use();

}  // namespace bench
