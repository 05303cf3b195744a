// The spreadsheet's workbook: formulas against values worked out apart, cycles of any length, undo,
// find and replace, the stored form's round trip and refusals, and the XLSX read back.
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/sheet/uisheetbook.h"
#include "tests/platform/ui/ui_zip_member.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// A name that does not parse records a failure but does not stop the test, because EXPECT carries
// on; the caller then works with whatever the parser left in the reference.
TSheetRef At(const char16_t* Name) {
  TSheetRef R;
  EXPECT_TRUE(ParseCellName(Name, R)) << Utf16ToUtf8(Name);
  return R;
}

// Input goes to the active sheet, so a test with several sheets has to choose one first. Outside
// BeginStep and EndStep each call is one undo step of its own.
void Put(TSpreadBook& B, const char16_t* Name, const char16_t* Input) { B.SetInput(At(Name), Input); }
std::string Shown(const TSpreadBook& B, const char16_t* Name) { return Utf16ToUtf8(B.DisplayText(At(Name))); }

TEST(SheetNames, CellNamesBothWays) {
  const struct {
    const char16_t* Name;
    // Rows and columns count from 0, while names count from 1. Column letters are base 26 without
    // a zero: AZ is 1*26 + 26 = 52, so index 51, and XFD is 24*676 + 6*26 + 4 = 16384, so index
    // 16383, the last column.
    int32_t Row, Col;
  } Cases[] = {{u"A1", 0, 0}, {u"B3", 2, 1}, {u"Z10", 9, 25}, {u"AA1", 0, 26}, {u"AZ7", 6, 51}, {u"XFD1048576", 1048575, 16383}};
  for (const auto& C : Cases) {
    TSheetRef R;
    ASSERT_TRUE(ParseCellName(C.Name, R)) << Utf16ToUtf8(C.Name);
    EXPECT_EQ(R, (TSheetRef{C.Row, C.Col}));
    EXPECT_EQ(CellName(R), C.Name);
  }
  TSheetRef R;
  // Lower case and the dollar signs of an absolute reference are accepted and leave no trace in
  // the result: this is plain B2.
  EXPECT_TRUE(ParseCellName(u"$b$2", R));
  EXPECT_EQ(R, (TSheetRef{1, 1}));
  // XFE1 and A1048577 lie one past the last column and the last row, and A0 fails because the
  // first row is 1.
  for (const char16_t* Bad : {u"", u"A", u"1", u"A0", u"XFE1", u"A1048577", u"A1B", u"1A", u"A-1", u"AAAAA1"})
    EXPECT_FALSE(ParseCellName(Bad, R)) << Utf16ToUtf8(Bad);
}

TEST(SheetBook, SumFollowsItsCellsAndUndoBringsItBack) {
  TSpreadBook B;
  Put(B, u"A1", u"1");
  Put(B, u"A2", u"2");
  Put(B, u"A3", u"3");
  Put(B, u"A4", u"=SUM(A1:A3)");
  EXPECT_EQ(Shown(B, u"A4"), "6");
  Put(B, u"A2", u"5");
  EXPECT_EQ(Shown(B, u"A4"), "9");
  ASSERT_TRUE(B.Undo());
  EXPECT_EQ(Shown(B, u"A2"), "2");
  EXPECT_EQ(Shown(B, u"A4"), "6");
  // The first undo took back the 5 in A2, and this one takes back the formula. The cell itself
  // must go, not just its text, hence the null pointer below.
  ASSERT_TRUE(B.Undo());
  EXPECT_EQ(Shown(B, u"A4"), "");
  EXPECT_EQ(B.Sheet(0).Cell(At(u"A4")), nullptr);
  // Three steps remain, the constants in A1 to A3. The loop ends because Undo returns false once
  // nothing is left.
  while (B.Undo()) {
  }
  EXPECT_TRUE(B.Sheet(0).Cells().empty());
  EXPECT_FALSE(B.CanUndo());
}

