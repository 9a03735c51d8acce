// A full disk, made with a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored,
// so a write past it fails with EFBIG and may stop part-way): appends report
// their error and leave a file that opens with every acknowledged record
// once; a pack, which never grows the file, still works on a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "fault/fault_util.h"
#include "memo/memo.h"

namespace {

// NAME C10, QTY N5: record i holds "R<i>" and i.
constexpr int kHeader = 32 * 3 + 1;
constexpr int kRecord = 16;

bool append(int i) {
    std::string name = "R" + std::to_string(i);
    double qty = i;
    return fzreplace(fzref("NAME"), name.c_str()) == 0 && fzreplace(fzref("QTY"), &qty) == 0 && dzwrite(0) == 0;
}

void make_sample(int records) {
    pl_start_script("");
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}};
    if (dzcreate("T", 2, f, 1) < 0) _exit(2);
    for (int i = 1; i <= records; ++i)
        if (!append(i)) _exit(3);
    dzclose();
}

void limit_file_size(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit r{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(90);
}

std::vector<std::string> names_in(const std::string &file) {
    std::vector<std::string> names;
    for (size_t at = kHeader; at + kRecord <= file.size(); at += kRecord) {
        std::string name = file.substr(at + 1, 10);
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(file[at] == '*' ? "*" + name : name);
    }
    return names;
}

TEST(FullDisk, AppendsReportTheErrorAndKeepEveryAcknowledgedRecord) {
    fault::Folder folder("append");
    const fault::fs::path base = folder / "base", work = folder / "work";
    fault::fs::create_directories(base);
    ASSERT_TRUE(fault::run_child(base, [] { make_sample(4); }).code == 0);
    const auto size = fault::fs::file_size(base / "T.DBF");
    // Room for two and a half more records: the third append stops inside
    // its record.
    for (rlim_t room : {rlim_t{0}, rlim_t{kRecord * 2 + kRecord / 2}, rlim_t{kRecord * 2 + 1}}) {
        fault::copy_folder(base, work);
        fault::ChildEnd run = fault::run_child(work, [&] {
            pl_start_script("Enter*20");
            if (dzuse("T") < 0) _exit(2);
            limit_file_size(size + room);
            std::string acks;
            int32_t error = 0;
            for (int i = 5; i < 12; ++i) {
                uzset_last_error(0);
                if (append(i)) {
                    acks += std::to_string(i) + " ";
                } else if (error == 0) {
                    error = uzlast_error();
                }
            }
            dzclose();
            fault::send(std::to_string(error) + " " + acks);
        });
        ASSERT_TRUE(run.exited && run.code == 0) << run.describe();
        std::printf("room %lu: %s\n", static_cast<unsigned long>(room), run.data.c_str());
        EXPECT_EQ(run.data.substr(0, 4), "160 ") << "room " << room << ": the first failure reports " << run.data;

        fault::Snapshot s = fault::check_folder(work);
        ASSERT_TRUE(s.ok) << "room " << room << ": " << s.problem;
        std::vector<std::string> names = names_in(fault::read_file(work / "T.DBF"));
        std::vector<std::string> want = {"R1", "R2", "R3", "R4"};
        std::string acks = run.data.substr(4);
        for (size_t at = 0; at < acks.size();) {
            size_t blank = acks.find(' ', at);
            want.push_back("R" + acks.substr(at, blank - at));
            at = blank + 1;
        }
        EXPECT_EQ(names, want) << "room " << room;
    }
}

TEST(FullDisk, PackWorksWithNoRoomLeft) {
    fault::Folder folder("pack");
    ASSERT_TRUE(fault::run_child(folder.path, [] {
        make_sample(6);
        if (dzuse("T") < 0 || dzdelete(2) != 0 || dzdelete(5) != 0) _exit(4);
        dzclose();
    }).code == 0);
    const auto size = fault::fs::file_size(folder / "T.DBF");
    fault::ChildEnd run = fault::run_child(folder.path, [&] {
        pl_start_script("Enter*20");
        if (dzuse("T") < 0) _exit(2);
        limit_file_size(size);
        _exit(dzpack() == 0 && dzclose() == 0 ? 0 : 1);
    });
    EXPECT_TRUE(run.exited && run.code == 0) << run.describe();
    fault::Snapshot s = fault::check_folder(folder.path);
    ASSERT_TRUE(s.ok) << s.problem;
    EXPECT_EQ(names_in(fault::read_file(folder / "T.DBF")), (std::vector<std::string>{"R1", "R3", "R4", "R6"}));
}

// Index builds on a full disk: a new index (built beside its name) reports
// the error and leaves no file under the name; a rebuild of an index file
// that must grow reports it and leaves a file that opens and that a rebuild
// mends once there is room.  The database is untouched in both.
TEST(FullDisk, IndexBuildsReportTheErrorAndLeaveFilesThatOpenAndMend) {
    fault::Folder folder("index");
    const fault::fs::path base = folder / "base", work = folder / "work";
    fault::fs::create_directories(base);
    ASSERT_EQ(fault::run_child(base, [] {
        make_sample(10);
        if (dzuse("T") < 0 || izindex("TN", "NAME", 0, 1) < 0) _exit(4);
        dzclose();
        // Appends the index file does not see: its rebuild must grow it.
        if (dzuse("T") < 0) _exit(5);
        for (int i = 11; i <= 2000; ++i)
            if (!append(i)) _exit(6);
        dzclose();
    }).code, 0);
    fault::copy_folder(base, work);
    const fault::Snapshot before = fault::check_folder(work);
    ASSERT_TRUE(before.ok) << before.problem;
    const std::string records = fault::read_file(base / "T.DBF").substr(0, 4) +
                                fault::read_file(base / "T.DBF").substr(12);

    struct Case {
        const char *what;
        const char *name;
        bool rebuild;
        const char *left;  // what the checker finds for the file named
    };
    const Case cases[] = {{"new index", "TX", false, nullptr}, {"rebuild", "TN", true, "index mended"}};
    for (const Case &c : cases) {
        fault::copy_folder(base, work);
        const auto index_size = fault::fs::file_size(work / "TN.NDX");
        fault::ChildEnd run = fault::run_child(work, [&] {
            pl_start_script("Enter*20");
            if (dzuse("T") < 0) _exit(2);
            int16_t ix = c.rebuild ? izopen(c.name) : -1;
            if (c.rebuild && ix < 0) _exit(3);
            limit_file_size(index_size);
            uzset_last_error(0);
            int16_t r = c.rebuild ? izreindex(ix) : (izindex(c.name, "NAME", 0, 1) < 0 ? -1 : 0);
            fault::send(std::to_string(r) + " " + std::to_string(uzlast_error()));
            dzclose();
        });
        ASSERT_TRUE(run.exited && run.code == 0) << c.what << ": " << run.describe();
        EXPECT_EQ(run.data, "-1 160") << c.what << ": result and error";
        fault::Snapshot s = fault::check_folder(work);
        ASSERT_TRUE(s.ok) << c.what << ": " << s.problem;
        const std::string name = std::string(c.name) + ".NDX";
        if (c.left == nullptr) {
            EXPECT_EQ(s.files.count(name), 0u) << c.what << ": a file was left under the name";
        } else {
            EXPECT_EQ(s.files[name], c.left) << c.what;
        }
        const std::string now = fault::read_file(work / "T.DBF");
        EXPECT_EQ(now.substr(0, 4) + now.substr(12), records) << c.what << ": the database changed";
        EXPECT_EQ(fault::folder_files(work).size(), before.files.size()) << c.what << ": files left over";
    }
}

// Memo writes on a full disk: a text that needs the file to grow reports
// the error; every text reads afterwards and is the old one.
TEST(FullDisk, MemoWritesReportTheErrorAndKeepEveryText) {
    fault::Folder folder("memo");
    const fault::fs::path base = folder / "base", work = folder / "work";
    fault::fs::create_directories(base);
    ASSERT_EQ(fault::run_child(base, [] {
        pl_start_script("");
        FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"NOTES", 'M', 10, 0, 0}};
        if (dzcreate("M", 2, f, 1) < 0) _exit(2);
        int32_t field = fzref("NOTES");
        // The records first: an append copies the record buffer, memo
        // block number included.
        for (int i = 1; i <= 3; ++i)
            if (fzreplace(fzref("NAME"), "N") != 0 || dzwrite(0) != 0) _exit(3);
        for (int i = 1; i <= 3; ++i) {
            std::string text(200 * i, static_cast<char>('a' + i));
            if (mzwrite(field, i, text.data(), static_cast<int16_t>(text.size())) < 0) _exit(4);
        }
        dzclose();
    }).code, 0);
    fault::copy_folder(base, work);
    const fault::Snapshot before = fault::check_folder(work);
    ASSERT_TRUE(before.ok) << before.problem;
    const auto memo_size = fault::fs::file_size(base / "M.DBT");
    // No room, and room for half of the longer text.
    for (rlim_t room : {rlim_t{0}, rlim_t{1024}}) {
        fault::copy_folder(base, work);
        fault::ChildEnd run = fault::run_child(work, [&] {
            pl_start_script("Enter*20");
            if (dzuse("M") < 0) _exit(2);
            int32_t field = fzref("NOTES");
            limit_file_size(memo_size + room);
            const std::string longer(3000, 'z');
            uzset_last_error(0);
            int16_t r = mzwrite(field, 1, longer.data(), static_cast<int16_t>(longer.size()));
            fault::send(std::to_string(r) + " " + std::to_string(uzlast_error()));
            dzclose();
        });
        ASSERT_TRUE(run.exited && run.code == 0) << "room " << room << ": " << run.describe();
        EXPECT_EQ(run.data, "-1 160") << "room " << room << ": result and error";
        fault::Snapshot s = fault::check_folder(work);
        ASSERT_TRUE(s.ok) << "room " << room << ": " << s.problem;
        EXPECT_TRUE(fault::same_data(s, before, true)) << "room " << room << ": " << fault::differences(s, before);
    }
}

}  // namespace
