// The data grid over the Farmers sample: column typing, statement rules, row texts, row colouring,
// record and resource opening, the memo window, and the exports with scripted answers.

#include "framework/controls/fwdatagrid.h"

#include "framework/controls/fwgridfilter.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwoptionforms.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipictures.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvr::test {

// The record services, also recording the resources the grid runs.
class TGridServices : public TRecordLinkServices {
 public:
  // Resource runs go into the same Opened list as record openings, told apart by the leading word:
  // running CropsByFarmer for ID 3 gives "resource CropsByFarmer 3", while a record gives "Farmers
  // 2". The return value reports success to the grid.
  bool ExecuteResource(std::u16string_view aName, int32_t aVariableID) override {
    Opened.push_back("resource " + U8(aName) + " " + std::to_string(aVariableID));
    return true;
  }
  // Reads the field on each call, so a test can switch programs by assigning Profile before it
  // starts an export.
  TfwProgramProfile ProgramProfile() override { return Profile; }
  TfwProgramProfile Profile = ppZTSys;
};

// Puts the grid on a shown form over a table of forty predictable rows, and swaps in services that
// write down what the grid opens. Tests compute their expected counts, sums and colours from the
// formulas in SetUp, so changing the sample rows changes those numbers too.
class DataGridTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    SetFrameworkServices(&GridServices);
    ExecSQL(u"CREATE TABLE GridRows (ID INTEGER, Name VARCHAR(40), Amount FLOAT, Price NUMERIC(12,2), "
            u"ColourID INTEGER, TableName VARCHAR(30), LinkTable VARCHAR(30), Notes CLOB, PRIMARY KEY (ID))");
    std::u16string Insert = u"INSERT INTO GridRows (ID, Name, Amount, Price, ColourID, Notes) VALUES ";
    for (int32_t I = 1; I <= 40; ++I) {
      if (I > 1) Insert += u", ";
      Insert += u"(" + Utf8ToUtf16(std::to_string(I)) + u", 'Row " + Utf8ToUtf16(std::to_string(I)) + u"', " +
                Utf8ToUtf16(std::to_string(I) + ".25") + u", " + Utf8ToUtf16(std::to_string(I * 3) + ".10") + u", " +
                Utf8ToUtf16(std::to_string(I % 3)) + u", 'Note of row " + Utf8ToUtf16(std::to_string(I)) + u"')";
    }
    ExecSQL(Insert);
    Grid = Make<TfwDataGrid>(Form);
    Form->Show();
  }
  // The base fixture's services are put back before its own teardown, so nothing it does there
  // reaches GridServices, which is a member of this fixture and dies with it.
  void TearDown() override {
    SetFrameworkServices(&Services);
    FarmersControlsTest::TearDown();
  }
  // Answers an empty text when no timed message window exists, so a comparison with an expected
  // message fails instead of dereferencing null.
  std::u16string LastMessage() {
    return TimedMessageForm() != nullptr ? TimedMessageForm()->HistoryList->MostRecent() : u"";
  }
  // Focuses the record whose ID is aID and answers its display row.
  int32_t FocusID(int32_t aID) {
    // Moves the focus as a side effect, so the current record changes even when a caller wants
    // just the row number.
    Grid->SetID(aID);
    return Grid->View().FocusedRow();
  }
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string, on which substr(0, 2) is still valid, so a missing export shows up as a failed
  // comparison and not as an exception.
  static std::string Slurp(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  std::string Scratch(const std::string& Name) { return Folder.Path() + "/" + Name; }
  // The first sheet's XML of an XLSX file's bytes: its zip entry found by its local header and inflated.
  static std::string SheetXml(const std::string& Book) {
    const std::string Name = "xl/worksheets/sheet1.xml";
    // Stepping by four bytes finds the next signature. The same four bytes may also occur by
    // chance inside compressed data; the name comparison below rejects such a hit.
    for (size_t At = Book.find("PK\x03\x04"); At != std::string::npos; At = Book.find("PK\x03\x04", At + 4)) {
      // A local header has 30 fixed bytes before its name. If they don't fit here, they can't fit
      // at a later position either, so the search ends.
      if (At + 30 > Book.size()) break;
      // Zip numbers are little-endian. The casts to uint8_t stop a byte above 0x7F from being
      // sign-extended, and the shift binds tighter than the |. Bytes 0x18 0x00 give 24, the length
      // of the sheet's entry name. The size check above covers the offsets used.
      auto U16 = [&](size_t Off) { return static_cast<size_t>(static_cast<uint8_t>(Book[At + Off])) |
                                          static_cast<size_t>(static_cast<uint8_t>(Book[At + Off + 1])) << 8; };
      const size_t NameLen = U16(26), ExtraLen = U16(28);
      // Compares the whole stored name, so an entry whose name merely starts the same, or is
      // shorter, does not match.
      if (Book.compare(At + 30, NameLen, Name) != 0) continue;
      z_stream Z{};
      // The negative window size asks zlib for raw deflate data, because a zip entry carries no
      // zlib header or checksum. The zeroed z_stream above selects the default allocators.
      inflateInit2(&Z, -15);
      const size_t Data = At + 30 + NameLen + ExtraLen;
      Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Book.data() + Data));
      // Offers everything up to the end of the file instead of reading the entry's compressed
      // size: inflate stops by itself at the end of the deflate stream.
      Z.avail_in = static_cast<uInt>(Book.size() - Data);
      // One megabyte of output is the ceiling, since inflate is called once and the buffer never
      // grows.
      std::string Out(1 << 20, '\0');
      Z.next_out = reinterpret_cast<Bytef*>(Out.data());
      Z.avail_out = static_cast<uInt>(Out.size());
      inflate(&Z, Z_FINISH);
      // Cuts the buffer to what was really produced. If inflating yields nothing, the result is
      // empty, which the caller asserts against.
      Out.resize(Z.total_out);
      inflateEnd(&Z);
      return Out;
    }
    return {};
  }

  TGridServices GridServices;
  TfwDataGrid* Grid = nullptr;
};

