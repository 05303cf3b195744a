// Data-aware controls over an in-memory data set on the offscreen platform: editors that follow the
// record as a navigator moves, typing that edits and Tab that writes, Escape and Cancel that restore,
// a field check that keeps the focus and reports once per attempt to leave, read-only links, a control
// grid of panels, JPEG pictures in a BLOB and a data source freed under its controls.
#include "platform/component/cmpexception.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uidbctrls.h"
#include "platform/ui/uipictures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Drives data-aware controls with simulated keys and clicks on a shown form, then checks both
// sides of the link: what the control shows and what the data set holds. Most tests share a
// fixture that fills an in-memory set with three records, stands on the first and binds controls
// to it through one data source. A change in a control puts the set into dsEdit and marks the
// control's binder modified; leaving the control writes the value to the field, and Post or Cancel
// then keeps or drops it. The last test needs no form and converts values directly with
// WriteFieldAs and ReadFieldAs.
std::u16string NumberCaption(int32_t N) {
  const std::string S = "Record " + std::to_string(N);
  return std::u16string(S.begin(), S.end());
}

// Encodes a solid picture in memory, so a test has valid JPEG bytes of a known size. JPEG is
// lossy: callers can rely on the dimensions after decoding, not on exact pixel values.
std::vector<uint8_t> JpegOf(int32_t Width, int32_t Height, TColor Colour) {
  TBitmap Bitmap(Width, Height);
  Bitmap.Canvas().Brush().SetColor(Colour);
  Bitmap.Canvas().FillRect(TRect{0, 0, Width, Height});
  TJPEGImage Jpeg;
  Jpeg.Assign(&Bitmap);
  return Jpeg.SaveToBytes();
}

// A data set that can be read but, once locked, never changed.
class TReadOnlySet : public TClientDataSet {
 public:
  explicit TReadOnlySet(TComponent* AOwner) : TClientDataSet(AOwner) {}
  // Starts false because Fill has to create the set and append its rows first. Set it to true only
  // once the rows are posted.
  bool Locked = false;

 protected:
  bool GetCanModify() const override { return !Locked; }
};

// One row of test data, used both as the input of Fill and as the expected values when a test
// walks the records.
struct TFruit {
  const char16_t* Name;
  int32_t Qty;  // -1 for null
  double Price;
  double Born;
  bool Active;
  const char16_t* Notes;
};

// Order and contents matter to the tests: Pear is the record they start on, Plum has the null
// quantity and the false flag, and Lime is last with empty notes.
const TFruit Fruits[] = {
    {u"Pear", 3, 1.25, 45000, true, u"green\nripe"},
    {u"Plum", -1, 0.5, 45001, false, u"dark"},
    {u"Lime", 7, 2.75, 45002, true, u""},
};

// Defines the fields, creates the set from them and posts one record per fruit. The definitions
// must be complete before CreateDataSet. Photo is never assigned here, so it is null until a test
// writes it.
void Fill(TClientDataSet& D) {
  D.FieldDefs().Add(u"Name", ftString, 40);
  D.FieldDefs().Add(u"Qty", ftInteger);
  D.FieldDefs().Add(u"Price", ftFloat);
  D.FieldDefs().Add(u"Born", ftDate);
  D.FieldDefs().Add(u"Active", ftBoolean);
  D.FieldDefs().Add(u"Notes", ftMemo);
  D.FieldDefs().Add(u"Photo", ftBlob);
  D.CreateDataSet();
  for (const TFruit& F : Fruits) {
    D.Append();
    D.FieldByName(u"Name")->SetAsString(F.Name);
    // A negative quantity is left unassigned rather than written, which keeps the field null. Plum
    // is the one row that takes this path.
    if (F.Qty >= 0) D.FieldByName(u"Qty")->SetAsInteger(F.Qty);
    D.FieldByName(u"Price")->SetAsFloat(F.Price);
    D.FieldByName(u"Born")->SetAsDateTime(F.Born);
    D.FieldByName(u"Active")->SetAsBoolean(F.Active);
    D.FieldByName(u"Notes")->SetAsString(F.Notes);
    D.Post();
  }
  // Appending leaves the cursor on Lime. Going back to the first record is what lets tests expect
  // Pear as soon as a control is bound.
  D.First();
}

// Holds the form, data set and source the tests share. The set and the source are created with the
// form as owner, so the pointers here are plain references and not a second ownership.
class DBCtrlsTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 520, 420);
    Data = Make<TClientDataSet>(Form);
    Fill(*Data);
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Data);
  }

  // Creates a control of any data-aware type, places it and binds it to the shared source. The
  // field is named before the source is set, so it is resolved when the source arrives. Tests that
  // press Tab count on the order of these calls, since the control created next is the next stop.
  template <class T>
  T* Bound(const std::u16string& Field, int32_t Top) {
    auto* C = Make<T>(Form);
    C->SetParent(Form);
    C->SetBounds(10, Top, 200, 24);
    C->SetDataField(Field);
    C->SetDataSource(Source);
    return C;
  }

  TForm* Form = nullptr;
  TClientDataSet* Data = nullptr;
  // A test that deletes the source or the data set resets its pointer straight away, because the
  // controls on the form outlive it.
  TDataSource* Source = nullptr;
};

