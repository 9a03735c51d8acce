// Seeking, skipping, adding and removing keys, checked on the routines'
// results and on the bytes of the index file: partial keys, the end of the
// index, equal keys, splits at exactly keys-per-block, the new root, the
// separator update and emptied leaves.
#include "ndx/ndx_env.h"

using namespace ndxtest;

namespace {

// Text of the current key, or "" at the end.
std::string current(int16_t ix) {
    int32_t rec = 0;
    const char *key = izcurrent_key(ix, &rec);
    return key == nullptr ? "" : std::string(key, static_cast<size_t>(izkey_length(ix)));
}

TEST_F(IndexTest, SeekFindsExactPartialNextGreaterAndEnd) {
    ASSERT_GE(make_db(named({"ABD", "AB", "ABC"})), 0);
    int16_t ix = izindex("K", "SUBSTR(NAME,1,3)", 0, 0);
    ASSERT_GE(ix, 0);
    ASSERT_EQ(izkey_length(ix), 3);
    const struct {
        const char *key;
        int16_t result;
        const char *lands;
    } cases[] = {
        {"AB", 1, "AB "}, {"ABD", 0, "ABD"}, {"ABE", 3, ""}, {"AA", 2, "AB "},
        {"ABC", 0, "ABC"}, {"ABCDEF", 0, "ABC"},  // a longer key is cut to the key length
        {"AB ", 0, "AB "}, {"", 1, "AB "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(izseek(ix, c.key), c.result);
        EXPECT_EQ(current(ix), c.lands);
    }
    // From the end a skip counts from the last key.
    ASSERT_EQ(izseek(ix, "ZZZ"), 3);
    EXPECT_EQ(izskip(ix, -1), -1);
    EXPECT_EQ(current(ix), "ABC");
    ASSERT_EQ(izseek(ix, "ZZZ"), 3);
    EXPECT_EQ(izskip(ix, 1), 0);
    EXPECT_EQ(uzlast_error(), 0);
}

TEST_F(IndexTest, EmptyIndexIsOneEmptyLeaf) {
    ASSERT_GE(make_db({}), 0);
    int16_t ix = izindex("E", "NAME", 0, 0);
    ASSERT_GE(ix, 0);
    EXPECT_EQ(iztop(ix), 3);
    EXPECT_EQ(izbottom(ix), 3);
    EXPECT_EQ(izseek(ix, "A"), 3);
    EXPECT_EQ(izskip(ix, 5), 0);
    EXPECT_EQ(izskip(ix, -5), 0);
    ASSERT_EQ(izunlock(ix), 0);
    NdxFile f = read_ndx("E.NDX");
    ASSERT_EQ(f.bytes.size(), 1024u);
    EXPECT_EQ(f.root(), 1u);
    EXPECT_EQ(f.next_free(), 2u);
    EXPECT_EQ(f.node(1).count, 0);
    EXPECT_EQ(izcheck(ix), 0);
}

TEST_F(IndexTest, SkipsStopAtTheEndsWithPartialCounts) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back(std::string(1, static_cast<char>('A' + i)));
    ASSERT_GE(make_db(named(names)), 0);
    int16_t ix = izindex("S", "NAME", 0, 0);
    ASSERT_GE(ix, 0);
    ASSERT_EQ(iztop(ix), 0);
    EXPECT_EQ(izskip(ix, 0), 0);
    EXPECT_EQ(current(ix).substr(0, 1), "A");
    EXPECT_EQ(izskip(ix, 100), 9);
    EXPECT_EQ(current(ix), "");
    // From the end a skip counts from the last key, J.
    EXPECT_EQ(izskip(ix, -3), -3);
    EXPECT_EQ(current(ix).substr(0, 1), "G");
    EXPECT_EQ(izskip(ix, -100), -6);
    EXPECT_EQ(current(ix).substr(0, 1), "A");
    ASSERT_EQ(izbottom(ix), 0);
    EXPECT_EQ(current(ix).substr(0, 1), "J");
    EXPECT_EQ(izskip(ix, 1), 0);
}

TEST_F(IndexTest, EqualKeysKeepTheirInsertionOrderAndIzgoScansThem) {
    ASSERT_GE(make_db({}), 0);
    int16_t ix = izindex("Q", "NAME", 0, 0);
    ASSERT_GE(ix, 0);
    for (int32_t rec : {5, 9, 2}) ASSERT_EQ(izadd(ix, "SAME", rec), 0);
    EXPECT_EQ(izadd(ix, "SAME", 9), 2);  // this key with this record is there
    std::vector<int32_t> order;
    for (auto &e : skip_order(ix)) order.push_back(e.second);
    EXPECT_EQ(order, (std::vector<int32_t>{5, 9, 2}));
    EXPECT_EQ(izgo(ix, "SAME", 2), 0);
    EXPECT_EQ(izgo(ix, "SAME", 7), 4);  // its equal keys run to the end
    ASSERT_EQ(izadd(ix, "ZED", 1), 0);
    EXPECT_EQ(izgo(ix, "SAME", 7), 1);
    EXPECT_EQ(current(ix).substr(0, 3), "ZED");
    EXPECT_EQ(izgo(ix, "OTHER", 1), 2);
    EXPECT_EQ(izgo(ix, "ZZ", 1), 3);
    EXPECT_EQ(izcheck(ix), -3);  // records 2, 5, 9 are not in the empty database
}

TEST_F(IndexTest, UniqueIndexRefusesASecondRecordForAKey) {
    ASSERT_GE(make_db({}), 0);
    int16_t ix = izindex("U", "NAME", 1, 0);
    ASSERT_GE(ix, 0);
    EXPECT_EQ(izadd(ix, "A", 1), 0);
    EXPECT_EQ(izadd(ix, "A", 2), 1);
    EXPECT_EQ(izadd(ix, "A", 1), 2);
    EXPECT_EQ(skip_order(ix).size(), 1u);
}

// Keys of 100 characters give 4 keys per block, so splits come early.
class SplitTest : public IndexTest {
protected:
    int16_t ix = -1;
    void SetUp() override {
        IndexTest::SetUp();
        ASSERT_GE(make_db({}), 0);
        ix = izindex("W", "WIDE", 0, 0);
        ASSERT_GE(ix, 0);
    }
    NdxFile written() {
        EXPECT_EQ(izunlock(ix), 0);
        return read_ndx("W.NDX");
    }
    static std::string key(char c) { return padded(std::string(1, c), 100); }
};

TEST_F(SplitTest, AFullLeafSplitsIntoANewBlockUnderANewRoot) {
    NdxFile f = written();
    ASSERT_EQ(f.per_block(), 4);
    ASSERT_EQ(f.group(), 108);
    for (char c : {'B', 'D', 'F', 'H'}) ASSERT_EQ(izadd(ix, key(c).c_str(), c), 0);
    f = written();
    EXPECT_EQ(f.root(), 1u);
    EXPECT_EQ(f.node(1).count, 4);

    uint32_t before = f.counter();
    ASSERT_EQ(izadd(ix, key('E').c_str(), 'E'), 0);
    f = written();
    EXPECT_EQ(f.counter(), before + 1);
    // Lower half (B, D) in the new block 2; upper half (F, H) and the new
    // key E stay in block 1; the new root, block 3, separates them by D.
    EXPECT_EQ(f.root(), 3u);
    EXPECT_EQ(f.next_free(), 4u);
    Node root = f.node(3);
    ASSERT_EQ(root.count, 1);
    EXPECT_EQ(root.key[0], key('D'));
    EXPECT_EQ(root.child, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(f.node(2).key, (std::vector<std::string>{key('B'), key('D')}));
    EXPECT_EQ(f.node(1).key, (std::vector<std::string>{key('E'), key('F'), key('H')}));
    EXPECT_EQ(izcheck(ix), -3);  // the records are not in the database, but the tree is whole
}

TEST_F(SplitTest, RemovingTheLargestKeyOfALeafMovesItsSeparatorAndEmptiedLeavesDrop) {
    for (char c : {'B', 'D', 'F', 'H', 'E'}) ASSERT_EQ(izadd(ix, key(c).c_str(), c), 0);
    uint32_t before = written().counter();
    EXPECT_EQ(izremove(ix, key('D').c_str(), 99), 1);  // wrong record: nothing changes
    EXPECT_EQ(written().counter(), before);

    ASSERT_EQ(izremove(ix, key('D').c_str(), 'D'), 0);
    NdxFile f = written();
    EXPECT_EQ(f.node(3).key[0], key('B'));
    ASSERT_EQ(izremove(ix, key('B').c_str(), 'B'), 0);
    f = written();
    // The emptied leaf left the root with one child and no key: that child,
    // the leaf in block 1, became the root, and the tree one level lower.
    EXPECT_EQ(f.root(), 1u);
    Node root = f.node(f.root());
    EXPECT_TRUE(root.leaf());
    EXPECT_EQ(root.count, 3);
    std::vector<std::pair<std::string, uint32_t>> leaves;
    f.walk(f.root(), leaves);
    EXPECT_EQ(leaves.size(), 3u);

    for (char c : {'E', 'F', 'H'}) ASSERT_EQ(izremove(ix, key(c).c_str(), c), 0);
    f = written();
    EXPECT_EQ(f.node(f.root()).count, 0);
    EXPECT_TRUE(f.node(f.root()).leaf());
    EXPECT_EQ(iztop(ix), 3);
    // The emptied index takes keys again.
    ASSERT_EQ(izadd(ix, key('A').c_str(), 1), 0);
    EXPECT_EQ(skip_order(ix).size(), 1u);
}

TEST_F(SplitTest, BranchesSplitTooAndEveryKeyStaysReachable) {
    // 200 keys in a scrambled order: leaves and branches of 4 keys split
    // repeatedly and the tree grows several levels.
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) keys.push_back(padded("K" + std::to_string((i * 37) % 200 + 1000), 100));
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(izadd(ix, keys[i].c_str(), static_cast<int32_t>(i + 1)), 0);
    auto order = skip_order(ix);
    ASSERT_EQ(order.size(), keys.size());
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1].first, order[i].first);
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(izgo(ix, keys[i].c_str(), static_cast<int32_t>(i + 1)), 0);
    NdxFile f = written();
    std::vector<std::pair<std::string, uint32_t>> leaves;
    f.walk(f.root(), leaves);
    EXPECT_EQ(leaves.size(), keys.size());
    EXPECT_GE(f.node(f.root()).count, 1);
}

}  // namespace
