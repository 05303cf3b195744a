// The data-aware editors on a form over a live query of a small Harvests table: typing, leaving, posting
// and cancelling per editor, read-only fields, the saved looks (pink, green, bold) over Farmers.Name,
// the date edit's and calculator's keys, the file-name edit's shell hand-over and its refusal of
// programs, the ID label and the colour edit.
#include "framework/controls/fwdbeditors.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwmemini.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "platform/os/ossystem.h"
#include "platform/ui/uiclipboard.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace kvr::test {
namespace {

// Lists the captions in menu order, separators included, so that one comparison checks entries,
// order and grouping.
std::vector<std::u16string> LookMenuCaptions(TPopupMenu& Menu) {
  std::vector<std::u16string> Result;
  for (int32_t I = 0; I < Menu.Items().Count(); ++I) Result.push_back(Menu.Items().Items(I)->Caption());
  return Result;
}

// Shared ground for the editor tests: one Harvests row behind a live query, a data source over it,
// and a second control to move the focus to. Editors write their value to the field when they lose
// the focus, so tests focus Other before they look at the field.
class EditorsTest : public FarmersControlsTest {
 protected:
  // The database assigns the ID, and the first row gets 1, the number which SetID(1) and the WHERE
  // clauses below rely on. Document starts blank, which the file-name tests need.
  void SetUp() override {
    FarmersControlsTest::SetUp();
    Run(u"CREATE TABLE Harvests (ID INTEGER GENERATED ALWAYS AS IDENTITY, Planted DATE, Bags INTEGER, "
        u"Price DOUBLE PRECISION, Label VARCHAR(40), Organic BOOLEAN, Website VARCHAR(100), Document VARCHAR(200), "
        u"Colour INTEGER, Weighed TIMESTAMP, PRIMARY KEY (ID))");
    Run(u"INSERT INTO Harvests (Planted, Bags, Price, Label, Organic, Website, Document, Colour, Weighed) VALUES "
        u"(DATE '2026-03-01', 12, 2.5, 'Early', FALSE, 'example.org', '', 255, TIMESTAMP '2026-03-01 08:30:00')");
    Live = OpenHarvests();
    Other = Make<TEdit>(Form);
    Other->SetParent(Form);
    Other->SetBounds(0, 330, 100, 20);
    Form->Show();
  }
  // Also replaces the inherited Source, so editors made afterwards are bound to this query.
  TfwLiveQuery* OpenHarvests() {
    auto* Q = Make<TfwLiveQuery>(Form, u"Harvests");
    Q->SetID(1);
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Q);
    return Q;
  }
  template <class T>
  T* Place(T* Control) {
    // Every editor gets the same spot, so a test that places several in turn frees each before
    // making the next.
    Control->SetParent(Form);
    Control->SetBounds(10, 10, 200, 24);
    return Control;
  }
  TfwLiveQuery* Live = nullptr;
  TEdit* Other = nullptr;
};

// One editor of each kind: made over the field, then typed into (or keyed) so that it shows New.
struct TEditorCase {
  const char* Name;
  std::u16string Field;
  // Receives the form and the source as arguments, so the case table can be built without touching
  // the fixture's members.
  std::function<TWinControl*(EditorsTest&, TForm*, TDataSource*)> MakeEditor;
  // Gives the editor its new value through the keyboard (the date picker's dialog is scripted).
  std::function<void(EditorsTest&, TWinControl*)> Enter;
  // Compared as a prefix of what is read back, so extra digits behind the value, as in 7.2500 for
  // 7.25, do no harm.
  std::string Stored;
  // The value put back into the table after the case. Empty stands for an empty string.
  std::string Original;
};

// Makes the inherited keyboard and dialog helpers public. The lambdas in the case table reach the
// fixture through a reference, and protected members cannot be called through a reference to a
// base class of the test.
class EditorCaseTest : public EditorsTest {
 public:
  using EditorsTest::ExpectModal;
  using EditorsTest::Key;
  using EditorsTest::Type;
  using EditorsTest::ScriptedDialogs;
};

