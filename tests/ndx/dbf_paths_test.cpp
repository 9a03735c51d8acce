// The database routines on a selected index: top, bottom, skip and seek in
// key order (character, numeric and date keys), the unique check and the key
// updates of dzwrite, and the rebuild after pack and zap.
#include "ndx/ndx_env.h"

using namespace ndxtest;

namespace {

std::string name_now() { return fzstr(fzref("NAME")); }

std::vector<Rec> people() {
    std::vector<Rec> recs = named({"Carl", "Ann", "Bob", "Dora"});
    const char *born[] = {"19700101", "19950417", "19600229", "        "};
    const double qty[] = {12.5, 3, 12, -1};
    for (size_t i = 0; i < recs.size(); ++i) {
        recs[i].born = born[i];
        recs[i].qty = qty[i];
    }
    return recs;
}

TEST_F(IndexTest, TopBottomAndSkipFollowTheIndex) {
    ASSERT_GE(make_db(people()), 0);
    ASSERT_GE(izindex("N", "NAME", 0, 0), 0);
    ASSERT_EQ(dzunlock(-1), 0);
    ASSERT_EQ(dztop(), 0);
    EXPECT_EQ(dzrecno(), 2);
    std::vector<int32_t> order{dzrecno()};
    while (dzskip(1) == 0) order.push_back(dzrecno());
    EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 1, 4}));
    EXPECT_EQ(dzrecno(), 0);  // at the end
    EXPECT_EQ(dzskip(-1), 0);
    EXPECT_EQ(name_now(), padded("Dora", 10));
    EXPECT_EQ(dzskip(-9), 1);
    EXPECT_EQ(name_now(), padded("Ann", 10));
    ASSERT_EQ(dzbottom(), 0);
    EXPECT_EQ(dzrecno(), 4);
    // The index is brought back to the current record before a skip.
    ASSERT_EQ(dzgo(3), 0);
    EXPECT_EQ(dzskip(1), 0);
    EXPECT_EQ(dzrecno(), 1);
    EXPECT_EQ(uzlast_error(), 0);
}

TEST_F(IndexTest, SeekOnCharacterNumericAndDateKeys) {
    ASSERT_GE(make_db(people()), 0);
    ASSERT_GE(izindex("N", "NAME", 0, 0), 0);
    EXPECT_EQ(dzseek("Bo"), 1);
    EXPECT_EQ(dzrecno(), 3);
    EXPECT_EQ(dzseek("Bz"), 2);
    EXPECT_EQ(dzrecno(), 1);
    // Beyond the last key: no record, and a skip starts from the top.
    EXPECT_EQ(dzseek("Zed"), 3);
    EXPECT_EQ(dzrecno(), 0);
    EXPECT_EQ(dzskip(1), 0);
    EXPECT_EQ(name_now(), padded("Bob", 10));

    ASSERT_GE(izindex("Q", "QTY", 0, 0), 0);
    double twelve = 12, eleven = 11;
    EXPECT_EQ(dzseek(&twelve), 0);
    EXPECT_EQ(dzrecno(), 3);
    EXPECT_EQ(dzseek(&eleven), 2);
    EXPECT_EQ(dzrecno(), 3);

    ASSERT_GE(izindex("D", "BORN", 0, 0), 0);
    EXPECT_EQ(iztype(izseek_ref()), 'D');
    EXPECT_EQ(dzseek("19950417"), 0);
    EXPECT_EQ(dzrecno(), 2);
    EXPECT_EQ(dzseek("19650101"), 2);
    EXPECT_EQ(dzrecno(), 1);
    // The blank date sorts after every real one.
    ASSERT_EQ(dzbottom(), 0);
    EXPECT_EQ(dzrecno(), 4);
    for (const char *bad : {"        ", "19951340"}) {
        SCOPED_TRACE(bad);
        uzset_last_error(0);
        EXPECT_EQ(dzseek(bad), -1);
        EXPECT_EQ(uzlast_error(), ERR_ILLEGAL_DATE);
    }
}

TEST_F(IndexTest, SeekWithoutAnIndexIsReported) {
    ASSERT_GE(make_db(people()), 0);
    EXPECT_EQ(dzseek("A"), -1);
    EXPECT_EQ(uzlast_error(), ERR_SEEK_NO_INDEX);
}

