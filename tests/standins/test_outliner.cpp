// The bookmark tool stand-in: a copy of a real PDF with the outlines of a bookmark list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "support/pdf_outline.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using plat::text::sj;

// Lays out a drive tree with a three-page PDF at C:\vpdf\doc.pdf and an empty D:\out, runs the
// outliner command on it, and reads back the output's outlines to check titles, pages, open counts
// and nesting. Tests build a CSV list with row(), or write XML text, then call run or
// run_standard. leftovers() lists D:\out, so each case can check that a success leaves exactly
// doc_bk.pdf and a failure leaves nothing.
class Outliner : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tree_.drive('C') / "vpdf");
        fs::create_directories(tree_.drive('D') / "out");
        // Three pages: later cases use page 3 as the last valid page and page 4 as one past the
        // end.
        qel_test::make_pdf(tree_.drive('C') / "vpdf" / "doc.pdf", 3);
    }
    // Runs the tool with the items; its exit code (-1 when it did not end in time).
    int run(const std::vector<std::string>& items) {
        auto p = plat::process::start_host(QEL_OUTLINERCMD, items);
        // The wait is at most 60 seconds, and a process that could not be started and one still
        // running both give -1.
        if (!p || p->wait(60000) != plat::process::WAIT_OBJECT_0) return -1;
        return int(*p->exit_code());
    }
    int run_standard(const std::string& list_cp932) {
        // The bytes are written as given, so callers pass text already in cp932, as row() makes it
        // with sj().
        tree_.write("C/vpdf/doc.csv", list_cp932);
        return run({"/D", "C:\\vpdf\\doc.pdf", "/O", "D:\\out\\doc_bk.pdf", "/B", "C:\\vpdf\\doc.csv", "/V"});
    }
    fs::path out() const { return tree_.drive('D') / "out" / "doc_bk.pdf"; }
    // Every name in D:\out, temporary files included, so a stray file beside the output shows up
    // here.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(tree_.drive('D') / "out")) names.push_back(e.path().filename().string());
        return names;
    }
    qel_test::DriveTree tree_;
};

// The row the print program writes for one bookmark (level, title, page).
std::string row(int n, int level, const std::string& title_utf8, const std::string& page, int open = 1) {
    // Fourteen quoted fields: number, level, title, colour, a zero, the open flag, the page, then
    // fixed values. The title is quoted but not escaped, so a caller wanting a quote inside writes
    // it doubled.
    return "\"" + std::to_string(n) + "\",\"" + std::to_string(level) + "\",\"" + sj(title_utf8) +
           "\",\"#000000\",\"0\",\"" + std::to_string(open) + "\",\"" + page +
           "\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n";
}

TEST_F(Outliner, CopiesThePdfWithTheBookmarksOfTheList) {
    // The second title carries doubled quotes, which must come back single, and the third a comma
    // inside quotes, which must not split the field. Numbers 1, 2, 4 show the numbering need not
    // run on.
    std::string list = row(1, 0, "決算書", "1") + row(2, 1, "貸借対照表 \"\"Ａ\"\"", "3") +
                       row(4, 0, "内訳書, 明細", "2");
    ASSERT_EQ(run_standard(list), 0);
    ASSERT_TRUE(fs::exists(out()));
    EXPECT_TRUE(qel_test::qpdf_check(out()));
    auto o = qel_test::read_outlines(out());
    ASSERT_TRUE(o);
    ASSERT_EQ(o->size(), 2u);
    EXPECT_EQ((*o)[0].title, "決算書");
    EXPECT_EQ((*o)[0].page, 1);
    EXPECT_EQ((*o)[0].count, 1);  // open, one visible child
    ASSERT_EQ((*o)[0].kids.size(), 1u);
    EXPECT_EQ((*o)[0].kids[0].title, "貸借対照表 \"Ａ\"");
    EXPECT_EQ((*o)[0].kids[0].page, 3);
    EXPECT_EQ((*o)[1].title, "内訳書, 明細");
    EXPECT_EQ((*o)[1].page, 2);
    // The source PDF is untouched, the copy keeps every page.
    auto before = qel_test::read_outlines(tree_.drive('C') / "vpdf" / "doc.pdf");
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->empty());
    EXPECT_EQ(leftovers(), std::vector<std::string>{"doc_bk.pdf"});
}