// Takes every kind of editor through the same life: typing starts an edit, leaving writes the
// field, Post stores it, and a second change followed by Cancel leaves the table as posted. The
// row is then reset, so the cases do not depend on one another.
TEST_F(EditorCaseTest, TypingAndTabWriteTheFieldPostStoresItAndCancelRestoresIt) {
  auto TypeAll = [](std::u16string Text) {
    // Text is captured by value because the returned lambda outlives the call to TypeAll.
    return [Text](EditorsTest& T, TWinControl* E) {
      E->SetFocus();
      // Selecting first makes the typing replace the old text. Editors that are not a TEdit skip
      // this step.
      if (auto* Edit = dynamic_cast<TEdit*>(E)) Edit->SelectAll();
      static_cast<EditorCaseTest&>(T).Type(E, Text);
    };
  };
  const TEditorCase Cases[] = {
      {"date", u"Planted",
       [](EditorsTest&, TForm* F, TDataSource* S) -> TWinControl* { return Make<TfwDBDateEdit>(F, S, u"Planted"); },
       [](EditorsTest& T, TWinControl* E) {
         E->SetFocus();
         // Typing starts in the year part, so 2026-03-01 becomes 2027-03-01 while month and day
         // stay.
         static_cast<EditorCaseTest&>(T).Type(E, u"2027");
       },
       "2027-03-01", "2026-03-01"},
      {"spin", u"Bags",
       [](EditorsTest&, TForm* F, TDataSource* S) -> TWinControl* { return Make<TfwDBSpinEdit>(F, S, u"Bags"); },
       [](EditorsTest& T, TWinControl* E) {
         E->SetFocus();
         // Four backspaces are more than either "12" or "40" needs, so the box is empty before
         // typing in both rounds.
         for (int I = 0; I < 4; ++I) static_cast<EditorCaseTest&>(T).Key(VK_BACK);
         static_cast<EditorCaseTest&>(T).Type(E, u"40");
       },
       "40", "12"},
      {"calculator", u"Price",
       [](EditorsTest&, TForm* F, TDataSource* S) -> TWinControl* {
         auto* E = Make<TfwDBCalculatorEdit>(F);
         E->SetDataSource(S);
         E->SetDataField(u"Price");
         return E;
       },
       TypeAll(u"7.25"), "7.25", "2.5"},
      {"text", u"Label",
       [](EditorsTest&, TForm* F, TDataSource* S) -> TWinControl* {
         auto* E = Make<TfwDBTextEdit>(F);
         E->SetDataSource(S);
         E->SetDataField(u"Label");
         return E;
       },
       TypeAll(u"Late & dry"), "Late & dry", "Early"},
      {"check box", u"Organic",
       [](EditorsTest&, TForm* F, TDataSource* S) -> TWinControl* { return Make<TfwDBCheckBox>(F, S, u"Organic"); },
       [](EditorsTest& T, TWinControl* E) {
         E->SetFocus();
         // Space toggles, so the first round turns False into True. The second turns it back, and
         // Cancel must discard that, leaving True in the table.
         static_cast<EditorCaseTest&>(T).Key(VK_SPACE);
       },
       "True", "False"},
      {"url", u"Website",
       [](EditorsTest&, TForm* F, TDataSource* S) -> TWinControl* { return Make<TfwDBURLCombo>(F, S, u"Website"); },
       TypeAll(u"farm.example"), "farm.example", "example.org"},
      {"file name", u"Document",
       [](EditorsTest&, TForm* F, TDataSource* S) -> TWinControl* {
         return Make<TfwDBFileNameEdit>(F, S, u"Document");
       },
       TypeAll(u"/tmp/notes.txt"), "/tmp/notes.txt", ""},
      {"colour", u"Colour",
       [](EditorsTest&, TForm* F, TDataSource* S) -> TWinControl* {
         auto* E = Make<TfwColourEdit>(F);
         E->SetDataSource(S);
         E->SetDataField(u"Colour");
         return E;
       },
       [](EditorsTest& T, TWinControl* E) {
         E->SetFocus();
         // The answer has to be waiting before F4 opens the dialog. It is scripted in here because
         // the editor is entered twice per case. 0x00123456 is 1193046 in decimal, the text
         // expected from the table.
         static_cast<EditorCaseTest&>(T).ScriptedDialogs().Expect(dkColour, u"").Colour = 0x00123456;
         static_cast<EditorCaseTest&>(T).Key(VK_F4);
       },
       "1193046", "255"},
      {"date and time", u"Weighed",
       [](EditorsTest&, TForm* F, TDataSource* S) -> TWinControl* { return Make<TfwDateTimePicker>(F, S, u"Weighed"); },
       [](EditorsTest& T, TWinControl* E) {
         auto* Picker = static_cast<TfwDateTimePicker*>(E);
         // The picker consists of two edits, so the focus goes to its time part. Typing 14
         // replaces the hour: 08:30 becomes 14:30 on the same date.
         Picker->TimePick->SetFocus();
         static_cast<EditorCaseTest&>(T).Type(Picker->TimePick, u"14");
       },
       "2026-03-01 14:30:00", "2026-03-01 08:30:00"},
  };
  for (const TEditorCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWinControl* Editor = Place(C.MakeEditor(*this, Form, Source));
    const std::u16string Select = u"SELECT " + C.Field + u" FROM Harvests WHERE ID = 1";
    C.Enter(*this, Editor);
    // The edit state must begin with the typing, before the focus leaves the editor.
    EXPECT_EQ(Live->State(), dsEdit);
    Other->SetFocus();
    EXPECT_EQ(U8(Live->FieldByName(C.Field)->AsString()).substr(0, C.Stored.size()), C.Stored);
    Live->Post();
    EXPECT_EQ(Value(Select).substr(0, C.Stored.size()), C.Stored);

    // A second change is thrown away by Cancel: the editor and the table keep the stored value.
    C.Enter(*this, Editor);
    Other->SetFocus();
    Live->Cancel();
    EXPECT_EQ(Value(Select).substr(0, C.Stored.size()), C.Stored);
    // Builds the SQL literal that suits the column: '' for an empty original, DATE or TIMESTAMP
    // for the two time columns, quotes for Label and Website, and the bare text for numbers and
    // the boolean. Document needs no arm of its own, as its original is empty.
    Run(u"UPDATE Harvests SET " + C.Field + u" = " +
        (C.Original.empty() ? u"''" : C.Field == u"Planted" ? u"DATE '" + Utf8ToUtf16(C.Original) + u"'"
                                  : C.Field == u"Weighed" ? u"TIMESTAMP '" + Utf8ToUtf16(C.Original) + u"'"
                                  : C.Field == u"Label" || C.Field == u"Website" ? u"'" + Utf8ToUtf16(C.Original) + u"'"
                                                                               : Utf8ToUtf16(C.Original)) +
        u" WHERE ID = 1");
    // The update went past the live query, so the record is loaded again before the next case
    // reads it.
    Live->SetID(1);
    ScriptedDialogs().VerifyAllUsed();
    // Without this, the old editor would stay on the form, bound to the same source as the next
    // one.
    Editor->Free();
  }
}