TEST(SheetBook, FormulasAndTheirValues) {
  TSpreadBook B;
  Put(B, u"A1", u"4");
  Put(B, u"A2", u"2.5");
  Put(B, u"A3", u"pears");
  Put(B, u"A4", u"2026-03-01");
  Put(B, u"B1", u"10");
  // The leading apostrophe makes this text although it looks like a number. SUM therefore skips
  // it, while arithmetic on it gives #VALUE!.
  Put(B, u"B2", u"'20");
  std::u16string Deep(300, u'(');
  Deep += u"1" + std::u16string(300, u')');
  // The range A1:B2 adds 4 + 2.5 + 10 = 16.5, and its corners may come in either order: SUM(B2:A1,
  // 1, A1*2) is 16.5 + 1 + 8 = 25.5. An empty cell such as Z99 counts as 0. A date counts as its
  // day number, so A4 is 46082 and one more is 46083.
  const struct {
    const char16_t* Input;
    const char* Shown;
  } Cases[] = {
      {u"=A1+A2*2", "9"},          {u"=(A1+A2)*2", "13"},      {u"=A1/A2-1", "0.6"},
      {u"=-A1--A2", "-1.5"},       {u"= a1 + $A$2 ", "6.5"},   {u"=SUM(A1:B2)", "16.5"},
      {u"=SUM(B2:A1, 1, A1*2)", "25.5"}, {u"=SUM()", "0"},    {u"=SUM(A3)", "0"},
      {u"=A3+1", "#VALUE!"},       {u"=B2*1", "#VALUE!"},      {u"=1/0", "#DIV/0!"},
      {u"=A1/(A2-2.5)", "#DIV/0!"}, {u"=1+", "#ERROR!"},       {u"=A1:A2", "#ERROR!"},
      {u"=FOO(1)", "#ERROR!"},     {u"=1 2", "#ERROR!"},       {u"=", "#ERROR!"},
      {u"=Z99+1", "1"},            {u"=1.5e2", "150"},         {u"=A4+1", "46083"},
  };
  for (const auto& C : Cases) {
    Put(B, u"C1", C.Input);
    EXPECT_EQ(Shown(B, u"C1"), C.Shown) << Utf16ToUtf8(C.Input);
    // The input is kept exactly as typed, with its spaces and lower case, even when the formula is
    // faulty.
    EXPECT_EQ(B.Input(At(u"C1")), C.Input);
  }
  // Nesting past the limit is a syntax fault, not a deep recursion.
  Put(B, u"C1", (u"=" + Deep).c_str());
  EXPECT_EQ(Shown(B, u"C1"), "#ERROR!");
  // An error travels to whatever reads it.
  Put(B, u"C1", u"=1/0");
  Put(B, u"C2", u"=C1+1");
  // SUM passes over text but not over errors, so the fault in C1 reaches C3 both directly and
  // through C2.
  Put(B, u"C3", u"=SUM(C1:C2)");
  EXPECT_EQ(Shown(B, u"C2"), "#DIV/0!");
  EXPECT_EQ(Shown(B, u"C3"), "#DIV/0!");
  // Constants keep their kinds.
  EXPECT_EQ(B.Value(At(u"A4")).Kind, svkDate);
  EXPECT_EQ(Shown(B, u"A4"), "2026-03-01");
  EXPECT_EQ(B.Value(At(u"B2")).Kind, svkText);
  EXPECT_EQ(Shown(B, u"B2"), "20");
  EXPECT_EQ(B.Value(At(u"A2")).Kind, svkNumber);
}