TEST_F(Outliner, ClosedBookmarksCountTheirChildrenNegative) {
    std::string list = row(1, 0, "A", "1", 0) + row(2, 1, "A1", "2") + row(3, 1, "A2", "3") + row(4, 0, "B", "2");
    ASSERT_EQ(run_standard(list), 0);
    auto o = qel_test::read_outlines(out());
    ASSERT_TRUE(o);
    ASSERT_EQ(o->size(), 2u);
    // Two children under a closed parent give -2, where an open parent, as in the first test,
    // gives the positive count of its visible children.
    EXPECT_EQ((*o)[0].count, -2);
    ASSERT_EQ((*o)[0].kids.size(), 2u);
    EXPECT_EQ((*o)[0].kids[1].page, 3);
}

TEST_F(Outliner, RowsWithoutATitleOrAPageOfTheDocumentAreLeftOut) {
    // Page 0, a page past the end, no number, an empty page and an empty title: left out.
    std::string list = row(1, 0, "ok1", "2") + row(2, 0, "zero", "0") + row(3, 0, "past", "4") +
                       row(4, 0, "text", "p3") + row(5, 0, "empty", "") + row(6, 0, "", "1") + "\r\n" +
                       row(7, 0, "ok2", "3");
    ASSERT_EQ(run_standard(list), 0);
    EXPECT_TRUE(qel_test::qpdf_check(out()));
    auto o = qel_test::read_outlines(out());
    ASSERT_TRUE(o);
    // Only ok1 (page 2) and ok2 (page 3) remain, and the blank line before ok2 does not end the
    // reading of the list.
    ASSERT_EQ(o->size(), 2u);
    EXPECT_EQ((*o)[0].title, "ok1");
    EXPECT_EQ((*o)[1].title, "ok2");
    EXPECT_EQ((*o)[1].page, 3);
}

TEST_F(Outliner, ALevelDeeperThanItsParentsNestsUnderTheDeepest) {
    // orphan at level 3 has no earlier row, so it goes to the top. deep at level 5 follows A at
    // level 0 and becomes A's direct child.
    std::string list = row(1, 3, "orphan", "1") + row(2, 0, "A", "1") + row(3, 5, "deep", "2");
    ASSERT_EQ(run_standard(list), 0);
    auto o = qel_test::read_outlines(out());
    ASSERT_TRUE(o);
    ASSERT_EQ(o->size(), 2u);
    EXPECT_EQ((*o)[0].title, "orphan");  // nothing above it: top level
    ASSERT_EQ((*o)[1].kids.size(), 1u);
    EXPECT_EQ((*o)[1].kids[0].title, "deep");
}