TEST_F(EditorsTest, AReadOnlyFieldRefusesTyping) {
  auto* Edit = Place(Make<TfwDBTextEdit>(Form));
  Edit->SetDataSource(Source);
  Edit->SetDataField(u"Label");
  // The field is locked, not the editor, so the editor has to ask its field before it lets a key
  // through. The browse state shows that no edit was begun.
  Live->FieldByName(u"Label")->SetReadOnly(true);
  Edit->SetFocus();
  Type(Edit, u"zz");
  EXPECT_EQ(U8(Edit->Text()), "Early");
  EXPECT_EQ(Live->State(), dsBrowse);
}

TEST_F(EditorsTest, AnUpdateErrorOnLeavingKeepsTheFocusWithOneMessage) {
  auto* Edit = Place(Make<TfwDBSpinEdit>(Form, Source, u"Bags"));
  // Refuses every value, so whatever the editor hands over on leaving raises the error.
  Live->FieldByName(u"Bags")->OnValidate = [](TField&) { throw EDatabaseError(u"Bags must be even"); };
  Edit->SetFocus();
  Key(VK_BACK);
  Key(VK_BACK);
  Type(Edit, u"7");
  ScriptedDialogs().Expect(dkMessage, u"Bags must be even");
  // Moving the focus makes the editor write its value, the validation throws, and the focus must
  // come back to the editor.
  Other->SetFocus();
  EXPECT_TRUE(Edit->Focused());
  ScriptedDialogs().VerifyAllUsed();
  // Returning the focus must not run the failed write again, which would show the message a second
  // time.
  EXPECT_EQ(ScriptedDialogs().Records().size(), 1u);
}