// Column typing of one result holding each kind of field.
TEST_F(DataGridTest, ColumnsAreTypedByTheirFields) {
  auto* Data = Make<TClientDataSet>(Form);
  // One field with the column expected from it. Style is a pointer to a member, so the table can
  // name a style without holding the grid's own object; nullptr means that the column has no
  // content style.
  struct TDef {
    const char16_t* Name;
    TFieldType Type;
    int32_t Size;
    int32_t Width;
    bool Visible;
    TGridSummaryKind Footer;
    TStyle* TfwGridStyles::*Style;
  };
  // Name and type both count. ID and ColourID are both integers, yet ID is shown and counted while
  // ColourID is hidden. Notes and SQLStr are both memos, yet they get different styles.
  const TDef Defs[] = {
      {u"ID", ftInteger, 0, 55, true, skCount, &TfwGridStyles::IDColumn},
      {u"Name", ftWideString, 20, 150, true, skNone, nullptr},
      {u"Code", ftString, 10, 75, true, skNone, nullptr},
      {u"Amount", ftFloat, 0, 80, true, skSum, &TfwGridStyles::FloatColumn},
      {u"Price", ftBCD, 2, 80, true, skSum, &TfwGridStyles::MoneyColumn},
      {u"Created", ftDateTime, 0, 85, true, skNone, nullptr},
      {u"Notes", ftMemo, 0, 200, true, skNone, &TfwGridStyles::MemoColumn},
      {u"SQLStr", ftMemo, 0, 200, true, skNone, &TfwGridStyles::SQLColumn},
      {u"ColourID", ftInteger, 0, 55, false, skNone, &TfwGridStyles::ColorColumn},
      {u"Stamp", ftTimeStamp, 0, 135, true, skNone, nullptr},
      {u"Key", ftGuid, 38, 80, false, skNone, nullptr},
  };
  // The definitions must be complete before CreateDataSet, which builds the fields from them, and
  // the data set must be attached before CreateColumns reads those fields.
  for (const TDef& D : Defs) Data->FieldDefs().Add(D.Name, D.Type, D.Size);
  Data->CreateDataSet();
  Grid->DS()->SetDataSet(Data);
  Grid->CreateColumns();
  TGridTableView& V = Grid->View();
  // Hidden columns count as well: nine visible ones plus ColourID and Key. Stopping here on a
  // mismatch keeps the lookups below meaningful.
  ASSERT_EQ(V.ColumnCount(), 11);
  for (const TDef& D : Defs) {
    SCOPED_TRACE(U8(D.Name));
    TGridColumn* C = V.ColumnByField(D.Name);
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(C->Width(), D.Width);
    EXPECT_EQ(C->Visible(), D.Visible);
    EXPECT_EQ(C->FooterKind(), D.Footer);
    EXPECT_EQ(C->GroupFooterKind(), D.Footer);
    EXPECT_EQ(C->ContentStyle(), D.Style != nullptr ? Grid->GridStyles().*D.Style : nullptr);
  }
  EXPECT_EQ(V.ColumnByField(u"Notes")->BestFitMaxWidth(), 200);
  EXPECT_EQ(Grid->ColorColumnName(), u"ColourID");
  EXPECT_EQ(Grid->FieldList().size(), 11u);
}

