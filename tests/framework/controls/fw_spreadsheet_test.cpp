// The spreadsheet field of FarmFields: an empty field shows one sheet, typed cells are written to the
// field and come back with their formulas computed, bytes of another form show an empty sheet and stay
// in the field until the user edits, the larger window comes by registered class name, undo, and the
// XLSX file written by "Save to file".
#include "framework/controls/fwspreadsheet.h"

#include "platform/component/cmpregistry.h"
#include "platform/ui/sheet/uisheet.h"
#include "platform/ui/uipeer.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <QApplication>
#include <QKeyEvent>

#include <filesystem>
#include <fstream>

namespace kvr::test {
namespace {

// The larger window of the tests: records its binding and how often it was shown.
class TRecordingSheetWindow : public TForm, public IfwSpreadsheetForm {
 public:
  explicit TRecordingSheetWindow(TComponent* aOwner) : TForm(aOwner) { ++Made; }
  void SetDataBinding(TDataSource* aDataSource, const std::u16string& aDataField) override {
    BoundSource = aDataSource;
    BoundField = aDataField;
  }
  static inline int Made = 0;
  TDataSource* BoundSource = nullptr;
  std::u16string BoundField;
};

class SpreadSheetTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    OpenLive(u"SELECT * FROM FarmFields WHERE ID = 1");
    Holder = Make<TPanel>(Form);
    Holder->SetParent(Form);
    Holder->SetBounds(0, 30, 500, 300);
    Sheet = MakeSheet(Holder, Source);
    Bar = Make<TSheetFormulaBar>(Form);
    Bar->SetParent(Form);
    Bar->SetBounds(0, 0, 500, 24);
    Bar->SetSheet(Sheet);
    Form->Show();
  }
  TfwDBSpreadSheet* MakeSheet(TWinControl* Owner, TDataSource* aSource) {
    auto* Made = Make<TfwDBSpreadSheet>(Owner, u"FieldSheet");
    Made->SetDataSource(aSource);
    Made->SetDataField(u"SpreadSheet");
    return Made;
  }
  // Types Input into a cell through the formula bar.
  void Enter(TSheetRef Ref, const std::u16string& Input) {
    Sheet->SetCurrentCell(Ref);
    WidgetAs<QWidget>(Bar)->setFocus();
    Type(Bar, Input);
    Key(VK_RETURN, {}, Bar);
  }
  std::vector<uint8_t> StoredBytes() {
    TField* F = Query->FieldByName(u"SpreadSheet");
    return F->IsNull() ? std::vector<uint8_t>() : ReadFieldAs(*F, bkBytes).Bytes();
  }
  TPanel* Holder = nullptr;
  TfwDBSpreadSheet* Sheet = nullptr;
  TSheetFormulaBar* Bar = nullptr;
};

TEST_F(SpreadSheetTest, TypedCellsAreStoredAndAFreshLoadComputesTheirFormulas) {
  // An empty field: one empty sheet, and nothing written.
  EXPECT_EQ(Sheet->Book().SheetCount(), 1);
  EXPECT_TRUE(Sheet->Book().Sheet(0).Cells().empty());
  EXPECT_EQ(Query->State(), dsBrowse);
  EXPECT_EQ(Sheet->Parent(), Holder);
  EXPECT_EQ(Sheet->Align(), alClient);

  // The first cell typed in place, the others through the formula bar.
  Sheet->SetFocus();
  Sheet->SetCurrentCell({0, 0});
  Type(Sheet, u"1");
  QWidget* Editor = QApplication::focusWidget();
  ASSERT_NE(Editor, nullptr);
  QKeyEvent Press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(Editor, &Press);
  QApplication::processEvents();
  EXPECT_EQ(Query->State(), dsEdit);
  Enter({1, 0}, u"2");
  Enter({2, 0}, u"=SUM(A1:A2)");
  EXPECT_EQ(U8(Sheet->Book().DisplayText({2, 0})), "3");
  Query->Post();

  const std::vector<uint8_t> Stored = StoredBytes();
  ASSERT_FALSE(Stored.empty());
  EXPECT_EQ(std::string(Stored.begin(), Stored.begin() + 8), "KVRSHEET");
  // A sheet of its own over a query of its own reads the record back.
  auto* Again = Make<TKVRQuery>(Form);
  Again->SetSessionName(Query->SessionName());
  Again->SetDatabaseName(Query->DatabaseName());
  Again->SQL().SetText(u"SELECT * FROM FarmFields WHERE ID = 1");
  Again->Open();
  auto* AgainSource = Make<TDataSource>(Form);
  AgainSource->SetDataSet(Again);
  TfwDBSpreadSheet* Fresh = MakeSheet(Form, AgainSource);
  EXPECT_EQ(U8(Fresh->Book().Input({2, 0})), "=SUM(A1:A2)");
  EXPECT_EQ(U8(Fresh->Book().DisplayText({2, 0})), "3");
}