// ---- Looks ----

class LooksTest : public FarmersControlsTest {
 protected:
  // Binds a text edit to the Name field of a live query over Farmers. Saved looks are filed under
  // table and field name together, here FarmersName, so both parts matter to the tests below.
  void SetUp() override {
    FarmersControlsTest::SetUp();
    Farmers = Make<TfwLiveQuery>(Form, u"Farmers");
    Farmers->SetID(1);
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Farmers);
    Edit = Make<TfwDBTextEdit>(Form);
    Edit->SetParent(Form);
    Edit->SetBounds(10, 10, 200, 24);
    Edit->SetDataSource(Source);
    Edit->SetDataField(u"Name");
    Form->Show();
  }
  TfwLiveQuery* Farmers = nullptr;
  TfwDBTextEdit* Edit = nullptr;
};

// The two colours exclude each other: choosing another replaces the current one, and choosing the
// same one again returns to white.
TEST_F(LooksTest, PinkOnGreenGivesPinkThenWhiteAndBoldTogglesAlone) {
  ASSERT_TRUE(RightClick(Edit, u"Set Emphasis Colour Green"));
  EXPECT_EQ(Edit->Color(), fwEmphasisGreen);
  ASSERT_TRUE(RightClick(Edit, u"Set Emphasis Colour Pink"));
  EXPECT_EQ(Edit->Color(), fwEmphasisPink);
  ASSERT_TRUE(RightClick(Edit, u"Set Emphasis Colour Pink"));
  EXPECT_EQ(Edit->Color(), fwEditorWhite);

  // Bold replaces the whole style instead of adding to it: italic and underline vanish on the
  // first click, and the second click leaves no style at all.
  Edit->Font().SetStyle(TFontStyles{fsItalic, fsUnderline});
  ASSERT_TRUE(RightClick(Edit, u"Set Font Bold"));
  EXPECT_EQ(Edit->Font().Style(), TFontStyles{fsBold});
  ASSERT_TRUE(RightClick(Edit, u"Set Font Bold"));
  EXPECT_EQ(Edit->Font().Style(), TFontStyles{});
}