// Expected totals follow from the sample: Amount is 820 + 40 * 0.25 = 830 and Price is 3 * 820 +
// 40 * 0.10 = 2464. The footers are checked against the database's own SUM, so they must cover all
// forty records and not just the rows in view.
TEST_F(DataGridTest, FootersCountAndSumAsTheDatabaseDoes) {
  Grid->SetSQLStr(u"SELECT ID, Name, Amount, Price FROM GridRows");
  TGridTableView& V = Grid->View();
  ASSERT_EQ(V.RecordCount(), 40);
  EXPECT_EQ(VarToStr(V.FooterValue(*V.ColumnByField(u"ID"))), u"40");
  EXPECT_EQ(VarToStr(V.FooterValue(*V.ColumnByField(u"Amount"))), Utf8ToUtf16(Value(u"SELECT SUM(Amount) FROM GridRows")));
  // Price is compared as a number, so a difference in how the two sides write their decimals does
  // not matter.
  EXPECT_DOUBLE_EQ(VarToDouble(V.FooterValue(*V.ColumnByField(u"Price"))),
                   std::stod(Value(u"SELECT SUM(Price) FROM GridRows")));
}

TEST_F(DataGridTest, TheSameStatementRefreshesAndAnotherRebuilds) {
  const std::u16string SQL = u"SELECT ID, Name, Amount FROM GridRows";
  Grid->SetSQLStr(SQL);
  TGridTableView& V = Grid->View();
  // The odd width marks the column. It survives a refresh, while a rebuild brings back the default
  // of 150.
  V.ColumnByField(u"Name")->SetWidth(222);
  // The row is added behind the grid's back, so a count of 41 proves that setting the same
  // statement ran it again.
  ExecSQL(u"INSERT INTO GridRows (ID, Name, Amount) VALUES (41, 'Late', 1)");
  Grid->SetSQLStr(SQL);
  EXPECT_EQ(V.RecordCount(), 41);
  EXPECT_EQ(V.ColumnByField(u"Name")->Width(), 222);
  Grid->SetSQLStr(SQL + u" WHERE ID < 10");
  EXPECT_EQ(V.RecordCount(), 9);
  EXPECT_EQ(V.ColumnByField(u"Name")->Width(), 150);
  // Without SELECT in capitals nothing runs and the query closes.
  Grid->SetSQLStr(u"select ID FROM GridRows");
  EXPECT_EQ(Grid->SQLStr(), u"");
  EXPECT_FALSE(Grid->Q()->Active());
}

// An empty grid must refuse to execute with its own error text. With a statement, the argument
// takes the place of %d: Execute(7) selects ID 7, leaving one record that is also the focused one.
TEST_F(DataGridTest, ExecuteNeedsAStatementAndFormatsTheIdentity) {
  try {
    Grid->Execute(0);
    FAIL() << "no error";
  } catch (const std::exception& E) {
    EXPECT_EQ(fwErrorText(E), SNoSQLForGrid);
  }
  Grid->SetSQLStr(u"SELECT ID, Name FROM GridRows WHERE ID = %d");
  Grid->Execute(7);
  ASSERT_TRUE(Grid->Q()->Active());
  EXPECT_EQ(Grid->View().RecordCount(), 1);
  EXPECT_EQ(Grid->GetID(), 7);
}