TEST_F(SpreadSheetTest, UndoTakesTheLastCellBackInTheField) {
  Enter({0, 0}, u"5");
  Enter({0, 0}, u"6");
  ASSERT_NE(Sheet->SheetUndo, nullptr);
  EXPECT_EQ(Sheet->SheetUndo->Caption(), u"Undo");
  EXPECT_EQ(Sheet->SheetUndo->ImageIndex(), 8);
  EXPECT_EQ(Sheet->SheetFindAndReplace->ImageIndex(), 28);
  Sheet->SheetUndo->Execute();
  Query->Post();
  TSpreadBook Back;
  const std::vector<uint8_t> Stored = StoredBytes();
  Back.LoadFromText(std::string(Stored.begin(), Stored.end()));
  EXPECT_EQ(U8(Back.Input({0, 0})), "5");
}

TEST_F(SpreadSheetTest, BytesOfAnotherFormShowAnEmptySheetAndStayUntilTheUserEdits) {
  const std::vector<uint8_t> Foreign = {'P', 'K', 3, 4, 0, 1, 2, 0xFF};
  Query->Edit();
  WriteFieldAs(*Query->FieldByName(u"SpreadSheet"), bkBytes, Variant::FromBytes(Foreign));
  Query->Post();
  EXPECT_TRUE(Sheet->LoadFailed());
  EXPECT_EQ(Sheet->Book().SheetCount(), 1);
  EXPECT_TRUE(Sheet->Book().Sheet(0).Cells().empty());

  // Posting another change of the record leaves the bytes alone.
  Query->Edit();
  Query->FieldByName(u"Name")->SetAsString(u"Riverside East");
  Query->Post();
  EXPECT_EQ(StoredBytes(), Foreign);
  EXPECT_TRUE(Sheet->LoadFailed());

  // The user's edit writes the sheet.
  Enter({0, 1}, u"seed");
  Query->Post();
  EXPECT_FALSE(Sheet->LoadFailed());
  const std::vector<uint8_t> Stored = StoredBytes();
  ASSERT_GE(Stored.size(), 8u);
  EXPECT_EQ(std::string(Stored.begin(), Stored.begin() + 8), "KVRSHEET");
}

TEST_F(SpreadSheetTest, ADoubleClickOpensTheLargerWindowOnceBoundToTheField) {
  TRecordingSheetWindow::Made = 0;
  // Each double click on another cell: one opens that cell's editor, which takes the next click.
  auto CellPoint = [&](TSheetRef Ref) {
    const TRect R = Sheet->CellRect(Ref);
    return TPoint{R.Left + 5, R.Top + 5};
  };
  // Without a registered window nothing opens.
  DoubleClickAt(Sheet, CellPoint({1, 1}));
  EXPECT_EQ(Sheet->SpreadSheetForm(), nullptr);
  const TClassesRegistered Registered;
  RegisterClass(fwSpreadsheetFormClass, [](TComponent* Owner) { return std::make_unique<TRecordingSheetWindow>(Owner); });
  DoubleClickAt(Sheet, CellPoint({2, 2}));
  auto* Window = dynamic_cast<TRecordingSheetWindow*>(Sheet->SpreadSheetForm());
  ASSERT_NE(Window, nullptr);
  EXPECT_TRUE(Window->Visible());
  EXPECT_EQ(Window->BoundSource, Source);
  EXPECT_EQ(Window->BoundField, u"SpreadSheet");
  Window->Hide();
  DoubleClickAt(Sheet, CellPoint({3, 1}));
  EXPECT_EQ(TRecordingSheetWindow::Made, 1);
  EXPECT_TRUE(Window->Visible());

  // A sheet inside the larger window opens no further one.
  TfwDBSpreadSheet* Inner = MakeSheet(Window, Source);
  Window->Show();
  const TRect R = Inner->CellRect({1, 1});
  DoubleClickAt(Inner, TPoint{R.Left + 5, R.Top + 5});
  EXPECT_EQ(Inner->SpreadSheetForm(), nullptr);
  EXPECT_EQ(TRecordingSheetWindow::Made, 1);
}

TEST_F(SpreadSheetTest, SaveToFileWritesXlsxAndAddsTheExtensionOnlyWhenMissing) {
  Enter({0, 0}, u"42");
  struct TCase {
    std::string Chosen;
    std::string Written;
  };
  const TCase Cases[] = {{"yields", "yields.xlsx"}, {"crops.xlsx", "crops.xlsx"}, {"Upper.XLSX", "Upper.XLSX"},
                         {"old.xls", "old.xls.xlsx"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Chosen);
    ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Folder.Path() + "/" + C.Chosen);
    Sheet->SaveToFileClick(nullptr);
    const std::string Path = Folder.Path() + "/" + C.Written;
    ASSERT_TRUE(std::filesystem::exists(Path));
    std::ifstream In(Path, std::ios::binary);
    char Magic[2] = {};
    In.read(Magic, 2);
    EXPECT_EQ(std::string(Magic, 2), "PK");
  }
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/yields"));
  // A cancelled dialog writes nothing.
  const auto Before = std::distance(std::filesystem::directory_iterator(Folder.Path()), {});
  ScriptedDialogs().Expect(dkSaveFile, u"").Accept = false;
  Sheet->SaveToFileClick(nullptr);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.Path()), {}), Before);
}

}  // namespace
}  // namespace kvr::test