TEST_F(LooksTest, SettingsAreWrittenOnlyAfterAMenuClickAndRestored) {
  Edit->SaveSettings();
  EXPECT_EQ(U8(Edit->Ini().AsString()), "") << "untouched: nothing written";
  ASSERT_TRUE(RightClick(Edit, u"Set Emphasis Colour Pink"));
  ASSERT_TRUE(RightClick(Edit, u"Set Font Bold"));
  Edit->SaveSettings();
  // The default of 0 differs from pink, so a key that was never written cannot pass.
  EXPECT_EQ(Edit->Ini().ReadInteger(u"FarmersName", u"Color", 0), static_cast<int32_t>(fwEmphasisPink));
  EXPECT_TRUE(Edit->Ini().ReadBool(u"FarmersName", u"FontBold", false));
  EXPECT_EQ(U8(Edit->Ini().AsString()).find("[FarmersName]"), 0u);

  auto* Again = Make<TfwDBTextEdit>(Form);
  Again->SetDataSource(Source);
  Again->SetDataField(u"Name");
  // Handing the text to a second editor stands for saving in one session and loading in the next.
  Again->Ini().SetAsString(Edit->Ini().AsString());
  Again->LoadSettings();
  EXPECT_EQ(Again->Color(), fwEmphasisPink);
  EXPECT_EQ(Again->Font().Style(), TFontStyles{fsBold});

  // A stored false leaves a bold the layout designed.
  auto* Designed = Make<TfwDBTextEdit>(Form);
  Designed->SetDataSource(Source);
  Designed->SetDataField(u"Name");
  Designed->Font().SetStyle(TFontStyles{fsBold});
  Designed->Ini().SetAsString(u"[FarmersName]\nColor=65280\nFontBold=0\n");
  Designed->LoadSettings();
  EXPECT_EQ(Designed->Color(), static_cast<TColor>(65280));
  EXPECT_EQ(Designed->Font().Style(), TFontStyles{fsBold});
}

TEST_F(LooksTest, OverAPlainQueryNothingIsReadOrWritten) {
  // The query is now opened from a statement instead of a table name. The stored section would fit
  // this field, so an unchanged look proves that it was not read.
  OpenLive(u"SELECT * FROM Farmers");
  auto* Plain = Make<TfwDBTextEdit>(Form);
  Plain->SetParent(Form);
  Plain->SetDataSource(Source);
  Plain->SetDataField(u"Name");
  Plain->Ini().SetAsString(u"[FarmersName]\nColor=65280\nFontBold=1\n");
  const TColor Before = Plain->Color();
  Plain->LoadSettings();
  EXPECT_EQ(Plain->Color(), Before);
  EXPECT_FALSE(Plain->Font().Style().Contains(fsBold));
  // Changes the look through its own method, giving SaveSettings a change that it would store over
  // a table's live query. Here it must still write nothing.
  Plain->Look().ToggleColour(fwEmphasisGreen);
  Plain->Ini().SetAsString(u"");
  Plain->SaveSettings();
  EXPECT_EQ(U8(Plain->Ini().AsString()), "");
}

TEST_F(LooksTest, EveryLookEditorGetsTheMenuAndThePickerColoursBothEdits) {
  auto* Picker = Make<TfwDateTimePicker>(Form, Source, u"DateCreated");
  Picker->SetBounds(10, 40, 172, 23);
  // The click lands on one of the two edits, yet both must change, because the picker has one look
  // for the pair.
  ASSERT_TRUE(RightClick(Picker->DatePick, u"Set Emphasis Colour Pink"));
  EXPECT_EQ(Picker->DatePick->Color(), fwEmphasisPink);
  EXPECT_EQ(Picker->TimePick->Color(), fwEmphasisPink);
  ASSERT_TRUE(RightClick(Picker, u"Set Font Bold"));
  EXPECT_EQ(Picker->TimePick->Font().Style(), TFontStyles{fsBold});
  Picker->SaveSettings();
  EXPECT_EQ(Picker->Ini().ReadInteger(u"FarmersDateCreated", u"Color", 0), static_cast<int32_t>(fwEmphasisPink));

  // Read-only narrows it and greys both edits; editable again it is whole and white.
  Picker->SetReadOnly(true);
  EXPECT_EQ(Picker->Width(), 145);
  EXPECT_EQ(Picker->TimePick->Color(), fwEditorSilver);
  EXPECT_TRUE(Picker->ReadOnly());
  // The pink chosen earlier does not return: leaving read-only sets both edits to white.
  Picker->SetReadOnly(false);
  EXPECT_EQ(Picker->Width(), 172);
  EXPECT_EQ(Picker->DatePick->Color(), fwEditorWhite);
  EXPECT_EQ(Picker->TimePick->Color(), fwEditorWhite);
  EXPECT_FALSE(Picker->ReadOnly());

  auto* Spin = Make<TfwDBSpinEdit>(Form, Source, u"StatusID");
  auto* Calc = Make<TfwDBCalculatorEdit>(Form);
  auto* Date = Make<TfwDBDateEdit>(Form, Source, u"DateCreated");
  // Three other editor kinds must offer the same entries in the same order, with bold kept apart
  // from the colours by a separator.
  for (TfwEditorLook* Look : {&Spin->Look(), &Calc->Look(), &Date->Look()}) {
    EXPECT_EQ(LookMenuCaptions(*Look->Menu()), (std::vector<std::u16string>{u"Set Font Bold", u"-", u"Set Emphasis Colour Pink",
                                                                        u"Set Emphasis Colour Green"}));
  }
  // No bounds were set for this editor, so these are its own defaults.
  EXPECT_EQ(Spin->Width(), 60);
  EXPECT_EQ(Spin->Increment(), 1);
}