TEST_F(IndexTest, WritesKeepTheIndexesAndRefuseDuplicateUniqueKeys) {
    ASSERT_GE(make_db(people()), 0);
    int16_t unique_names = izindex("U", "NAME", 1, 0);
    int16_t by_qty = izindex("Q", "QTY", 0, 0);
    ASSERT_GE(unique_names, 0);
    ASSERT_GE(by_qty, 0);
    ASSERT_EQ(dzunlock(-1), 0);

    // A changed key moves in every index.
    ASSERT_EQ(dzgo(2), 0);
    ASSERT_EQ(fzreplace(fzref("NAME"), "Zoe"), 0);
    double qty = 99;
    ASSERT_EQ(fzreplace(fzref("QTY"), &qty), 0);
    ASSERT_EQ(dzwrite(2), 0);
    EXPECT_EQ(izcheck(unique_names), 0);
    EXPECT_EQ(izcheck(by_qty), 0);
    ASSERT_EQ(dzunlock(-1), 0);
    izselect(unique_names);
    EXPECT_EQ(dzseek("Zoe"), 1);  // shorter than the key: a partial match
    EXPECT_EQ(dzrecno(), 2);

    // A key that another record has in the unique index: -2, nothing written.
    std::string dbf = file_bytes("T.DBF"), ndx = file_bytes("U.NDX");
    ASSERT_EQ(dzgo(1), 0);
    ASSERT_EQ(fzreplace(fzref("NAME"), "Bob"), 0);
    EXPECT_EQ(dzwrite(1), -2);
    EXPECT_EQ(uzlast_error(), ERR_KEY_NOT_UNIQUE);
    ASSERT_EQ(fzreplace(fzref("NAME"), "Bob"), 0);
    EXPECT_EQ(dzwrite(0), -2);
    ASSERT_EQ(izunlock(-1), 0);
    EXPECT_EQ(file_bytes("T.DBF"), dbf);
    EXPECT_EQ(file_bytes("U.NDX"), ndx);

    // An unchanged record writes nothing at all.
    ASSERT_EQ(dzgo(3), 0);
    EXPECT_EQ(dzwrite(3), 0);
    ASSERT_EQ(izunlock(-1), 0);
    EXPECT_EQ(file_bytes("U.NDX"), ndx);

    // An append reaches every index.
    ASSERT_EQ(fzreplace(fzref("NAME"), "Eve"), 0);
    ASSERT_EQ(dzwrite(0), 0);
    EXPECT_EQ(izcheck(unique_names), 0);
    EXPECT_EQ(izcheck(by_qty), 0);
}

TEST_F(IndexTest, SkipReportsARecordMissingFromTheIndexAndTopAKeyForNoRecord) {
    ASSERT_GE(make_db(people()), 0);
    int16_t ix = izindex("N", "NAME", 0, 0);
    ASSERT_GE(ix, 0);
    ASSERT_EQ(dzgo(3), 0);
    ASSERT_EQ(izremove(ix, "Bob", 3), 0);
    EXPECT_EQ(dzskip(1), -1);
    EXPECT_EQ(uzlast_error(), ERR_INDEX_MISSING_KEY);
    ASSERT_EQ(izadd(ix, "AAA", 0), 0);
    uzset_last_error(0);
    EXPECT_EQ(dztop(), -1);
    EXPECT_EQ(uzlast_error(), ERR_INDEX_NO_RECORD);
}

TEST_F(IndexTest, PackAndZapRebuildEveryIndex) {
    std::vector<Rec> recs = people();
    recs[1].flag = '*';
    ASSERT_GE(make_db(recs), 0);
    int16_t n = izindex("N", "NAME", 0, 0);
    int16_t q = izindex("Q", "QTY", 0, 0);
    ASSERT_EQ(dzpack(), 0);
    EXPECT_EQ(dzreccount(), 3);
    EXPECT_EQ(izcheck(n), 0);
    EXPECT_EQ(izcheck(q), 0);
    ASSERT_EQ(dzzap(1, 1), 0);
    EXPECT_EQ(dzreccount(), 2);
    EXPECT_EQ(izcheck(n), 0);
    EXPECT_EQ(izcheck(q), 0);
    izselect(n);
    ASSERT_EQ(dztop(), 0);
    EXPECT_EQ(name_now(), padded("Bob", 10));
    EXPECT_EQ(dzrecno(), 1);
}

}  // namespace
