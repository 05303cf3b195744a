// The data-aware code editor over an in-memory data set: it shows the record's text as the data set
// moves, typing edits and leaving writes it, Enter makes a line, Escape restores the field, and a
// read-only link keeps the editor read-only.
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/ui/code/uidbcodeedit.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uistdctrls.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

// Builds a form with a two-record in-memory data set, a data source, the code editor bound to the
// Body field, and a plain edit that gives the focus somewhere to go. The tests act on one side and
// read the other: record moves and field writes must reach the editor, while typed text waits in
// the editor until the focus leaves it. SetUp ends in browse state on the first record, so a test
// starts from the three-line text.
class DBCodeEditTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 500, 400);
    Data = Make<TClientDataSet>(Form);
    Data->FieldDefs().Add(u"Name", ftString, 20);
    Data->FieldDefs().Add(u"Body", ftMemo);
    Data->CreateDataSet();
    for (const char16_t* Body : {u"begin\n  Run;\nend;", u"x := 1;"}) {
      Data->Append();
      Data->FieldByName(u"Body")->SetAsString(Body);
      Data->Post();
    }
    // Appending left the cursor on the second record.
    Data->First();
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Data);
    Code = Make<TDBCodeEdit>(Form);
    Code->SetParent(Form);
    Code->SetBounds(10, 10, 400, 200);
    Code->SetDataField(u"Body");
    Code->SetDataSource(Source);
    Other = Make<TEdit>(Form);
    Other->SetParent(Form);
    Other->SetBounds(10, 250, 200, 24);
    Form->Show();
  }

  TForm* Form = nullptr;
  TClientDataSet* Data = nullptr;
  TDataSource* Source = nullptr;
  TDBCodeEdit* Code = nullptr;
  TEdit* Other = nullptr;
};

TEST_F(DBCodeEditTest, ShowsTheRecordsTextAsTheDataSetMoves) {
  EXPECT_EQ(Code->Text(), u"begin\n  Run;\nend;");
  EXPECT_FALSE(Code->Modified());
  Data->Next();
  EXPECT_EQ(Code->Text(), u"x := 1;");
  Data->Edit();
  Data->FieldByName(u"Body")->SetAsString(u"y := 2;");
  // The editor follows a field write before Post, and Cancel below brings back the stored text.
  EXPECT_EQ(Code->Text(), u"y := 2;");
  Data->Cancel();
  EXPECT_EQ(Code->Text(), u"x := 1;");
}

TEST_F(DBCodeEditTest, TypingEditsEnterMakesALineAndLeavingWritesTheText) {
  Code->SetFocus();
  Code->SetCaretXY(1, 1);
  Type(Code, u"// top");
  Key(VK_RETURN, {}, Code);
  EXPECT_EQ(Data->State(), dsEdit);
  // Enter made a line and wrote nothing yet.
  EXPECT_EQ(Data->FieldByName(u"Body")->AsString(), u"begin\n  Run;\nend;");
  Other->SetFocus();
  EXPECT_EQ(Data->FieldByName(u"Body")->AsString(), u"// top\nbegin\n  Run;\nend;");
  Data->Post();
  // Moving away and back makes the editor reload the record, so the next check reads stored text
  // and not what was left from typing.
  Data->Next();
  Data->Prior();
  EXPECT_EQ(Code->Text(), u"// top\nbegin\n  Run;\nend;");
}

TEST_F(DBCodeEditTest, EscapeRestoresTheFieldsText) {
  Code->SetFocus();
  Type(Code, u"junk");
  EXPECT_NE(Code->Text(), u"begin\n  Run;\nend;");
  Key(VK_ESCAPE, {}, Code);
  EXPECT_EQ(Code->Text(), u"begin\n  Run;\nend;");
  // Leaving the editor would write any text Escape had failed to drop, and CheckBrowseMode ends a
  // pending edit before the field is read.
  Other->SetFocus();
  Data->CheckBrowseMode();
  EXPECT_EQ(Data->FieldByName(u"Body")->AsString(), u"begin\n  Run;\nend;");
}

TEST_F(DBCodeEditTest, AReadOnlyLinkKeepsTheEditorReadOnly) {
  Code->SetReadOnly(true);
  // The qualified call reads the base editor's own flag, past anything the data-aware class puts
  // over it.
  EXPECT_TRUE(Code->TCodeEdit::ReadOnly());
  Code->SetFocus();
  Type(Code, u"junk");
  EXPECT_EQ(Code->Text(), u"begin\n  Run;\nend;");
  EXPECT_EQ(Data->State(), dsBrowse);
  Code->SetReadOnly(false);
  EXPECT_FALSE(Code->TCodeEdit::ReadOnly());
}

}  // namespace
}  // namespace kvr