TEST_F(LooksTest, TheEditorsFormWithOnePinkBoldFieldIsPictured) {
  ASSERT_TRUE(RightClick(Edit, u"Set Emphasis Colour Pink"));
  ASSERT_TRUE(RightClick(Edit, u"Set Font Bold"));
  auto* Date = Make<TfwDBDateEdit>(Form, Source, u"DateCreated");
  Date->SetParent(Form);
  Date->SetBounds(10, 40, 200, 24);
  // Adds the label next to the pink edit and the plain date edit, so the picture shows a changed
  // look beside untouched ones.
  auto* Label = Make<TfwIDLabel>(Form, u"Farmers");
  Label->SetParent(Form);
  Label->SetBounds(10, 70, 200, 24);
  Label->SetDataSource(Source);
  Label->SetDataField(u"ID");
  const std::string Path = Screenshot(Form, "dbeditors_pink_bold");
  EXPECT_GT(std::filesystem::file_size(Path), 0u);
}

// ---- Keys ----

TEST_F(EditorsTest, F2TakesTheScriptedDateAndEnterOrSpaceOpenTheCalendar) {
  auto* Date = Place(Make<TfwDBDateEdit>(Form, Source, u"Planted"));
  Date->SetFocus();
  // Prepared before the key press, because F2 does not return until the modal calendar has closed.
  ExpectModal<TfwDatePickerForm>([](TfwDatePickerForm& F) {
    F.SetDate(46000);
    F.Close();
  });
  Key(VK_F2);
  EXPECT_EQ(Date->Date(), 46000);
  // Until now just the editor holds the new date. Losing the focus passes it to the field.
  Other->SetFocus();
  EXPECT_EQ(Live->FieldByName(u"Planted")->AsFloat(), 46000);

  for (uint16_t K : {uint16_t(VK_RETURN), uint16_t(VK_SPACE)}) {
    SCOPED_TRACE(K);
    // A new editor for each key, so that each starts with its calendar closed and the second key
    // cannot profit from the first.
    auto* Fresh = Place(Make<TfwDBDateEdit>(Form, Source, u"Planted"));
    Fresh->SetFocus();
    EXPECT_FALSE(Fresh->DroppedDown());
    Key(K);
    EXPECT_TRUE(Fresh->DroppedDown());
    Fresh->Free();
  }
  auto* Calc = Place(Make<TfwDBCalculatorEdit>(Form));
  Calc->SetDataSource(Source);
  Calc->SetDataField(u"Price");
  Calc->SetFocus();
  Key(VK_SPACE);
  EXPECT_TRUE(Calc->DroppedDown());
  Calc->CloseUp(false);
}