TEST(SheetBook, CyclesShowAnErrorAndNeverLoop) {
  TSpreadBook B;
  Put(B, u"A1", u"=A1+1");
  EXPECT_EQ(Shown(B, u"A1"), "#CYCLE!");
  Put(B, u"B1", u"=B2");
  Put(B, u"B2", u"=B3*2");
  Put(B, u"B3", u"=SUM(B1:B1)");
  // C1 is no part of the ring B1, B2, B3, but it reads from it and so has no value either.
  Put(B, u"C1", u"=B2+1");
  for (const char16_t* Cell : {u"B1", u"B2", u"B3", u"C1"}) EXPECT_EQ(Shown(B, Cell), "#CYCLE!") << Utf16ToUtf8(Cell);
  // Breaking the cycle gives every cell its value again.
  Put(B, u"B3", u"4");
  // With B3 at 4, B2 is 4*2 = 8, B1 copies it and C1 adds 1.
  EXPECT_EQ(Shown(B, u"B1"), "8");
  EXPECT_EQ(Shown(B, u"C1"), "9");

  // A chain of 20,000 cells is computed without recursion; closing it makes all of it a cycle.
  constexpr int32_t Chain = 20000;
  // Everything up to EndStep becomes a single undo step; otherwise the undo further down would
  // take back only one of the 20,000 inputs.
  B.BeginStep();
  // Each cell in column D reads the one below it and adds 1. The last holds 1, so the top is
  // 19,999 + 1 = 20,000, and reading it needs the whole chain.
  for (int32_t R = 0; R < Chain - 1; ++R)
    B.SetInput(TSheetRef{R, 3}, u"=" + CellName(TSheetRef{R + 1, 3}) + u"+1");
  B.SetInput(TSheetRef{Chain - 1, 3}, u"=1");
  B.EndStep();
  EXPECT_EQ(B.DisplayText(TSheetRef{0, 3}), u"20000");
  B.SetInput(TSheetRef{Chain - 1, 3}, u"=D1");
  EXPECT_EQ(B.DisplayText(TSheetRef{0, 3}), u"#CYCLE!");
  EXPECT_EQ(B.DisplayText(TSheetRef{Chain / 2, 3}), u"#CYCLE!");
  // The batch was one step: taking back the closing and then the batch empties the column.
  ASSERT_TRUE(B.Undo());
  EXPECT_EQ(B.DisplayText(TSheetRef{0, 3}), u"20000");
  ASSERT_TRUE(B.Undo());
  EXPECT_EQ(B.Sheet(0).Cell(TSheetRef{0, 3}), nullptr);
}

TEST(SheetBook, FindAndReplace) {
  TSpreadBook B;
  Put(B, u"A1", u"Apple pie");
  Put(B, u"B2", u"apple");
  Put(B, u"C3", u"pear");
  Put(B, u"A4", u"=SUM(A5:A6)");
  // The search starts after this cell, not on it, which is why the first hit is B2 although A1
  // matches too. The same variable receives the hit, so repeated calls walk through the sheet.
  TSheetRef Hit{0, 0};
  ASSERT_TRUE(B.Find(u"APPLE", Hit));
  EXPECT_EQ(Hit, At(u"B2"));
  ASSERT_TRUE(B.Find(u"APPLE", Hit));  // wraps round to A1
  EXPECT_EQ(Hit, At(u"A1"));
  // The first option makes case count, and no cell holds the word in capitals.
  EXPECT_FALSE(B.Find(u"APPLE", Hit, TSheetFindOptions{true, false}));
  Hit = At(u"A1");
  ASSERT_TRUE(B.Find(u"apple", Hit, TSheetFindOptions{false, true}));
  EXPECT_EQ(Hit, At(u"B2"));
  EXPECT_FALSE(B.Find(u"plum", Hit));

  Put(B, u"A5", u"7");
  // The count is of both cells, matched without regard to case. The new text goes in as given, so
  // the capital of "Apple pie" is not carried over.
  EXPECT_EQ(B.ReplaceAll(u"apple", u"plum"), 2);
  EXPECT_EQ(B.Input(At(u"A1")), u"plum pie");
  EXPECT_EQ(B.Input(At(u"B2")), u"plum");
  // Replacing inside a formula changes what it reads.
  EXPECT_EQ(B.ReplaceAll(u"A5:", u"A6:"), 1);
  // The formula is now =SUM(A6:A6) and A6 is empty. Each ReplaceAll is one undo step: the first
  // undo restores the range with the 7 in A5, the second restores both texts at once.
  EXPECT_EQ(Shown(B, u"A4"), "0");
  ASSERT_TRUE(B.Undo());
  EXPECT_EQ(Shown(B, u"A4"), "7");
  ASSERT_TRUE(B.Undo());
  EXPECT_EQ(B.Input(At(u"A1")), u"Apple pie");
  EXPECT_EQ(B.Input(At(u"B2")), u"apple");
  // Empty search text matches nothing; it does not match everywhere.
  EXPECT_EQ(B.ReplaceAll(u"", u"x"), 0);
}