TEST_F(DataGridTest, IDsAndSelectedTexts) {
  Grid->SetSQLStr(u"SELECT ID, Name FROM GridRows ORDER BY ID");
  TGridTableView& V = Grid->View();
  // All three display rows are looked up before the first click, because FocusID moves the focus
  // and would interfere with a selection under construction. The braces guarantee evaluation from
  // left to right.
  const int32_t Rows[] = {FocusID(4), FocusID(9), FocusID(12)};
  V.ClickRow(Rows[0], {});
  // The plain click starts the selection and the Ctrl clicks add to it.
  V.ClickRow(Rows[1], TShiftState{ssCtrl});
  V.ClickRow(Rows[2], TShiftState{ssCtrl});
  EXPECT_EQ(Grid->IDs(), u"4, 9, 12");

  // An integer, a string and a float in one record show how Selected turns different types into
  // text: values joined by a comma and a space, and the row closed by CR LF.
  auto* Data = Make<TClientDataSet>(Form);
  Data->FieldDefs().Add(u"N", ftInteger);
  Data->FieldDefs().Add(u"S", ftString, 10);
  Data->FieldDefs().Add(u"F", ftFloat);
  Data->CreateDataSet();
  Data->Append();
  Data->Fields(0)->SetAsInteger(1);
  Data->Fields(1)->SetAsString(u"a");
  Data->Fields(2)->SetAsFloat(2.5);
  Data->Post();
  Grid->DS()->SetDataSet(Data);
  Grid->CreateColumns();
  V.ClickRow(0, {});
  EXPECT_EQ(Grid->Selected(), u"1, a, 2.5\r\n");
}

// The colour column paints its rows, and the View menu's entry switches the colouring.
TEST_F(DataGridTest, RowsArePaintedByTheirColourColumn) {
  Grid->SetSQLStr(u"SELECT ID, Name, ColourID FROM GridRows ORDER BY ID");
  ASSERT_EQ(Grid->ColorColumnName(), u"ColourID");
  // Last moves the query to the far end, and setting the top row then brings rows 0 and 2 back
  // into view, where their pixels can be sampled.
  Grid->Q()->Last();
  Grid->Grid().SetTopRow(0);
  const QColor Painted = QtColor(FrameworkFunctions()->FrameworkColor(1));
  // Paints the grid into a new bitmap on every call, so a sample taken after the menu click shows
  // the switched colouring. The point lies 4 pixels in from the right edge and 3 below the top of
  // the row.
  auto PixelOf = [&](int32_t Row) {
    TBitmap Picture(Grid->Grid().Width(), Grid->Grid().Height());
    Grid->Grid().PaintTo(Picture.Canvas());
    return GraphicImage(Picture).pixelColor(Grid->Grid().Width() - 4, Grid->Grid().RowRect(Row).Top + 3);
  };
  // Rows 0 and 2 hold ColourID 1 and 0.
  EXPECT_EQ(PixelOf(0), Painted);
  // Row 2 holds ID 3, and 3 % 3 = 0, whereas row 0 holds ID 1 and so ColourID 1.
  EXPECT_NE(PixelOf(2), Painted);
  Grid->BuildViewMenu();
  TMenuItem* Coloring = Grid->ViewMenu().ItemByCaption(u"Show / Hide individual coloring of rows in the grid");
  ASSERT_NE(Coloring, nullptr);
  EXPECT_TRUE(Coloring->Checked());
  Coloring->Click();
  EXPECT_FALSE(Grid->RowColoring());
  EXPECT_NE(PixelOf(0), Painted);
}

