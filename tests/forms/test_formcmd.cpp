// Form commands ESC ? H: the element tables, the text state, images, buttons, form names,
// input fields, select lists, popup lists and the table limits.
#include "forms/settings.h"
#include "forms_fixture.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"

namespace {

using namespace forms_test;

// GF reads x2, y2, x1 and y1 in that order after its first number, so "GF1;50;40;10;20;3" stores
// x1 = 10 and x2 = 50. A box whose pattern is 0 modulo 16 takes no record.
TEST_F(FormsTest, BoxesAreOrderedAndPatternZeroIsNotCounted) {
    form("GF1;50;40;10;20;3");
    ASSERT_EQ(k.ft.g.count, 1);
    EXPECT_EQ(g(0).kind, K_PBOX);
    EXPECT_EQ(g(0).x1, 10);
    EXPECT_EQ(g(0).y1, 20);
    EXPECT_EQ(g(0).x2, 50);
    EXPECT_EQ(g(0).y2, 40);
    EXPECT_EQ(g(0).attr, 3);
    form("GF1;0;0;10;10;0");
    form("GF1;0;0;10;10;16");  // 16 % 16 = 0 as well
    EXPECT_EQ(k.ft.g.count, 1);
    form("GH2;5;5;1;1");
    ASSERT_EQ(k.ft.g.count, 2);
    EXPECT_EQ(g(1).kind, K_CBOX);
    EXPECT_EQ(g(1).attr, 1);
    EXPECT_EQ(g(1).x1, 1);
    form("MQ77");
    // MQ77 sets the id that the following M records carry. Colour 17 is reduced modulo 16.
    form("MF17;0;0;9;9;7");  // colour 17 % 16 = 1
    ASSERT_EQ(k.ft.m.count, 1);
    EXPECT_EQ(m(0).colour, 1);
    EXPECT_EQ(m(0).id, 77);
}

// Each command is one number short of what it needs, and XX is unknown. None of them adds an
// element or image. SF3;2;10 is dropped too, so the text colour keeps its starting value 1.
TEST_F(FormsTest, CommandsWithTooFewNumbersAreIgnored) {
    const char* cmds[] = {"GL1;2;3;4;5", "GC1;2;3;4;5", "GH1;2;3;4", "GF1;2;3;4;5", "MF1;2;3;4;5", "GK1;2;3",
                          "GG1;2;3;4", "XX1;2;3"};
    for (const char* c : cmds) form(c);
    EXPECT_EQ(k.ft.g.count, 0);
    EXPECT_EQ(k.ft.m.count, 0);
    EXPECT_EQ(k.ft.image_count, 0);
    form("SF3;2;10");  // SF needs three ";"
    EXPECT_EQ(k.ft.text.colour, 1);
}

TEST_F(FormsTest, LinesArcsAndMarks) {
    // Colour 18 gives 2, and the last field is read as hex ("eaea" is 0xEAEA).
    form("GL18;1;2;3;4;eaea");
    form("GC3;100;200;50;0;90");
    // GK with 19 as its last number stores attr 3.
    form("GK4;7;8;19");
    ASSERT_EQ(k.ft.g.count, 3);
    EXPECT_EQ(g(0).colour, 2);
    EXPECT_EQ(g(0).attr, 0xEAEA);
    EXPECT_EQ(g(1).kind, K_ARC);
    EXPECT_EQ(g(1).x2, 50);
    EXPECT_EQ(g(1).y2, 0);
    EXPECT_EQ(g(1).attr, 90);
    EXPECT_EQ(g(2).kind, K_MARK);
    EXPECT_EQ(g(2).attr, 3);
}

// After SM10;0 each character steps x by 10. In "a b", 'a' is placed at 0 and the blank steps to
// 10 without a record, so 'b' lands at 20. Each record carries the colour, font, size and id in
// force when it was drawn.
TEST_F(FormsTest, TextCharactersStepAndCarryTheirState) {
    form("SF21;10;8;16");  // colour 5, font 10 % 8 = 2
    form("AM0;0");
    form("SM10;0");
    form("MQ9");
    form("GMa b");
    ASSERT_EQ(k.ft.g.count, 2);
    EXPECT_EQ(g(0).x1, 0);
    EXPECT_EQ(g(1).x1, 20);
    EXPECT_EQ(g(0).colour, 5);
    EXPECT_EQ(g(0).font, 2);
    EXPECT_EQ(g(0).tw, 8);
    EXPECT_EQ(g(0).th, 16);
    EXPECT_EQ(g(0).id, 9);
    EXPECT_STREQ(g(0).ch, "a");
    // A double-byte character is one record and two steps.
    form("AM0;0");
    form("MM" + sj("漢") + "x");
    ASSERT_EQ(k.ft.m.count, 2);
    EXPECT_EQ(std::string(m(0).ch), sj("漢"));
    EXPECT_EQ(m(1).x1, 20);
    // A lead byte without its trail makes no record.
    form("MMy\x88");
    EXPECT_EQ(k.ft.m.count, 3);
    EXPECT_EQ(k.ft.text.x, 40);
}

// TABLE_MAX is 20000 here: 19 × 1000 + 990 = 19990 records, and 10 of the 30 'z' fill the table. A
// full table blocks M records as well as G records. MQ and PL still take effect, and PL3;1;2;3
// packs red into the low byte (0x030201).
TEST_F(FormsTest, TheTableLimitHoldsForEveryRecord) {
    // 19990 records, then a text of 30 characters: only 10 are taken.
    form("SM1;0");
    std::string many(1000, 'x');
    for (int i = 0; i < 19; ++i) form("GM" + many);
    form("GM" + std::string(990, 'y'));
    ASSERT_EQ(k.ft.g.count, 19990);
    form("GM" + std::string(30, 'z'));
    EXPECT_EQ(k.ft.g.count, TABLE_MAX);
    EXPECT_STREQ(g(TABLE_MAX - 1).ch, "z");
    // A full table takes nothing from GL on, in either table; earlier commands still work.
    form("GL1;1;1;2;2;FFFF");
    form("MF1;1;1;2;2;1");
    form("MM" + std::string(5, 'q'));
    EXPECT_EQ(k.ft.g.count, TABLE_MAX);
    EXPECT_EQ(k.ft.m.count, 0);
    form("MQ5");
    form("PL3;1;2;3");
    EXPECT_EQ(k.ft.text.id, 5);
    EXPECT_EQ(k.st.palette[3], 0x030201u);
    // D merges the whole table; GI makes room again.
    form("D");
    EXPECT_EQ(k.ft.a_count, TABLE_MAX);
    form("GI");
    EXPECT_EQ(k.ft.g.count, 0);
    form("GL1;1;1;2;2;FFFF");
    EXPECT_EQ(k.ft.g.count, 1);
}

// The G and M tables start empty. The display table starts with only its free end record.
TEST_F(FormsTest, TablesHoldWhatTheFormDrewAndTheMergeEndsWithAFreeRecord) {
    // A window that has drawn nothing holds no records: only the display table's free one.
    EXPECT_TRUE(k.ft.g.rec.empty());
    EXPECT_TRUE(k.ft.m.rec.empty());
    ASSERT_EQ(k.ft.a.size(), 1u);
    EXPECT_EQ(k.ft.a[0].kind, K_FREE);
    // A box of pattern 0 is not counted: the next command takes its place.
    form("GF1;0;0;10;10;0");
    form("GL2;1;2;3;4;FFFF");
    ASSERT_EQ(k.ft.g.count, 1);
    EXPECT_EQ(g(0).kind, K_LINE);
    EXPECT_EQ(g(0).attr, 0xFFFF);
    // 1 + 49 lines give 50 G records and MF adds one M record. The merge puts G records before M
    // records, so a[50] is the box and a[51] is the free end.
    for (int i = 0; i < 49; ++i) form("GL1;" + std::to_string(i) + ";0;9;9;1");
    form("MF1;0;0;9;9;7");
    form("D");
    ASSERT_EQ(k.ft.a_count, 51);
    EXPECT_EQ(k.ft.a[50].kind, K_PBOX);
    EXPECT_EQ(k.ft.a[51].kind, K_FREE);
    EXPECT_LE(k.ft.a.size(), 52u);
    // After GI and MI one new line merges alone, followed by a free record again.
    form("GI");
    form("MI");
    EXPECT_EQ(k.ft.g.count, 0);
    EXPECT_EQ(k.ft.m.count, 0);
    form("GK4;7;8;19");
    form("D");
    ASSERT_EQ(k.ft.a_count, 1);
    EXPECT_EQ(k.ft.a[0].kind, K_MARK);
    EXPECT_EQ(k.ft.a[1].kind, K_FREE);
    EXPECT_EQ(g(0).colour, 4);
}

// The merge order here is the GF box at a(0), the MF box with id 7 at a(1), 'a' and 'b' at a(2)
// and a(3), and the MF box with id 8 at a(4). QE7 removes the three M records with id 7 and leaves
// the G table alone. It hides display records a(0) to a(3) and reports their four areas. The next
// merge then holds only the GF box and the id 8 box.
TEST_F(FormsTest, DeleteByIdRemovesMBoxesAndCharactersOnly) {
    form("MQ7");
    form("GF1;0;0;10;10;1");
    form("MF1;0;0;10;10;1");
    form("AM0;0");
    form("SF1;1;8;16");
    form("MMab");
    form("MQ8");
    form("MF1;20;20;30;30;2");
    form("D");
    ASSERT_EQ(k.ft.a_count, 5);
    rec.invalidated.clear();
    form("QE7");
    EXPECT_EQ(k.ft.m.count, 1);
    EXPECT_EQ(m(0).id, 8);
    EXPECT_EQ(k.ft.g.count, 1);
    // The display records are hidden at once and their areas reported.
    EXPECT_TRUE(a(1).kind & K_HIDDEN);
    EXPECT_TRUE(a(2).kind & K_HIDDEN);
    EXPECT_FALSE(a(4).kind & K_HIDDEN);
    // The display copy of a G box with the id is hidden until the next merge shows it again.
    EXPECT_TRUE(a(0).kind & K_HIDDEN);
    EXPECT_EQ(rec.invalidated.size(), 4u);
    form("D");
    EXPECT_EQ(k.ft.a_count, 2);
    EXPECT_EQ(a(0).kind, K_PBOX);
}

// QE also removes id 3 records still waiting in the M table, so the later D merges nothing.
TEST_F(FormsTest, DeleteByIdAlsoRemovesElementsNotMergedYet) {
    form("MQ3");
    form("SF1;1;8;16");
    form("MMabc");
    form("MF1;0;0;5;5;1");
    form("QE3");  // no D since they were stored
    EXPECT_EQ(k.ft.m.count, 0);
    form("D");
    EXPECT_EQ(k.ft.a_count, 0);
}

TEST_F(FormsTest, DdIsDAndBaIsTheZoomStep) {
    form("GK1;10;10;3");
    form("DD");
    EXPECT_EQ(k.ft.a_count, 1);
    set_ba(k, 1);
    // With every registered ratio 0, BA0 gives a zoom of 1/1 and leaves button 1004's text unset.
    form("BA0");  // loads the registered ratios (all 0 here: 1/1)
    EXPECT_EQ(k.zm.muld, 1);
    EXPECT_EQ(k.zm.divd, 1);
    EXPECT_TRUE(rec.button_texts.find(1004) == rec.button_texts.end());
}

// Button n maps to control 1000 + n − 1. A blank text hides the button. B12 sets a text without
// showing the control, and B19 raises button19_flag. Numbers 0 and 21 and a missing ';' are
// rejected.
TEST_F(FormsTest, ButtonTexts) {
    form("B5;OK");
    EXPECT_EQ(rec.button_texts[1004], "OK");
    EXPECT_TRUE(rec.buttons[1004]);
    form("B5;   ");
    EXPECT_FALSE(rec.buttons[1004]);
    EXPECT_FALSE(k.ft.button_shown[4]);
    form("B12;X");
    EXPECT_EQ(rec.button_texts[1011], "X");
    EXPECT_EQ(rec.buttons.count(1011), 0u);
    form("B19;Next");
    EXPECT_TRUE(k.ft.button19_flag);
    form("B21;Bad");
    form("B0;Bad");
    form("B3X");
    EXPECT_EQ(rec.button_texts.count(1020), 0u);
    EXPECT_EQ(rec.button_texts.count(999), 0u);
    EXPECT_EQ(rec.button_texts.count(1002), 0u);
}

TEST_F(FormsTest, ImagesUpToFiftyOne) {
    form("GG1;10;20;30;0;C:\\img\\a.jpg");
    ASSERT_EQ(k.ft.image_count, 1);
    const ImageRecord& r = k.ft.images[0];
    EXPECT_EQ(r.in_use, 0x12);
    EXPECT_EQ(r.h, 30);
    EXPECT_EQ(r.path, "C:\\img\\a.jpg");
    form("GG1;1;1;1;1;" + std::string(200, 'p'));
    EXPECT_EQ(k.ft.images[1].path, "");
    for (int i = 2; i < 60; ++i) form("GG1;1;1;1;1;x");
    EXPECT_EQ(k.ft.image_count, IMAGE_MAX);
    form("I");
    EXPECT_EQ(k.ft.image_count, 0);
    EXPECT_EQ(k.ft.images[0].in_use, 0);
}

TEST_F(FormsTest, PaletteIndexOutsideTheTableIsIgnored) {
    // Red 255 lands in the low byte and the 256 for blue leaves the high byte 0. Index 35 lies
    // outside the palette, so PL35 changes nothing.
    form("PL34;255;0;256");
    EXPECT_EQ(k.st.palette[34], 0x0000FFu);
    auto before = k.st.palette;
    form("PL35;1;1;1");
    EXPECT_EQ(k.st.palette, before);
}

TEST_F(FormsTest, InputFieldAndItsRemoval) {
    set_ba(k, 1);  // 1/2 kept
    k.in.nu_state = 0;
    // At zoom 1/2, x 100 becomes 50 and width 200 becomes 100.
    form("NW100;50;200;40;3;161;hello");
    EXPECT_EQ(k.in.win_state, 1);
    EXPECT_EQ(k.in.held_text, "hello");
    EXPECT_EQ(k.in.input_kind, 1);
    EXPECT_EQ(k.in.char_size, 16);
    EXPECT_EQ(k.in.curpos, 3);
    EXPECT_EQ(k.in.cell_h, 8);
    EXPECT_EQ(k.in.cell_w, 4);
    EXPECT_EQ(k.in.x, 50);
    EXPECT_EQ(k.in.w, 100);
    // NW with no numbers removes the field and sets input_kind to 5.
    form("NW");
    EXPECT_EQ(k.in.win_state, 0);
    EXPECT_EQ(k.in.input_kind, 5);
}

TEST_F(FormsTest, SelectListItemsAndHeldText) {
    k.in.nu_state = 0;
    k.st.font1 = "Mincho";
    // Items are separated by tabs, and item number 2 picks "two" as the held text. The list height
    // is 3 × (8 + 4) = 36 for three items. Opening the list turns the IME off.
    form("NS10;10;100;20;2;160;one\ttwo\tthree");
    EXPECT_EQ(k.in.select_mode, 1);
    EXPECT_EQ(k.ft.select.count, 3);
    EXPECT_EQ(k.in.held_text, "two");
    EXPECT_EQ(k.in.curpos, 1002);
    EXPECT_EQ(k.ft.select.face, "Mincho");
    EXPECT_EQ(k.ft.select.list_height, 3 * (8 + 4));
    ASSERT_FALSE(rec.ime.empty());
    EXPECT_FALSE(rec.ime.back());
    // An item number outside the list gives an empty held text; 100 items at most.
    std::string items;
    for (int i = 0; i < 150; ++i) items += "i\t";
    form("NS10;10;100;20;0;160;" + items);
    EXPECT_EQ(k.ft.select.count, SELECT_ITEMS);
    EXPECT_EQ(k.in.held_text, "");
    // An item of 200 bytes is cut to 109.
    form("NS10;10;100;20;3;160;" + std::string(200, 'L'));
    EXPECT_EQ(k.ft.select.items[0].size(), 109u);
}

// Entry 0 of a group holds its main text, and entry n from 1 goes to pSubStr index n − 1. Groups
// above 10 and entries above 70 are ignored. Entry 1001 writes sub 0 and sets control 1000 off.
// PU0 sets pMainNo to 99 and empties the subs, but keeps the group count.
TEST_F(FormsTest, PopupListItems) {
    form("PU1;0;Main");
    form("PU1;1;First");
    form("PU1;2;Second");
    form("PU2;1;Other");
    EXPECT_EQ(k.ft.pMainStr[0], "Main");
    EXPECT_EQ(k.ft.pSubStr[0][1], "Second");
    EXPECT_EQ(k.ft.pSubStr[1][0], "Other");
    EXPECT_EQ(k.ft.pu_groups, 2);
    EXPECT_TRUE(rec.buttons[2000]);
    EXPECT_TRUE(rec.buttons[2006]);
    EXPECT_EQ(rec.buttons.count(2002), 0u);
    // Outside ten groups of 70: ignored.
    form("PU11;1;x");
    form("PU1;71;x");
    EXPECT_EQ(k.ft.pu_groups, 2);
    form("PU1;1001;Marked");
    EXPECT_EQ(k.ft.pSubStr[0][0], "Marked");
    EXPECT_FALSE(rec.buttons[1000]);
    form("PU0");
    EXPECT_EQ(k.ft.pMainNo, 99);
    EXPECT_EQ(k.ft.pSubStr[0][0], "");
    EXPECT_EQ(k.ft.pu_groups, 2);
}

TEST(FormsFormName, FoldersAndNamesAreBuiltAfreshAtEachName) {
    qel_test::DriveTree tree;
    tree.write("C/qel/kvinf/.keep", "");
    forms_test::Recorder rec;
    kvgp2::Kvgp2 k;
    k.ops = &rec;
    k.st.base = "C:\\";
    // Name parts split at '$' are turned into full-width text. The first part names the folder
    // under C:\qel\kvinf, which is created. With two parts, ReadData stays MYDATA.txt and
    // MYLOOK.txt.
    kvgp2::gp_esc_h(k, "FN12;JOB$FORM");
    EXPECT_EQ(k.ft.FileNo, 12);
    EXPECT_EQ(k.ft.ReadData[0], "MYDATA.txt");
    EXPECT_EQ(k.ft.ReadData[1], "MYLOOK.txt");
    EXPECT_EQ(k.ft.SaveFile, sj("ＦＯＲＭ") + ".txt");
    EXPECT_EQ(k.ft.SaveDir, "C:\\qel\\kvinf\\" + sj("ＪＯＢ") + "\\");
    EXPECT_EQ(k.ft.StringSaveDir, k.ft.SaveDir + sj("文字登録\\"));
    EXPECT_TRUE(std::filesystem::is_directory(tree.root() / "C/qel/kvinf" / plat::text::cp932_to_utf8(sj("ＪＯＢ"))));
    EXPECT_FALSE(rec.buttons[1502]);
    // With three parts, the first names the folder and the last replaces ReadData[0].
    kvgp2::gp_esc_h(k, "FN300;A$B$C");
    EXPECT_EQ(k.ft.SaveDir, "C:\\qel\\kvinf\\" + sj("Ａ") + "\\");
    EXPECT_EQ(k.ft.ReadData[0], sj("Ｃ") + ".txt");
    EXPECT_EQ(kvgp2::GetParentWindowNo(k), 0);
    // A long name never grows the folder texts past their fields.
    kvgp2::gp_esc_h(k, "FN5;" + std::string(300, 'x') + "$y");
    EXPECT_LE(k.ft.SaveDir.size(), 99u);
    EXPECT_LE(k.ft.WindowSaveDir.size(), 99u);
}

TEST(FormsParent, ParentWindowNumberFromTheFormNumber) {
    kvgp2::Kvgp2 k;
    // These cases map file numbers to parent numbers: 5 to 5, 199 to 99, 12345 to 12, and 256, 0
    // and −3 to 0.
    const std::pair<int32_t, int32_t> cases[] = {{5, 5}, {256, 0}, {12345, 12}, {0, 0}, {-3, 0}, {199, 99}};
    for (auto [file_no, parent] : cases) {
        k.ft.FileNo = file_no;
        EXPECT_EQ(kvgp2::GetParentWindowNo(k), parent) << file_no;
    }
}

TEST(FormsLeadByte, LeadByteAndBlankTests) {
    // Lead bytes run from 0x80 to 0x9F and from 0xE0 to 0xFE. 0xA0 and 0xFF are not lead bytes,
    // and has_nonblank gives 0 for an empty text or blanks alone.
    EXPECT_EQ(plat::text::is_form_lead(0x80), true);
    EXPECT_EQ(plat::text::is_form_lead(0x9F), true);
    EXPECT_EQ(plat::text::is_form_lead(0xA0), false);
    EXPECT_EQ(plat::text::is_form_lead(0xE0), true);
    EXPECT_EQ(plat::text::is_form_lead(0xFE), true);
    EXPECT_EQ(plat::text::is_form_lead(0xFF), false);
    EXPECT_EQ(kvgp2::has_nonblank("   "), 0);
    EXPECT_EQ(kvgp2::has_nonblank(""), 0);
    EXPECT_EQ(kvgp2::has_nonblank("  a"), 1);
}

}  // namespace