TEST_F(DBCtrlsTest, EveryEditorShowsTheRecordTheNavigatorMovesTo) {
  auto* Name = Bound<TDBEdit>(u"Name", 10);
  auto* Qty = Bound<TDBSpinEdit>(u"Qty", 40);
  auto* Price = Bound<TDBEdit>(u"Price", 70);
  auto* Born = Bound<TDBEdit>(u"Born", 100);
  auto* Active = Bound<TDBCheckBox>(u"Active", 130);
  auto* Notes = Bound<TDBMemo>(u"Notes", 160);
  auto* Label = Make<TDBText>(Form);
  Label->SetParent(Form);
  Label->SetBounds(250, 10, 200, 20);
  Label->SetDataField(u"Name");
  Label->SetDataSource(Source);
  auto* Navigator = Make<TDBNavigator>(Form);
  Navigator->SetParent(Form);
  Navigator->SetBounds(10, 360, 480, 25);
  Navigator->SetDataSource(Source);
  Form->Show();

  // Compares the controls with the table before moving on, so the first pass checks Pear without
  // any key pressed.
  for (size_t I = 0; I < std::size(Fruits); ++I) {
    const TFruit& F = Fruits[I];
    SCOPED_TRACE(I);
    EXPECT_EQ(Name->Text(), F.Name);
    EXPECT_EQ(Label->Caption(), F.Name);
    // A null quantity must show as an empty editor and not as 0. For Plum there is therefore no
    // Value to compare.
    EXPECT_EQ(Qty->IsEmpty(), F.Qty < 0);
    if (F.Qty >= 0) {
      EXPECT_EQ(Qty->Value(), F.Qty);
    }
    EXPECT_EQ(Price->Text(), Data->FieldByName(u"Price")->AsString());
    EXPECT_EQ(Born->Text(), Data->FieldByName(u"Born")->AsString());
    EXPECT_EQ(Active->Checked(), F.Active);
    EXPECT_EQ(Notes->Text(), F.Notes);
    // Prior is off on the first record and on from the second: I = 0 gives false, 1 and 2 give
    // true.
    EXPECT_EQ(Navigator->Button(nbPrior)->Enabled(), I > 0);
    Navigator->SetFocus();
    // Down on the focused navigator goes to the next record. The third press comes when Lime is
    // already current, so it runs into the end: Eof becomes true and the editors stay on Lime.
    Key(VK_DOWN);
  }
  EXPECT_TRUE(Data->Eof());
  EXPECT_EQ(Name->Text(), u"Lime");

  // Emptying the spin edit writes null; a number typed writes that number.
  Key(VK_HOME, {}, Navigator);
  EXPECT_EQ(Name->Text(), u"Pear");
  Qty->SetFocus();
  Key(VK_END, {}, Qty);
  // Pear's quantity is the single digit 3, so the first Backspace empties the editor and the other
  // two act on empty text, which must stay empty.
  for (int I = 0; I < 3; ++I) Key(VK_BACK, {}, Qty);
  EXPECT_TRUE(Qty->IsEmpty());
  EXPECT_EQ(Data->State(), dsEdit);
  Key(VK_TAB);
  EXPECT_TRUE(Data->FieldByName(u"Qty")->IsNull());
  // Null is checked before and after posting: the first check shows that leaving the editor wrote
  // null, the second that Post did not turn it into 0.
  Data->Post();
  EXPECT_TRUE(Data->FieldByName(u"Qty")->IsNull());
  // The editor is still empty from the step before, so the typed digits make exactly 42.
  Type(Qty, u"42");
  Key(VK_TAB);
  Data->Post();
  EXPECT_EQ(Data->FieldByName(u"Qty")->AsInteger(), 42);
  EXPECT_EQ(Qty->Value(), 42);
}