class SheetStoredForm : public ::testing::Test {
 protected:
  void SetUp() override {
    Put(B, u"A1", u"1");
    Put(B, u"A2", u"2");
    Put(B, u"A3", u"3");
    Put(B, u"A4", u"=SUM(A1:A3)");
    // Line break, tab and backslash all have a meaning in the stored form, where records are lines
    // and fields are parted by tabs, so they only survive if they are escaped.
    Put(B, u"B1", u"Line one\nline two\tand a \\ tab");
    Put(B, u"B2", u"2026-12-19");
    B.SetStyle(At(u"B1"), At(u"B1"), TSheetStyle{shaCenter, svaTop, true});
    B.SetStyle(At(u"A4"), At(u"A4"), TSheetStyle{shaRight, svaCenter, false});
    B.SetFrozen(0, 1, 1);
    B.AddSheet(u"Second \"sheet\"");
    // The inputs that follow land on the second sheet, and the book is saved with that sheet
    // active.
    B.SetActiveSheet(1);
    Put(B, u"C3", u"=C4*2");
    Put(B, u"C4", u"21");
  }
  TSpreadBook B;
};

TEST_F(SheetStoredForm, RoundTripKeepsValuesFormulasAlignmentAndWrap) {
  TMemoryStream Stream;
  B.SaveToStream(Stream);
  // Saving leaves the stream at its end, so it has to be rewound before loading.
  Stream.Seek(0, soBeginning);
  TSpreadBook Back;
  Back.LoadFromStream(Stream);
  EXPECT_EQ(Back.SaveToText(), B.SaveToText());
  ASSERT_EQ(Back.SheetCount(), 2);
  EXPECT_EQ(Back.ActiveSheet(), 1);
  EXPECT_EQ(Back.Sheet(1).Name(), u"Second \"sheet\"");
  EXPECT_EQ(Shown(Back, u"C3"), "42");
  // Input, Value, Style and DisplayText read the active sheet, so the first one must be chosen
  // before its cells are checked.
  Back.SetActiveSheet(0);
  EXPECT_EQ(Shown(Back, u"A4"), "6");
  EXPECT_EQ(Back.Input(At(u"A4")), u"=SUM(A1:A3)");
  EXPECT_EQ(Back.Input(At(u"B1")), u"Line one\nline two\tand a \\ tab");
  EXPECT_EQ(Back.Value(At(u"B2")).Kind, svkDate);
  EXPECT_EQ(Back.Style(At(u"B1")), (TSheetStyle{shaCenter, svaTop, true}));
  EXPECT_EQ(Back.Style(At(u"A4")), (TSheetStyle{shaRight, svaCenter, false}));
  EXPECT_EQ(Back.Sheet(0).FrozenRows(), 1);
  EXPECT_EQ(Back.Sheet(0).FrozenCols(), 1);
  // The stored form starts with its marker and version.
  EXPECT_EQ(B.SaveToText().rfind("KVRSHEET\t1\n", 0), 0u);
}