// Enter and double clicks open the focused row as its fields say.
TEST_F(DataGridTest, RowsOpenTheirRecordsOrResources) {
  // An ID of -1 leaves the focus alone. A null Opened means that nothing may open and that Message
  // must be shown instead.
  struct TCase {
    const char16_t* SQL;
    int32_t ID;
    const char* Opened;
    std::u16string_view Message;
  };
  // The order of precedence can be read from the cases: the grid's own table name is the fallback,
  // a ResourceName column wins over it, and LinkTable wins over TableName. Without an ID or a
  // table there is no record, and a table without a business object is named in the message. The
  // two messages differ, so one left over from the fourth case cannot satisfy the fifth.
  const TCase Cases[] = {
      {u"SELECT ID, Name FROM Farmers ORDER BY ID", 2, "Farmers 2", {}},
      {u"SELECT ID, 'CropsByFarmer' AS ResourceName FROM Farmers", 3, "resource CropsByFarmer 3", {}},
      {u"SELECT ID, 'Farmers' AS TableName, 'Crops' AS LinkTable FROM Crops", 1, "Crops 1", {}},
      {u"SELECT Name FROM Farmers", -1, nullptr, SNoRecordInGrid},
      {u"SELECT ID, 'GridRows' AS TableName FROM GridRows", 5, nullptr,
       u"No business object opens the records of GridRows."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.SQL));
    GridServices.Opened.clear();
    Grid->SetTableName(u"Farmers");
    Grid->SetSQLStr(C.SQL);
    // Compares pointers, not texts: C refers to an element of Cases, so this holds for the fourth
    // case alone. That case must have no table name to fall back on.
    if (C.SQL == Cases[3].SQL) Grid->SetTableName({});
    if (C.ID > 0) FocusID(C.ID);
    Grid->Grid().SetFocus();
    Grid->ShowLinkedObject(nullptr);
    if (C.Opened != nullptr) {
      ASSERT_EQ(GridServices.Opened.size(), 1u);
      EXPECT_EQ(GridServices.Opened[0], C.Opened);
    } else {
      EXPECT_TRUE(GridServices.Opened.empty());
      EXPECT_EQ(LastMessage(), C.Message);
    }
  }
  // Enter on the grid and a double click take the same road.
  Grid->SetTableName(u"Farmers");
  Grid->SetSQLStr(u"SELECT ID, Name FROM Farmers ORDER BY ID");
  FocusID(farmers::Cara);
  GridServices.Opened.clear();
  Key(VK_RETURN, {}, &Grid->Grid());
  Grid->CellDblClick(nullptr);
  EXPECT_EQ(GridServices.Opened, (std::vector<std::string>{"Farmers 3", "Farmers 3"}));
}

TEST_F(DataGridTest, AMemoCellOpensTheMemoWindowWithTheWholeText) {
  // Longer than the display prefix, so the cell and the window can be told apart by the length of
  // their texts.
  const std::u16string Long(500, u'x');
  ExecSQL(u"UPDATE GridRows SET Notes = '" + Long + u"' WHERE ID = 3");
  Grid->SetSQLStr(u"SELECT ID, Name, Notes FROM GridRows ORDER BY ID");
  TGridTableView& V = Grid->View();
  FocusID(3);
  // The view keeps a prefix of the memo; the window reads the field itself.
  EXPECT_EQ(VarToStr(V.Value(V.FocusedRecord(), *V.ColumnByField(u"Notes"))).size(),
            static_cast<size_t>(fwMemoDisplayPrefix));
  // The focused column decides what a double click does: on the memo it opens the window, and the
  // check at the end shows that no record was opened as well.
  V.SetFocusedColumn(V.ColumnByField(u"Notes"));
  Grid->CellDblClick(nullptr);
  ASSERT_NE(Grid->MemoWindow(), nullptr);
  // The cast gives null both for a missing component and for one of another class, and the
  // assertion catches either.
  auto* Memo = dynamic_cast<TMemo*>(Grid->MemoWindow()->FindComponent(u"Memo"));
  ASSERT_NE(Memo, nullptr);
  EXPECT_EQ(Memo->Text(), Long);
  EXPECT_TRUE(GridServices.Opened.empty());
}