TEST_F(DBCtrlsTest, TheNavigatorsButtonsFollowTheStateAndDeleteAsksFirst) {
  auto* Name = Bound<TDBEdit>(u"Name", 10);
  auto* Navigator = Make<TDBNavigator>(Form);
  Navigator->SetParent(Form);
  Navigator->SetBounds(10, 360, 480, 25);
  Navigator->SetDataSource(Source);
  Form->Show();
  // Gives one character per button in enum order, 1 for enabled and 0 for disabled, so that a
  // whole navigator state is compared in one string. The letters above the first expectation name
  // the columns.
  auto Enabled = [&] {
    std::string Out;
    for (int32_t B = nbFirst; B <= nbRefresh; ++B) Out += Navigator->Button(static_cast<TNavigateBtn>(B))->Enabled() ? '1' : '0';
    return Out;
  };
  //                 F P N L I D E P C R
  EXPECT_EQ(Enabled(), "0011111001");
  Navigator->BtnClick(nbLast);
  EXPECT_EQ(Name->Text(), u"Lime");
  // On the last record the four move buttons are the reverse of the first record's: First and
  // Prior are on, Next and Last are off. The other six are unchanged.
  EXPECT_EQ(Enabled(), "1100111001");
  Click(Navigator->Button(nbInsert));
  EXPECT_EQ(Data->State(), dsInsert);
  EXPECT_EQ(Name->Text(), u"");
  // Skips the four move buttons. The rest reads Insert on, Delete and Edit off, Post and Cancel
  // on, Refresh off: while a new record is open it can only be posted, cancelled or followed by
  // another insert.
  EXPECT_EQ(Enabled().substr(4), "100110");
  Type(Name, u"Kiwi");
  Click(Navigator->Button(nbPost));
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Kiwi");
  EXPECT_EQ(Data->RecordCount(), 4);
  // The answer is queued before the click because the question is asked during it. Cancel must
  // leave all four records, and OK then removes one.
  ScriptedDialogs().Expect(dkMessage, u"Delete record?").Result = mrCancel;
  Click(Navigator->Button(nbDelete));
  EXPECT_EQ(Data->RecordCount(), 4);
  ScriptedDialogs().Expect(dkMessage, u"Delete record?").Result = mrOk;
  Click(Navigator->Button(nbDelete));
  EXPECT_EQ(Data->RecordCount(), 3);
  Navigator->SetVisibleButtons(TNavigateBtns{nbPrior, nbNext});
  EXPECT_FALSE(Navigator->Button(nbFirst)->Visible());
  // The visible buttons share the navigator's width: 480 split between two gives 240 each, so
  // Next, the second, starts at 240.
  EXPECT_EQ(Navigator->Button(nbNext)->Left(), 240);
  delete Source;
  Source = nullptr;
  // Button still answers for the buttons hidden above, so the string keeps its ten characters.
  // Without a source none of them is enabled.
  EXPECT_EQ(Enabled(), "0000000000");
}

TEST_F(DBCtrlsTest, TypingEditsTabWritesAndEscapeOrCancelRestore) {
  auto* Name = Bound<TDBEdit>(u"Name", 10);
  auto* Notes = Bound<TDBMemo>(u"Notes", 40);
  auto* Other = Bound<TDBEdit>(u"Price", 200);
  Form->Show();

  Name->SetFocus();
  // Selecting the whole text makes the typed word replace it. Without this the letters would join
  // the old text.
  Name->SelectAll();
  Type(Name, u"Apple");
  EXPECT_EQ(Data->State(), dsEdit);
  EXPECT_TRUE(Name->Binder().Modified());
  EXPECT_EQ(Name->Text(), u"Apple");
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Pear");  // not written before leaving
  Key(VK_TAB);
  EXPECT_EQ(Form->ActiveControl(), Notes);
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Apple");
  // The field now holds the new value but the record is not posted. This is the data set's own
  // Modified flag, separate from the binder's, which tells of text not yet written to the field.
  EXPECT_TRUE(Data->Modified());
  Data->Post();
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Apple");

  // Enter writes without leaving.
  Name->SetFocus();
  // Nothing is selected first, so the letter is added to the posted text and Apple becomes Apples.
  Type(Name, u"s");
  Key(VK_RETURN);
  EXPECT_EQ(Form->ActiveControl(), Name);
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Apples");
  EXPECT_FALSE(Name->Binder().Modified());
  // Enter had written Apples to the field but nothing was posted, so Cancel goes back to Apple,
  // the value of the last Post.
  Data->Cancel();
  EXPECT_EQ(Name->Text(), u"Apple");

  // Escape before leaving gives the field's text back and the form's navigation never sees it.
  Name->SetFocus();
  Name->SelectAll();
  Type(Name, u"Quince");
  Key(VK_ESCAPE);
  EXPECT_EQ(Name->Text(), u"Apple");
  EXPECT_FALSE(Name->Binder().Modified());
  // Escape cleared the modified mark, so leaving the editor now must not write Quince or anything
  // else.
  Key(VK_TAB);
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Apple");

  // Cancel gives every editor its field back.
  Name->SetFocus();
  Name->SelectAll();
  Type(Name, u"Fig");
  Key(VK_TAB);
  Notes->SetFocus();
  Type(Notes, u"changed ");
  // Moving the focus here makes the memo write its text. At the Cancel below, both Name and Notes
  // hold unposted values in the same record, and both have to come back.
  Other->SetFocus();
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Fig");
  Data->Cancel();
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Name->Text(), u"Apple");
  EXPECT_EQ(Notes->Text(), u"green\nripe");
  EXPECT_EQ(Data->FieldByName(u"Notes")->AsString(), u"green\nripe");
}

// Param: the check raises EAbort (silent) instead of an error with a message.
class DBCtrlsRefusalTest : public DBCtrlsTest, public ::testing::WithParamInterface<bool> {};