TEST_F(Outliner, FailuresLeaveNoOutputFile) {
    struct Case {
        std::vector<std::string> items;
        int code;
    };
    tree_.write("C/vpdf/doc.csv", row(1, 0, "A", "1"));
    // A PDF header with no body, so a check of the first bytes alone cannot pass it.
    tree_.write("C/vpdf/broken.pdf", "%PDF-1.4\nnot a pdf at all\n");
    // Exit codes: 1 for a bad command line (no /B, /B without a value, the unknown /X), 2 for a
    // missing or broken PDF, 3 for a missing list, 4 for an output folder that does not exist.
    const Case cases[] = {
        {{"/D", "C:\\vpdf\\doc.pdf", "/O", "D:\\out\\doc_bk.pdf"}, 1},                            // no list
        {{"/D", "C:\\vpdf\\doc.pdf", "/O", "D:\\out\\doc_bk.pdf", "/B"}, 1},                      // value missing
        {{"/X", "a", "/D", "C:\\vpdf\\doc.pdf", "/O", "D:\\out\\doc_bk.pdf", "/B", "C:\\vpdf\\doc.csv"}, 1},
        {{"/D", "C:\\vpdf\\none.pdf", "/O", "D:\\out\\doc_bk.pdf", "/B", "C:\\vpdf\\doc.csv"}, 2},
        {{"/D", "C:\\vpdf\\broken.pdf", "/O", "D:\\out\\doc_bk.pdf", "/B", "C:\\vpdf\\doc.csv"}, 2},
        {{"/D", "C:\\vpdf\\doc.pdf", "/O", "D:\\out\\doc_bk.pdf", "/B", "C:\\vpdf\\none.csv"}, 3},
        {{"/D", "C:\\vpdf\\doc.pdf", "/O", "D:\\nofolder\\doc_bk.pdf", "/B", "C:\\vpdf\\doc.csv"}, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.items), c.code) << c.items[1];
        // D:\out starts empty and is checked after every case, so any partial or temporary output
        // fails that case.
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(Outliner, OptionLettersInAnyCaseAndTheOutputReplacesAnOldFile) {
    tree_.write("C/vpdf/doc.csv", row(1, 0, "new", "2"));
    tree_.write("D/out/doc_bk.pdf", "old");
    // Options start with '-' or '/', come in lower case and in any order, and the 3-byte file at
    // the output path is replaced, not refused.
    ASSERT_EQ(run({"-b", "C:\\vpdf\\doc.csv", "/d", "C:\\vpdf\\doc.pdf", "/o", "D:\\out\\doc_bk.pdf"}), 0);
    auto o = qel_test::read_outlines(out());
    ASSERT_TRUE(o);
    ASSERT_EQ(o->size(), 1u);
    EXPECT_EQ((*o)[0].title, "new");
}

TEST_F(Outliner, XmlListsNestByElements) {
    struct Case {
        std::string list;
        std::string first_title;  // UTF-8
    };
    // The first list mixes predefined and numeric references (&#x41; gives A, &#66; gives B), a
    // comment and single-quoted attributes. The second declares Shift_JIS and carries cp932 bytes.
    // In both, the page-less bookmark is dropped and its child moves up in its place.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->\n<bookmarks>\n"
         "  <bookmark title=\"決算 &amp; &quot;内訳&quot; &#x41;&#66;\" page=\"2\" open=\"1\">\n"
         "    <bookmark title='子' page='3'/>\n"
         "    <bookmark title=\"no page\"><bookmark title=\"grandchild\" page=\"1\"/></bookmark>\n"
         "  </bookmark>\n  <bookmark title=\"second\" page=\"1\" />\n</bookmarks>\n",
         "決算 & \"内訳\" AB"},
        {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<list><bookmark title=\"" + sj("決算") +
             "\" page=\"2\"><bookmark title=\"" + sj("子") + "\" page=\"3\"/><bookmark title=\"grandchild\" page=\"1\"/>"
             "</bookmark><bookmark title=\"second\" page=\"1\"/></list>",
         "決算"},
    };
    for (const Case& c : cases) {
        tree_.write("C/vpdf/doc.xml", c.list);
        ASSERT_EQ(run({"/D", "C:\\vpdf\\doc.pdf", "/O", "D:\\out\\doc_bk.pdf", "/B", "C:\\vpdf\\doc.xml"}), 0);
        EXPECT_TRUE(qel_test::qpdf_check(out()));
        auto o = qel_test::read_outlines(out());
        ASSERT_TRUE(o);
        ASSERT_EQ(o->size(), 2u);
        EXPECT_EQ((*o)[0].title, c.first_title);
        EXPECT_EQ((*o)[0].page, 2);
        // The child, and the grandchild of a left-out bookmark in its place.
        ASSERT_EQ((*o)[0].kids.size(), 2u);
        EXPECT_EQ((*o)[0].kids[0].title, "子");
        EXPECT_EQ((*o)[0].kids[0].page, 3);
        EXPECT_EQ((*o)[0].kids[1].title, "grandchild");
        EXPECT_EQ((*o)[1].title, "second");
    }
}

TEST_F(Outliner, XmlThatIsNotWellFormedIsNotRead) {
    // Each list breaks well-formedness once: an unclosed element, an undefined entity, a repeated
    // attribute, an unquoted value, two roots, a reference to character 0, and an unended
    // document. Each must exit 3 and write nothing.
    const char* lists[] = {
        "<bookmarks><bookmark title=\"a\" page=\"1\"></bookmarks>",
        "<bookmarks><bookmark title=\"a &bogus; b\" page=\"1\"/></bookmarks>",
        "<bookmarks><bookmark title=\"a\" title=\"b\" page=\"1\"/></bookmarks>",
        "<bookmarks><bookmark title=a page=\"1\"/></bookmarks>",
        "<a/><b/>",
        "<bookmarks><bookmark title=\"&#0;\" page=\"1\"/></bookmarks>",
        "<bookmarks>",
    };
    for (const char* list : lists) {
        tree_.write("C/vpdf/doc.xml", list);
        EXPECT_EQ(run({"/D", "C:\\vpdf\\doc.pdf", "/O", "D:\\out\\doc_bk.pdf", "/B", "C:\\vpdf\\doc.xml"}), 3) << list;
        EXPECT_TRUE(leftovers().empty()) << list;
    }
}

}  // namespace