// Tests the hand-over of files to the system without starting a process: a substitute runner notes
// each command line in Started and answers with Status.
class FileNameTest : public EditorsTest {
 protected:
  void SetUp() override {
    EditorsTest::SetUp();
    // The earlier runner is kept for TearDown. Status is read when a command runs, so a test can
    // change the outcome between two calls. A negative one also fills in the error text, as for a
    // command that could not be started.
    Previous = SetOSCommandRunner([this](const std::vector<std::string>& Argv, std::u16string& Error) {
      Started.push_back(Argv);
      if (Status < 0) Error = u"No such program";
      return Status;
    });
    Edit = Place(Make<TfwDBFileNameEdit>(Form, Source, u"Document"));
  }
  void TearDown() override {
    // The substitute captures this fixture, so it must be gone before the fixture is destroyed.
    SetOSCommandRunner(std::move(Previous));
    EditorsTest::TearDown();
  }
  std::string WriteFile(const std::string& Name, mode_t Mode) {
    const std::string Path = Folder.Path() + "/" + Name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the mode changes.
    std::ofstream(Path) << "text";
    // Sets the permission bits exactly as given, unlike creation, where the umask would take some
    // away.
    chmod(Path.c_str(), Mode);
    return Path;
  }
  // Goes through the live query and posts, so the editor's field and the table agree on the path.
  void SetDocument(const std::string& Path) {
    Live->Edit();
    Live->FieldByName(u"Document")->SetAsString(Utf8ToUtf16(Path));
    Live->Post();
  }
  TOSCommandRunner Previous;
  std::vector<std::vector<std::string>> Started;
  int Status = 0;
  TfwDBFileNameEdit* Edit = nullptr;
};

TEST_F(FileNameTest, F2OnABlankFieldOrAMissingFileNamesIt) {
  Edit->SetFocus();
  // A blank field is reported with an empty name between the quotes, by the same message that
  // names a missing file.
  ScriptedDialogs().Expect(dkMessage, u"File \"\" does not exist or file-name field is blank");
  Key(VK_F2);
  SetDocument(Folder.Path() + "/none.txt");
  ScriptedDialogs().Expect(dkMessage, u"File \"" + Utf8ToUtf16(Folder.Path()) +
                                          u"/none.txt\" does not exist or file-name field is blank");
  Edit->SetFocus();
  Key(VK_F2);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Started.empty());
}

TEST_F(FileNameTest, F2HandsAnExistingFileToTheOpenerAndReportsItsFailures) {
  const std::string Path = WriteFile("report.txt", 0644);
  SetDocument(Path);
  Edit->SetFocus();
  Key(VK_F2);
  ASSERT_EQ(Started.size(), 1u);
  // The path travels as an argument of its own, so spaces or shell characters in it need no
  // quoting.
  EXPECT_EQ(Started[0], (std::vector<std::string>{"xdg-open", Path}));
  EXPECT_TRUE(ScriptedDialogs().Records().empty());
  // Each status has its own message. For -1 the user sees the message about resources, not the
  // runner's "No such program".
  const struct {
    int Status;
    std::u16string Message;
  } Cases[] = {
      {2, u"The specified file was not found"},
      {3, u"There is no application associated with the given filename extension."},
      {4, u"The filename association is incomplete or invalid."},
      {-1, u"The operating system is out of memory or resources."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Status);
    Status = C.Status;
    ScriptedDialogs().Expect(dkMessage, C.Message);
    Edit->ShowFile();
    ScriptedDialogs().VerifyAllUsed();
  }
}

TEST_F(FileNameTest, AProgramInARecordIsNeverStarted) {
  // Each file counts as a program for a different reason. The first has execute bits for everyone.
  // The second has none, but its extension gives it away despite the capital D. The third, with
  // mode 0614, is executable for its group alone, so testing the owner's bit would not be enough.
  for (const std::string& Path : {WriteFile("tool.sh", 0755), WriteFile("launch.Desktop", 0644),
                                  WriteFile("group-run", 0614)}) {
    SCOPED_TRACE(Path);
    SetDocument(Path);
    ScriptedDialogs().Expect(dkMessage,
                             u"File \"" + Utf8ToUtf16(Path) + u"\" is a program and is not opened from a record");
    Edit->ShowFile();
    ScriptedDialogs().VerifyAllUsed();
  }
  // Checked once after the loop: none of the three reached the runner.
  EXPECT_TRUE(Started.empty());
}