// The check runs when the editor writes its text on the way out. If it throws, the write fails,
// the focus stays and the exit and enter events of both editors must not fire. The counters tell a
// real refusal from a focus that left and was put back.
TEST_P(DBCtrlsRefusalTest, AFieldThatRefusesItsValueKeepsTheFocusAndReportsOncePerAttempt) {
  const bool Abort = GetParam();
  auto* Name = Bound<TDBEdit>(u"Name", 10);
  auto* Next = Bound<TDBEdit>(u"Notes", 40);
  int32_t Checks = 0;
  int32_t Exits = 0, Enters = 0, NextEnters = 0, NextExits = 0;
  Name->OnExit = [&](TObject*) { ++Exits; };
  Name->OnEnter = [&](TObject*) { ++Enters; };
  Next->OnEnter = [&](TObject*) { ++NextEnters; };
  Next->OnExit = [&](TObject*) { ++NextExits; };
  Data->FieldByName(u"Name")->OnValidate = [&](TField&) {
    // Counted before the throw, so that a refused check counts too.
    ++Checks;
    // EAbort ends the attempt without a dialog. That is why no dialog is expected in this mode and
    // the dialog records stay at 0.
    if (Abort) throw EAbort();
    throw Exception(u"A fruit's name starts with a capital");
  };
  Form->Show();
  Name->SetFocus();
  Name->SelectAll();
  Type(Name, u"apple");
  // Each attempt to leave (by Tab, then by a click on another editor) checks and reports once.
  for (int32_t Attempt = 1; Attempt <= 2; ++Attempt) {
    SCOPED_TRACE(Attempt);
    // One answer is queued per attempt, so after the second attempt the records hold 2. A check
    // reported twice in one attempt would break this count.
    if (!Abort) ScriptedDialogs().Expect(dkMessage, u"A fruit's name starts with a capital");
    if (Attempt == 1) Key(VK_TAB);
    else Click(Next);
    EXPECT_EQ(Checks, Attempt);
    EXPECT_EQ(Form->ActiveControl(), Name);
    EXPECT_EQ(ScriptedDialogs().Records().size(), Abort ? 0u : static_cast<size_t>(Attempt));
    EXPECT_EQ(Data->State(), dsEdit);
    EXPECT_EQ(Name->Text(), u"apple");
  }
  // The editor kept the focus as it had it: it was not entered again, the other one never was.
  EXPECT_EQ(Exits, 0);
  // The single entry is the SetFocus before the loop. A second one would mean the focus had gone
  // and returned.
  EXPECT_EQ(Enters, 1);
  EXPECT_EQ(NextEnters, 0);
  EXPECT_EQ(NextExits, 0);
  ScriptedDialogs().VerifyAllUsed();
  // A good value then leaves normally.
  Data->FieldByName(u"Name")->OnValidate = nullptr;
  // The text is still apple in lower case. It is accepted because the handler is gone, which is
  // also why Checks stays at 2 below.
  Key(VK_TAB);
  EXPECT_EQ(Form->ActiveControl(), Next);
  EXPECT_EQ(Exits, 1);
  EXPECT_EQ(NextEnters, 1);
  EXPECT_EQ(Checks, 2);
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"apple");
}

// Bool() runs the test with false, the error with a message, and with true, the silent abort.
INSTANTIATE_TEST_SUITE_P(ErrorOrAbort, DBCtrlsRefusalTest, ::testing::Bool());