TEST_F(DataGridTest, ExportsWriteTheirFiles) {
  Grid->SetSQLStr(u"SELECT ID, Name, Amount FROM GridRows WHERE ID <= 5 ORDER BY ID");
  // Excel: no name cancels with a message.
  ScriptedDialogs().Expect(dkSaveFile, u"").Accept = false;
  Grid->ExportToExcel(nullptr);
  EXPECT_EQ(LastMessage(), u"No file name selected, operation cancelled.");

  const std::string Xlsx = Scratch("grid.xlsx");
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Xlsx);
  // The handler plays the user in the options dialog. It has to press OK itself, or the modal form
  // would stay open.
  ExpectModal<TfwSpreadSheetOptions>([](TfwSpreadSheetOptions& Options) {
    Options.nbRowCount->SetValue(2);
    Options.nbColumnCount->SetValue(1);
    Options.btnOK->Click();
  });
  ScriptedDialogs().Expect(dkMessage, u"Open the resulting file?").Result = mrYes;
  Grid->ExportToExcel(nullptr);
  const std::string Book = Slurp(Xlsx);
  ASSERT_GT(Book.size(), 100u);
  EXPECT_EQ(Book.substr(0, 2), "PK");
  EXPECT_EQ(RecordedShell().Opened(), std::vector<std::u16string>{Utf8ToUtf16(Xlsx)});

  const std::string Csv = Scratch("grid.csv"), Reference = Scratch("reference.csv");
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Csv);
  Grid->ExportToCSV(nullptr);
  // The query writes the same data directly, so the grid's file is compared byte for byte with one
  // whose format this test need not know.
  ASSERT_TRUE(Grid->Q()->SaveToCSVFile(Utf8ToUtf16(Reference), true));
  EXPECT_EQ(Slurp(Csv), Slurp(Reference));
  EXPECT_NE(Slurp(Csv).find("ID"), std::string::npos);

  const std::string Html = Scratch("grid.html");
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Html);
  Grid->ExportToHTML(nullptr);
  // Row 5 is the last of the result, so finding it shows that the export reached the end.
  EXPECT_NE(Slurp(Html).find("Row 5"), std::string::npos);

  const std::string Pdf = Scratch("grid.pdf");
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Pdf);
  Grid->ExportToPDF(nullptr);
  EXPECT_EQ(Slurp(Pdf).substr(0, 4), "%PDF");
  // Checks that each scripted answer was consumed, so an export that skipped its question would be
  // noticed.
  ScriptedDialogs().VerifyAllUsed();
}

// The quick filter over Name, FullName and Amount.
TEST_F(DataGridTest, TheQuickFilterSearchesEveryColumnButFullName) {
  ExecSQL(u"UPDATE GridRows SET Name = 'Kanaal' WHERE ID = 2");
  ExecSQL(u"UPDATE GridRows SET Name = 'ZAKAN' WHERE ID = 3");
  // Row 4 contains "kan" in FullName and nowhere else. Rows 2 and 3 match by Name regardless of
  // case, so the expected count is 2, and a count of 3 would mean that FullName was searched.
  Grid->SetSQLStr(u"SELECT ID, Name, CASE WHEN ID = 4 THEN 'kan' ELSE 'x' END AS FullName, Amount FROM GridRows "
                  u"ORDER BY ID");
  TfwGridFilterPanel* Panel = Grid->FilterEditPanel();
  ASSERT_NE(Panel, nullptr);
  // The hint text is shown while the search box lacks the focus, so the focus is put on the grid
  // first.
  Grid->Grid().SetFocus();
  EXPECT_EQ(Panel->SearchEdit->Text(), u"type to search");
  EXPECT_FALSE(Panel->ClearBtn->Enabled());
  Click(Panel->SearchEdit);
  Type(Panel->SearchEdit, u"kan");
  Key(VK_RETURN, {}, Panel->SearchEdit);
  EXPECT_TRUE(Grid->Q()->Filtered());
  EXPECT_EQ(Grid->View().RecordCount(), 2);
  // A quote stays inside the literal.
  Panel->SearchEdit->SetText(u"o'k");
  Key(VK_RETURN, {}, Panel->SearchEdit);
  // Doubling the quote keeps it part of the searched text. Undoubled, it would end the literal and
  // break the filter expression.
  EXPECT_NE(Grid->Q()->Filter().find(u"UPPER('%o''k%')"), std::u16string::npos);
  EXPECT_EQ(Grid->View().RecordCount(), 0);
  // Escape must undo the whole filter: all forty rows, the hint with its own colour, and a
  // disabled clear button.
  Key(VK_ESCAPE, {}, Panel->SearchEdit);
  EXPECT_FALSE(Grid->Q()->Filtered());
  EXPECT_EQ(Grid->View().RecordCount(), 40);
  EXPECT_EQ(Panel->SearchEdit->Text(), u"type to search");
  EXPECT_EQ(Panel->SearchEdit->Font().Color(), 8421504);
  EXPECT_FALSE(Panel->ClearBtn->Enabled());
}