TEST_F(FileNameTest, F3StoresAChosenFileAndACancelKeepsTheField) {
  Edit->SetFocus();
  // A cancelled choice must not even begin an edit, hence the check for the browse state below.
  ScriptedDialogs().Expect(dkOpenFile, u"").Accept = false;
  Key(VK_F3);
  EXPECT_EQ(LastTimedMessage(), "No Valid File Selected");
  EXPECT_EQ(Live->State(), dsBrowse);
  EXPECT_EQ(U8(Live->FieldByName(u"Document")->AsString()), "");

  const std::string Path = WriteFile("chosen.pdf", 0644);
  ScriptedDialogs().Expect(dkOpenFile, u"").Value = Utf8ToUtf16(Path);
  // The chosen path is in the field straight after the key, without leaving the editor first.
  Key(VK_F3);
  EXPECT_EQ(U8(Live->FieldByName(u"Document")->AsString()), Path);
  Live->Post();
  EXPECT_EQ(Value(u"SELECT Document FROM Harvests WHERE ID = 1"), Path);
}

// ---- ID label and colour edit ----

TEST_F(EditorsTest, TheIDLabelNamesTableFieldAndGroupedValue) {
  // Not yet bound to a field, the label shows a placeholder in place of a value.
  auto* Label = Place(Make<TfwIDLabel>(Form, u"Farmers"));
  EXPECT_EQ(U8(Label->Caption()), "[no value]");
  Label->SetDataSource(Source);
  Label->SetDataField(u"Bags");
  // A table name adds the "Farmers: data" part and an empty one leaves it out. Thousands are
  // grouped, so 1234567 reads 1,234,567, and zero is shown as no number at all.
  const struct {
    int32_t Bags;
    std::u16string Table;
    std::string Caption;
  } Cases[] = {
      {1234, u"Farmers", "Farmers: data Bags: 1,234"},
      {1234, u"", "Bags: 1,234"},
      {0, u"Farmers", "Farmers: data Bags: "},
      {1234567, u"", "Bags: 1,234,567"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Caption);
    // Set before the field changes, so the caption read afterwards reflects both the table name
    // and the new value.
    Label->TableName = C.Table;
    Live->Edit();
    Live->FieldByName(u"Bags")->SetAsInteger(C.Bags);
    EXPECT_EQ(U8(Label->Caption()), C.Caption);
  }
  // Drops the unposted changes of the whole loop, so Bags is 12 again. The clipboard then gets
  // that bare value, without table or field name.
  Live->Cancel();
  ASSERT_TRUE(RightClick(Label, u"Copy \"ID\" to clip-board"));
  EXPECT_EQ(U8(Clipboard().AsText()), "12");
}

TEST_F(EditorsTest, TheColourEditRefusesAReadOnlyFieldAndStoresAPickedColour) {
  auto* Colour = Place(Make<TfwColourEdit>(Form));
  Colour->SetDataSource(Source);
  Colour->SetDataField(u"Colour");
  // This time the editor is locked and not the field. The menu entry can still be clicked, but it
  // answers with a message; no colour answer has been scripted, since no dialog should open.
  Colour->SetReadOnly(true);
  ASSERT_TRUE(RightClick(Colour, u"Non-standard colours"));
  EXPECT_EQ(LastTimedMessage(), "Data is read-only");
  EXPECT_EQ(Live->State(), dsBrowse);

  Colour->SetReadOnly(false);
  ScriptedDialogs().Expect(dkColour, u"").Colour = 0x0000A5FF;
  ASSERT_TRUE(RightClick(Colour, u"Non-standard colours"));
  EXPECT_EQ(Live->FieldByName(u"Colour")->AsInteger(), 0x0000A5FF);
  Live->Post();
  // The database returns the number in decimal: 0x0000A5FF is 42495.
  EXPECT_EQ(Value(u"SELECT Colour FROM Harvests WHERE ID = 1"), std::to_string(0x0000A5FF));
}

}  // namespace
}  // namespace kvr::test