// Tries four separate reasons for refusing an edit on the same steps. In each case typing must
// leave the text, the data set's state and the binder's modified mark as they were.
TEST_F(DBCtrlsTest, AnEditorRefusesTypingWhenItsFieldLinkOrSetCannotChange) {
  auto* Fixed = Make<TReadOnlySet>(Form);
  Fill(*Fixed);
  // Locked only after Fill, which has to append and post its rows. Both sets hold the same fruits,
  // so Pear is the expected text in every case.
  Fixed->Locked = true;
  auto* FixedSource = Make<TDataSource>(Form);
  FixedSource->SetDataSet(Fixed);
  struct TCase {
    const char* Name;
    // Applies the one restriction under test, to the new edit or to the shared field or source.
    std::function<void(TDBEdit&)> Setup;
  };
  const TCase Cases[] = {
      {"field read-only", [&](TDBEdit&) { Data->FieldByName(u"Name")->SetReadOnly(true); }},
      {"link read-only", [&](TDBEdit& E) { E.SetReadOnly(true); }},
      {"set cannot modify", [&](TDBEdit& E) { E.SetDataSource(FixedSource); }},
      {"no auto edit", [&](TDBEdit&) { Source->SetAutoEdit(false); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto* Edit = Bound<TDBEdit>(u"Name", 10);
    C.Setup(*Edit);
    Form->Show();
    Type(Edit, u"xyz");
    EXPECT_EQ(Edit->Text(), u"Pear");
    // The set is reached through the edit, because in the third case the edit is bound to the
    // locked set and not to Data.
    EXPECT_EQ(Edit->DataSource()->DataSet()->State(), dsBrowse);
    EXPECT_FALSE(Edit->Binder().Modified());
    Key(VK_TAB);
    EXPECT_EQ(Edit->DataSource()->DataSet()->FieldByName(u"Name")->AsString(), u"Pear");
    // Lifts the restrictions that sit on the shared field and source, so that the next case fails
    // for its own reason alone. The ones set on the edit go away with it when it is deleted.
    Data->FieldByName(u"Name")->SetReadOnly(false);
    Source->SetAutoEdit(true);
    Form->Hide();
    delete Edit;
  }
  // The same editor types once nothing forbids it.
  auto* Edit = Bound<TDBEdit>(u"Name", 10);
  Form->Show();
  Type(Edit, u"s");
  EXPECT_EQ(Data->State(), dsEdit);
}

// Shows 20 records in pages of six, three columns by two rows, and moves by click and by page
// keys. The checks pair the current record with the panel index, since the two must change
// together.
TEST_F(DBCtrlsTest, AControlGridShowsAPageOfPanelsAndAClickPicksARecord) {
  auto* Numbers = Make<TClientDataSet>(Form);
  Numbers->FieldDefs().Add(u"ID", ftInteger);
  Numbers->FieldDefs().Add(u"Caption", ftString, 20);
  Numbers->CreateDataSet();
  for (int32_t I = 1; I <= 20; ++I) {
    Numbers->Append();
    Numbers->FieldByName(u"ID")->SetAsInteger(I);
    Numbers->FieldByName(u"Caption")->SetAsString(NumberCaption(I));
    Numbers->Post();
  }
  Numbers->First();
  auto* NumberSource = Make<TDataSource>(Form);
  NumberSource->SetDataSet(Numbers);
  auto* Grid = Make<TDBCtrlGrid>(Form);
  Grid->SetParent(Form);
  Grid->SetLeft(10);
  Grid->SetTop(10);
  Grid->SetColCount(3);
  Grid->SetRowCount(2);
  Grid->SetPanelSize(150, 60);
  auto* Caption = Make<TDBEdit>(Form);
  // Controls are placed on the grid's Panel(), which takes the rectangle of the current record's
  // panel, so this one edit shows whichever record is current.
  Caption->SetParent(Grid->Panel());
  Caption->SetBounds(5, 5, 130, 24);
  Caption->SetDataField(u"Caption");
  Caption->SetDataSource(NumberSource);
  Grid->SetDataSource(NumberSource);
  Form->Show();

  // Collects the ID behind each panel. ReadPanel runs the callback with the data set standing on
  // that panel's record, and the current record must be unchanged afterwards, as the panel index
  // and caption checked next confirm.
  auto Shown = [&] {
    std::vector<int32_t> Ids;
    for (int32_t P = 0; P < Grid->PanelCount(); ++P) {
      Grid->ReadPanel(P, [&] { Ids.push_back(Numbers->FieldByName(u"ID")->AsInteger()); });
    }
    return Ids;
  };
  EXPECT_EQ(Grid->PanelCount(), 6);
  EXPECT_EQ(Shown(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Grid->PanelIndex(), 0);
  EXPECT_EQ(Grid->Panel()->BoundsRect(), Grid->PanelRect(0));
  EXPECT_EQ(Caption->Text(), u"Record 1");
  // Panel 5 is the second of the lower row.
  const TRect Fifth = Grid->PanelRect(4);
  // Index 4 in three columns is row 1, column 1, counted from 0. With panels of 150 by 60 its
  // corner is at 1 * 150, 1 * 60.
  EXPECT_EQ(Fifth, Bounds(150, 60, 150, 60));
  ClickAt(Grid, TPoint{Fifth.Left + 20, Fifth.Top + 40});
  EXPECT_EQ(Numbers->FieldByName(u"ID")->AsInteger(), 5);
  EXPECT_EQ(Grid->PanelIndex(), 4);
  EXPECT_EQ(Grid->Panel()->BoundsRect(), Fifth);
  EXPECT_EQ(Caption->Text(), u"Record 5");
  EXPECT_EQ(Shown(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  Screenshot(Grid, "db_ctrl_grid");

  // The key goes to the edit inside the panel, and the grid must still act on it. From record 5 it
  // lands on 7, the first record of the next page, and not on 5 + 6 = 11. Page Up likewise goes to
  // 1.
  Key(VK_NEXT, {}, Caption);
  EXPECT_EQ(Shown(), (std::vector<int32_t>{7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(Numbers->FieldByName(u"ID")->AsInteger(), 7);
  EXPECT_EQ(Grid->PanelIndex(), 0);
  Key(VK_PRIOR, {}, Caption);
  EXPECT_EQ(Shown(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Numbers->FieldByName(u"ID")->AsInteger(), 1);
  // A click on a panel past the last record does nothing.
  Numbers->Last();
  EXPECT_FALSE(Grid->PanelHasRecord(6));
}

// Follows a picture field both ways: stored bytes shown as a picture, and a pasted picture written
// back as bytes. The first record gets a valid JPEG and the second gets bytes that cannot be
// decoded, both before the image control is bound.
TEST_F(DBCtrlsTest, APictureFieldShowsItsJpegAndAPastedPictureIsWrittenAsJpeg) {
  const std::vector<uint8_t> Jpeg = JpegOf(40, 30, clRed);
  Data->Edit();
  Data->FieldByName(u"Photo")->SetAsBytes(Jpeg);
  Data->Post();
  Data->Next();
  Data->Edit();
  const std::vector<uint8_t> Junk{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
  Data->FieldByName(u"Photo")->SetAsBytes(Junk);
  Data->Post();
  Data->First();
  auto* Image = Bound<TDBImage>(u"Photo", 10);
  Image->SetBounds(10, 10, 120, 90);
  auto* Name = Bound<TDBEdit>(u"Name", 200);
  Form->Show();
  ASSERT_NE(Image->Picture().Graphic(), nullptr);
  EXPECT_EQ(Image->Picture().Width(), 40);
  EXPECT_EQ(Image->Picture().Height(), 30);

  // Bytes that are no picture show nothing and stay as they are.
  Data->Next();
  EXPECT_TRUE(Image->Picture().Empty());
  EXPECT_EQ(Data->FieldByName(u"Photo")->AsBytes(), Junk);
  Image->SetFocus();
  // Entering and leaving the image without a change must write nothing. If it wrote what it shows,
  // the undecodable bytes would be lost.
  Key(VK_TAB);
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Data->FieldByName(u"Photo")->AsBytes(), Junk);

  // A pasted bitmap goes to the field as JPEG.
  TBitmap Pasted(64, 48);
  Pasted.Canvas().Brush().SetColor(clBlue);
  Pasted.Canvas().FillRect(TRect{0, 0, 64, 48});
  Clipboard().SetPicture(Pasted);
  Image->SetFocus();
  Key('V', {ssCtrl});
  // Pasting starts the edit at once, while the bytes in the field are read only after Tab has left
  // the control.
  EXPECT_EQ(Data->State(), dsEdit);
  EXPECT_EQ(Image->Picture().Width(), 64);
  Key(VK_TAB);
  EXPECT_EQ(Form->ActiveControl(), Name);
  const std::vector<uint8_t> Written = Data->FieldByName(u"Photo")->AsBytes();
  // Stops the test here if there are too few bytes, because the checks below index the first two
  // and the last two.
  ASSERT_GE(Written.size(), 4u);
  // A JPEG stream opens with the start-of-image marker FF D8 and closes with the end-of-image
  // marker FF D9.
  EXPECT_EQ(Written[0], 0xFF);
  EXPECT_EQ(Written[1], 0xD8);
  EXPECT_EQ(Written[Written.size() - 2], 0xFF);
  EXPECT_EQ(Written[Written.size() - 1], 0xD9);
  Data->Post();
  TPicture Back;
  // Decoding the written bytes shows that they hold a whole picture of the pasted size and not
  // just the right markers.
  Back.LoadFromBytes(Written.data(), Written.size());
  EXPECT_EQ(Back.Width(), 64);
  EXPECT_EQ(Back.Height(), 48);
  // Delete clears the picture: the field becomes null.
  Image->SetFocus();
  Key(VK_DELETE);
  Key(VK_TAB);
  Data->Post();
  EXPECT_TRUE(Data->FieldByName(u"Photo")->IsNull());
}

// Checks that controls survive the loss of what they are bound to, first the source and then the
// data set behind a new source. They must drop their references, go empty and be disabled, and
// work again once rebound.
TEST_F(DBCtrlsTest, FreeingTheSourceEmptiesAndDisablesItsControls) {
  auto* Name = Bound<TDBEdit>(u"Name", 10);
  auto* Qty = Bound<TDBSpinEdit>(u"Qty", 40);
  auto* Active = Bound<TDBCheckBox>(u"Active", 70);
  auto* Notes = Bound<TDBMemo>(u"Notes", 100);
  // A field named before its source is found once the source comes.
  auto* Late = Make<TDBEdit>(Form);
  Late->SetParent(Form);
  Late->SetDataField(u"Name");
  EXPECT_EQ(Late->Field(), nullptr);
  Late->SetDataSource(Source);
  ASSERT_NE(Late->Field(), nullptr);
  EXPECT_EQ(Late->Text(), u"Pear");
  Form->Show();
  Name->SetFocus();
  // Leaves a change pending, so the source is freed while the edit has text not yet written.
  Type(Name, u"x");
  EXPECT_TRUE(Name->Enabled());

  delete Source;
  Source = nullptr;
  for (TWinControl* C : std::vector<TWinControl*>{Name, Qty, Active, Notes, Late}) EXPECT_FALSE(C->Enabled());
  EXPECT_EQ(Name->Text(), u"");
  EXPECT_TRUE(Qty->IsEmpty());
  EXPECT_FALSE(Active->Checked());
  EXPECT_EQ(Notes->Text(), u"");
  EXPECT_EQ(Name->DataSource(), nullptr);
  EXPECT_EQ(Name->Field(), nullptr);
  // Bound again, they come back.
  auto* Again = Make<TDataSource>(Form);
  Again->SetDataSet(Data);
  Name->SetDataSource(Again);
  EXPECT_TRUE(Name->Enabled());
  EXPECT_EQ(Name->Text(), Data->FieldByName(u"Name")->AsString());
  // Freeing the data set itself empties them too.
  delete Data;
  Data = nullptr;
  EXPECT_FALSE(Name->Enabled());
  EXPECT_EQ(Name->Text(), u"");
}

TEST_F(DBCtrlsTest, ACheckBoxShowsANullFieldGrayedWhenAllowedAndWritesItsState) {
  Data->Edit();
  Data->FieldByName(u"Active")->Clear();
  Data->Post();
  auto* Plain = Bound<TDBCheckBox>(u"Active", 10);
  auto* Grayed = Make<TDBCheckBox>(Form);
  Grayed->SetParent(Form);
  Grayed->SetBounds(10, 40, 200, 20);
  Grayed->SetAllowGrayed(true);
  Grayed->SetDataField(u"Active");
  Grayed->SetDataSource(Source);
  auto* Other = Bound<TDBEdit>(u"Name", 80);
  Form->Show();
  // Without AllowGrayed a null field looks the same as false. Only the other box tells them apart.
  EXPECT_EQ(Plain->State(), cbUnchecked);
  EXPECT_EQ(Grayed->State(), cbGrayed);
  // The window system's round from grayed: checked, unchecked, grayed; each written when the box is left.
  const TCheckBoxState Next[] = {cbChecked, cbUnchecked, cbGrayed};
  for (TCheckBoxState Expected : Next) {
    Click(Grayed);
    EXPECT_EQ(Grayed->State(), Expected);
    EXPECT_EQ(Data->State(), dsEdit);
    Other->SetFocus();
    TField* Active = Data->FieldByName(u"Active");
    EXPECT_EQ(Active->IsNull(), Expected == cbGrayed);
    if (Expected != cbGrayed) {
      EXPECT_EQ(Active->AsBoolean(), Expected == cbChecked);
    }
    // The plain box follows the same field as soon as it is written. In the grayed round the field
    // is null, so the box shows unchecked.
    EXPECT_EQ(Plain->State(), Expected == cbChecked ? cbChecked : cbUnchecked);
  }
  // No round was posted: the three writes belong to one edit, which is dropped here.
  Data->Cancel();
}

TEST_F(DBCtrlsTest, AComboBoxWritesThePickedOrTypedTextAndItsItemsAreNoEdit) {
  auto* Combo = Bound<TDBComboBox>(u"Name", 10);
  auto* Other = Bound<TDBEdit>(u"Price", 40);
  Form->Show();
  EXPECT_EQ(Combo->Text(), u"Pear");
  // The items come after the text is already showing. Adding them must neither replace Pear nor
  // start an edit.
  for (const char16_t* Item : {u"Apple", u"Pear", u"Plum"}) Combo->Items().Add(Item);
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Combo->Text(), u"Pear");
  Combo->SetFocus();
  // Down starts from the item that matches the text: Pear is the second, so the next is Plum.
  Key(VK_DOWN);
  EXPECT_EQ(Combo->Text(), u"Plum");
  EXPECT_EQ(Data->State(), dsEdit);
  Other->SetFocus();
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Plum");
  Combo->SetFocus();
  Type(Combo, u"s");
  Key(VK_TAB);
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Plums");
  // Plum and Plums were both written to the field but never posted, so Cancel goes back to Pear.
  Data->Cancel();
  EXPECT_EQ(Combo->Text(), u"Pear");
}

// A control of another kind bound by nothing but its text and its change event, as a code editor's
// twin is.
class TNoteBox : public TMemo, public TDBBindable {
 public:
  // Gives the binder one function to read the text and one to set it, and reports changes to it
  // through OnChange. The box uses its own OnChange for this, so assigning another handler would
  // cut the binder off.
  explicit TNoteBox(TComponent* AOwner) : TMemo(AOwner), FBinder(*this, bkText) {
    FBinder.BindText([this] { return Text(); }, [this](const std::u16string& V) { SetText(V); });
    FBinder.SetEnterUpdates(false);
    OnChange = [this](TObject*) { FBinder.Changed(); };
  }
  TDBBinder& Binder() override { return FBinder; }

 protected:
  // The binder writes the pending text first. The inherited exit runs only if Exit returns true,
  // so a refused value does not count as having left the box.
  void DoExit() override {
    if (FBinder.Exit()) TMemo::DoExit();
  }

 private:
  TDBBinder FBinder;
};

TEST_F(DBCtrlsTest, AnyControlWithTextAndAChangeEventCanBeBound) {
  auto* Box = Make<TNoteBox>(Form);
  Box->SetParent(Form);
  Box->SetBounds(10, 10, 300, 80);
  // Here the source is set before the field name, the reverse of Bound. Either order must end with
  // the field's text showing.
  Box->Binder().SetDataSource(Source);
  Box->Binder().SetDataField(u"Notes");
  auto* Other = Bound<TDBEdit>(u"Name", 120);
  Form->Show();
  EXPECT_EQ(Box->Text(), u"green\nripe");
  EXPECT_EQ(Data->State(), dsBrowse);  // showing the field is no change
  Box->SetFocus();
  Type(Box, u"very ");
  EXPECT_EQ(Data->State(), dsEdit);
  Other->SetFocus();
  EXPECT_EQ(Data->FieldByName(u"Notes")->AsString(), u"very green\nripe");
  Data->Post();
  Data->Next();
  EXPECT_EQ(Box->Text(), u"dark");
  // Without a read-only hook of its own, a change that cannot be made is taken back.
  Box->Binder().SetReadOnly(true);
  Type(Box, u"x");
  EXPECT_EQ(Box->Text(), u"dark");
  EXPECT_EQ(Data->State(), dsBrowse);
}

// Writes a value to a field through a bind kind and reads it back through the same kind. No
// control or form takes part, so a failure here points to the conversion itself.
TEST(DBBinderTest, FieldsConvertThroughTheKindOfTheirControl) {
  TClientDataSet D(nullptr);
  D.FieldDefs().Add(u"S", ftString, 20);
  D.FieldDefs().Add(u"I", ftInteger);
  D.FieldDefs().Add(u"F", ftFloat);
  D.FieldDefs().Add(u"C", ftCurrency);
  D.FieldDefs().Add(u"T", ftDateTime);
  D.FieldDefs().Add(u"B", ftBoolean);
  D.FieldDefs().Add(u"M", ftMemo);
  D.FieldDefs().Add(u"L", ftBlob);
  D.CreateDataSet();
  D.Append();
  struct TCase {
    const char16_t* Field;
    TBindKind Kind;
    Variant Written;
    Variant Read;  // read back in the same kind
    const char16_t* Text;  // AsString afterwards; nullptr: the field is null
  };
  const TCase Cases[] = {
      {u"S", bkText, Variant::FromUString(u"Apple"), Variant::FromUString(u"Apple"), u"Apple"},
      {u"I", bkText, Variant::FromUString(u"42"), Variant::FromUString(u"42"), u"42"},
      {u"I", bkText, Variant::FromUString(u""), Variant::Null(), nullptr},
      {u"I", bkInteger, Variant::FromInt64(-7), Variant::FromInt64(-7), u"-7"},
      {u"I", bkInteger, Variant::Null(), Variant::Null(), nullptr},
      {u"F", bkFloat, Variant::FromDouble(2.5), Variant::FromDouble(2.5), u"2.5"},
      {u"F", bkText, Variant::FromUString(u"0.125"), Variant::FromUString(u"0.125"), u"0.125"},
      {u"C", bkFloat, Variant::FromDouble(1.2345), Variant::FromDouble(1.2345), nullptr},
      {u"T", bkDateTime, Variant::FromDate(45000.5), Variant::FromDate(45000.5), nullptr},
      {u"B", bkChecked, Variant::FromBoolean(true), Variant::FromBoolean(true), nullptr},
      {u"B", bkChecked, Variant::FromBoolean(false), Variant::FromBoolean(false), nullptr},
      {u"B", bkChecked, Variant::Null(), Variant::Null(), nullptr},
      {u"M", bkText, Variant::FromUString(u"one\ntwo"), Variant::FromUString(u"one\ntwo"), u"one\ntwo"},
      {u"L", bkBytes, Variant::FromBytes({0xFF, 0xD8, 0, 7}), Variant::FromBytes({0xFF, 0xD8, 0, 7}), nullptr},
      {u"L", bkBytes, Variant::FromBytes({}), Variant::Null(), nullptr},
  };
  for (const TCase& C : Cases) {
    TField& F = *D.FieldByName(C.Field);
    SCOPED_TRACE(std::string(C.Field, C.Field + 1) + " kind " + std::to_string(C.Kind));
    WriteFieldAs(F, C.Kind, C.Written);
    EXPECT_EQ(ReadFieldAs(F, C.Kind), C.Read);
    EXPECT_EQ(F.IsNull(), C.Read.VarType() == vtNull);
    // A null Text only skips this comparison. Whether the field is null is judged above from Read:
    // the currency row, for one, has no Text but holds 1.2345.
    if (C.Text != nullptr) {
      EXPECT_EQ(F.AsString(), C.Text);
    }
  }
  D.Post();
  EXPECT_EQ(ReadFieldAs(*D.FieldByName(u"L"), bkBytes), Variant::Null());
  // A null field reads as Null even in the text kind and not as an empty string.
  EXPECT_EQ(ReadFieldAs(*D.FieldByName(u"I"), bkText), Variant::Null());
}

}  // namespace
}  // namespace kvr