TEST_F(SheetStoredForm, OtherFormatsAreRefusedAndTheBookKeepsItsContent) {
  const std::string Before = B.SaveToText();
  const struct {
    // This is a string and not a pointer because the first case contains zero bytes; its length of
    // 8 is given, or it would be cut at the first of them.
    std::string Text;
    const char* Message;
  } Cases[] = {
      {std::string("PK\x03\x04\x14\0\0\0", 8), "not a spreadsheet of this program"},
      {"<?xml version=\"1.0\"?><Workbook/>", "not a spreadsheet of this program"},
      {"", "not a spreadsheet of this program"},
      {"KVRSHEET\t2\nsheet\tS\t0\t0\n", "later version"},
      {"KVRSHEET\tone\n", "line 1"},
      {"KVRSHEET\t1\ncell\t0\t0\t0\t0\t0\tx\n", "before any sheet"},
      {"KVRSHEET\t1\nsheet\tS\t0\t0\ncell\t0\t0\t9\t0\t0\tx\n", "line 3"},
      {"KVRSHEET\t1\nsheet\tS\t0\t0\ncell\t-1\t0\t0\t0\t0\tx\n", "line 3"},
      {"KVRSHEET\t1\nsheet\tS\t0\t0\ncell\t0\t16384\t0\t0\t0\tx\n", "line 3"},
      {"KVRSHEET\t1\nsheet\tS\t0\t0\ncell\t0\t0\t0\t0\t0\tbad\\q\n", "line 3"},
      {"KVRSHEET\t1\nsheet\tS\t0\t0\ncell\t0\t0\t0\t0\t0\tx\ncell\t0\t0\t0\t0\t0\ty\n", "twice"},
      {"KVRSHEET\t1\nsheet\tS\t0\n", "line 2"},
      {"KVRSHEET\t1\n", "no sheet"},
      {"KVRSHEET\t1\nsheet\tS\t0\t0\nmacro\tx\n", "unknown record"},
  };
  // All cases load into the same book. A load that failed halfway and left something behind would
  // show in the comparison with the text saved before.
  for (const auto& C : Cases) {
    try {
      B.LoadFromText(C.Text);
      ADD_FAILURE() << "accepted: " << C.Text;
    } catch (const ESheetFormat& E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
    }
    EXPECT_EQ(B.SaveToText(), Before);
  }
  EXPECT_EQ(Shown(B, u"C3"), "42");
}

TEST_F(SheetStoredForm, XlsxHoldsNumbersFormulasStylesAndPanes) {
  const std::vector<uint8_t> Book = B.ToXlsx();
  const std::string Sheet = ZipMember(Book, "xl/worksheets/sheet1.xml");
  ASSERT_FALSE(Sheet.empty());
  // A formula is written without its equals sign, with its computed value beside it: 1 + 2 + 3 =
  // 6.
  for (const char* Part : {"<v>1</v>", "<v>2</v>", "<v>3</v>", "<f>SUM(A1:A3)</f><v>6</v>", "<pane"})
    EXPECT_NE(Sheet.find(Part), std::string::npos) << Part;
  const std::string Second = ZipMember(Book, "xl/worksheets/sheet2.xml");
  EXPECT_NE(Second.find("<f>C4*2</f><v>42</v>"), std::string::npos) << Second;
  const std::string Styles = ZipMember(Book, "xl/styles.xml");
  for (const char* Part : {"horizontal=\"center\"", "vertical=\"top\"", "wrapText=\"1\"", "horizontal=\"right\"", "yyyy-mm-dd"})
    EXPECT_NE(Styles.find(Part), std::string::npos) << Part;
  const std::string Names = ZipMember(Book, "xl/workbook.xml");
  EXPECT_NE(Names.find("name=\"Sheet1\""), std::string::npos);
  // Text is looked for in the shared strings and not in the sheet, which refers to it there.
  EXPECT_NE(ZipMember(Book, "xl/sharedStrings.xml").find("Line one"), std::string::npos);
}

}  // namespace
}  // namespace kvr