// A row of Amount 25.25 matches "25.2" as text.
TEST_F(DataGridTest, TheQuickFilterMatchesNumbersAsText) {
  Grid->SetSQLStr(u"SELECT ID, Name, Amount FROM GridRows ORDER BY ID");
  TfwGridFilterPanel* Panel = Grid->FilterEditPanel();
  Click(Panel->SearchEdit);
  // Amounts run from 1.25 to 40.25, and "25.2" occurs in 25.25 alone; 5.25 and 15.25 lack the
  // digit 2 before the 5. Comparing as numbers would find no row.
  Type(Panel->SearchEdit, u"25.2");
  Panel->RunFilter();
  ASSERT_EQ(Grid->View().RecordCount(), 1);
  EXPECT_EQ(Grid->GetID(), 25);
  // Running the filter with no text must switch filtering off, not search for an empty pattern.
  Panel->SearchEdit->SetText({});
  Panel->RunFilter();
  EXPECT_FALSE(Grid->Q()->Filtered());
}

// ZTICOSys and BrisaSys ask about the SUM formulas and write the workbook straight away: no options
// dialog, no "Done", no offer to open it.
TEST_F(DataGridTest, TheOtherProgramsAskAboutSumFormulas) {
  GridServices.Profile = ppZTICOSys;
  Grid->SetSQLStr(u"SELECT ID, Name, Amount FROM GridRows WHERE ID <= 5 ORDER BY ID");
  std::string Books[2];
  // The first round answers No and the second Yes, so Books[0] holds plain values and Books[1]
  // formulas.
  for (int32_t Keep = 0; Keep < 2; ++Keep) {
    const std::string Path = Scratch("sums" + std::to_string(Keep) + ".xlsx");
    ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Path);
    ScriptedDialogs().Expect(dkMessage, u"Preserve \"SUM\" Formulas in resulting Excel File?").Result =
        Keep != 0 ? mrYes : mrNo;
    Grid->ExportToExcel(nullptr);
    Books[Keep] = Slurp(Path);
    EXPECT_EQ(Books[Keep].substr(0, 2), "PK");
  }
  ScriptedDialogs().VerifyAllUsed();
  const std::string Plain = SheetXml(Books[0]), Formulas = SheetXml(Books[1]);
  ASSERT_FALSE(Plain.empty());
  EXPECT_EQ(Plain.find("<f>"), std::string::npos);
  // 1.25 + 2.25 + 3.25 + 4.25 + 5.25 = 16.25, written as a value when formulas are declined.
  EXPECT_NE(Plain.find("<v>16.25</v>"), std::string::npos) << Plain;
  // Amount is the third column, hence C. Row 1 holds the headings and the five records fill rows 2
  // to 6.
  EXPECT_NE(Formulas.find("<f>SUM(C2:C6)</f>"), std::string::npos) << Formulas;
  EXPECT_TRUE(RecordedShell().Opened().empty());
  EXPECT_NE(LastMessage(), u"Done");
}

// A picture of the whole grid grouped by colour, with its footer, group footers, navigator and the
// filter box on the toolbar.
TEST_F(DataGridTest, AGroupedGridShowsFootersNavigatorAndFilterBox) {
  Form->SetBounds(0, 0, 900, 600);
  Grid->SetGridCaption(u"Rows");
  Grid->SetSQLStr(u"SELECT ID, Name, Amount, Price, ColourID FROM GridRows WHERE ID <= 12 ORDER BY ID");
  TGridTableView& V = Grid->View();
  // The colour column is hidden by default and is shown before grouping. IDs 1 to 12 fall into
  // three groups of four, as ID % 3 gives 1, 2 or 0.
  V.ColumnByField(u"ColourID")->SetVisible(true);
  V.GroupBy(*V.ColumnByField(u"ColourID"));
  V.FullExpand();
  EXPECT_EQ(V.GroupColumns().size(), 1u);
  EXPECT_TRUE(V.ShowFooter());
  EXPECT_TRUE(Grid->Grid().ShowNavigator());
  EXPECT_TRUE(Grid->FilterEditPanel()->Visible());
  // rfind with position 0 tests for a prefix: the info text has to begin with the caption,
  // whatever follows it.
  EXPECT_EQ(Grid->Grid().InfoText().rfind(u"Rows ", 0), 0u) << U8(Grid->Grid().InfoText());
  const std::string Path = Screenshot(Grid, "fw_datagrid_grouped");
  EXPECT_TRUE(std::filesystem::exists(Path));
}

}  // namespace kvr::test
