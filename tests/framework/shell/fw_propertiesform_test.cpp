// The catalog properties window: one typed editor per property, OK answering true only after an edit,
// the change script offered and shown, Cancel leaving the properties alone, and typed quotes warned of
// and doubled inside the script's literal.
#include "framework/controls/fwsqltools.h"
#include "framework/controls/uToolbars.h"
#include "framework/forms/fwlayouts.h"
#include "framework/model/fwdbproperties.h"
#include "framework/shell/fwmemoforms.h"
#include "framework/shell/fwpropertiesform.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/data/fw_u8.h"

namespace kvr {
namespace {

using test::U8;


// The code editor keeps its lines joined by line feeds.
std::string AsLines(std::string Text) {
  std::string Result;
  for (size_t I = 0; I < Text.size(); ++I) {
    // A line feed preceded by a carriage return has that return dropped, and a lone return becomes
    // a line feed, so "a\r\nb\rc" comes out as "a\nb\nc". The bounds check lets a return at the
    // very end of the text become a line feed too.
    if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') continue;
    Result += Text[I] == '\r' ? '\n' : Text[I];
  }
  return Result;
}

class PropertiesFormTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    // Only Title and SecurityLevel are given here. The tests still read CheckFirst as true and
    // ImageIndex as -1, so those values are the ones a property takes when the text leaves it out.
    Properties.EncodeProcedure(u"Approve", u"[Properties]\rTitle=Approve it\rSecurityLevel=3",
                               u"PROCEDURE \"Approve\" () BEGIN END");
  }
  // The window asks about the change-script button once, when it is made.
  void ExpectButtonQuestion(TModalResult Answer) {
    // The answer has to be queued before Execute, because the question comes up while the window
    // is being made.
    ScriptedDialogs().Expect(dkMessage, SfwOfferChangeScriptButton).Result = Answer;
  }
  TfwDBProperties Properties;
};

TEST_F(PropertiesFormTest, OKAnswersTrueOnlyAfterAnEdit) {
  struct {
    const char* Case;
    bool Edit;
    bool Cancel;
    bool Expected;
  } Cases[] = {{"untouched OK", false, false, false},
               {"edited, OK, no script", true, false, true},
               {"edited, Cancel", true, true, false}};
  // Queued once ahead of the loop although the window runs three times, so the later runs are not
  // expected to put the question again.
  ExpectButtonQuestion(mrNo);
  for (const auto& C : Cases) {
    // The handler is only stored here and runs when Execute below opens the window, still within
    // the same round, so capturing C by reference holds.
    ExpectModal<TfwDBPropertiesForm>([&](TfwDBPropertiesForm& F) {
      EXPECT_EQ(U8(F.Caption()), "Approve");
      EXPECT_EQ(F.tbViewChangeScript, nullptr);
      // Seven properties, one of them a memo, and the 60-pixel message line.
      EXPECT_EQ(F.Height(), 28 + 7 * 28 + 30 + 60);
      // The tags match the order in which the script lists the properties, counted from one: Type
      // 1, Title 2, CheckFirst 5, SecurityLevel 6. A property put in between would shift the tags
      // used in these tests.
      ASSERT_NE(dynamic_cast<TEdit*>(F.EditorByTag(2)), nullptr);
      EXPECT_EQ(U8(F.EditorByTag(2)->Name()), "Title");
      EXPECT_NE(dynamic_cast<TCheckBox*>(F.EditorByTag(5)), nullptr);
      EXPECT_NE(dynamic_cast<TSpinEdit*>(F.EditorByTag(6)), nullptr);
      if (C.Edit) {
        Type(F.EditorByTag(2), u" now");
        // The script question belongs to an edit confirmed with OK. Refusing it lets the same
        // click close the window, and Execute then answers true.
        if (!C.Cancel) ScriptedDialogs().Expect(dkMessage, SfwGenerateChangeScript).Result = mrNo;
      }
      Click(C.Cancel ? F.tbCancel : F.MainToolbar->tbClose);
    });
    // Read afresh in each round because an accepted edit stays: the second case leaves "Approve it
    // now", and the cancelled third case has to end with that same text.
    const std::u16string Before = Properties.PropertyByName(u"Title").AsString();
    EXPECT_EQ(TfwDBPropertiesForm::Execute(Properties, u"Change with care"), C.Expected) << C.Case;
    const std::u16string After = Properties.PropertyByName(u"Title").AsString();
    EXPECT_EQ(After == Before + u" now", C.Edit && !C.Cancel) << C.Case << ": " << U8(After);
  }
  // The edited texts keep each property's type.
  EXPECT_EQ(Properties.PropertyByName(u"SecurityLevel").DataType(), ftInteger);
  EXPECT_EQ(Properties.PropertyByName(u"SecurityLevel").AsInteger(), 3);
  EXPECT_EQ(Properties.PropertyByName(u"CheckFirst").DataType(), ftBoolean);
  EXPECT_TRUE(Properties.PropertyByName(u"CheckFirst").AsBoolean());
}

TEST_F(PropertiesFormTest, AcceptedChangeScriptShowsAndASecondOKAnswersFalse) {
  ExpectButtonQuestion(mrYes);
  ExpectModal<TfwDBPropertiesForm>([&](TfwDBPropertiesForm& F) {
    ASSERT_NE(F.tbViewChangeScript, nullptr);
    EXPECT_EQ(F.tbViewChangeScript, F.MainToolbar->ControlByCaption(u"View Change Script"));
    Type(F.EditorByTag(2), u"!");
    ScriptedDialogs().Expect(dkMessage, SfwGenerateChangeScript).Result = mrYes;
    Click(F.MainToolbar->tbClose);
    // The first click on close did not close the window. Accepting the script shows it in the memo
    // form and keeps the window open, which is why a second click follows.
    ASSERT_TRUE(F.Visible());
    ASSERT_NE(F.SyntaxMemoForm, nullptr);
    EXPECT_TRUE(F.SyntaxMemoForm->Visible());
    // The statement mixes single returns with return and line feed pairs while the editor holds
    // line feeds, so the statement goes through AsLines before the two are compared.
    EXPECT_EQ(U8(F.SyntaxMemoForm->SyntaxMemo->Text()), AsLines(U8(F.ALTERStatement())));
    // Showing the script leaves no pending change, so the second click needs no scripted answer
    // and Execute returns false.
    EXPECT_FALSE(F.ChangesMade);
    Click(F.MainToolbar->tbClose);
  });
  // False does not mean that nothing was altered here: the next line finds the typed exclamation
  // mark stored in Title. A caller has to read false as nothing left for it to do about the
  // script.
  EXPECT_FALSE(TfwDBPropertiesForm::Execute(Properties, u""));
  EXPECT_EQ(U8(Properties.PropertyByName(u"Title").AsString()), "Approve it!");
}

TEST_F(PropertiesFormTest, ATypedQuoteBeepsAndComesOutDoubled) {
  ExpectButtonQuestion(mrNo);
  ExpectModal<TfwDBPropertiesForm>([&](TfwDBPropertiesForm& F) {
    TControl* Title = F.EditorByTag(2);
    dynamic_cast<TEdit*>(Title)->SetText(u"");
    // Taken after the editor is emptied, so that the difference counts just the beeps of the
    // typing: six characters with one quote among them give one beep.
    const int32_t Beeps = Application().BeepCount();
    ScriptedDialogs().Expect(dkMessage, SfwNoQuotesInProperties);
    Type(Title, u"O'Hara");
    Screenshot(&F, "fw_properties_form");
    EXPECT_EQ(Application().BeepCount(), Beeps + 1);
    // The quote is still entered.
    EXPECT_EQ(U8(dynamic_cast<TEdit*>(Title)->Text()), "O'Hara");
    // A check box warns of nothing.
    EXPECT_EQ(F.EditorByTag(5)->ClassName(), u"TCheckBox");
    // The quote is doubled in the script's literal while the editor keeps it single. Lines inside
    // the literal end in return and line feed, the parts around it in a single return, and
    // properties without a value are still listed, as "Type=" shows.
    EXPECT_EQ(U8(F.ALTERStatement()),
              " ALTER PROCEDURE \"Approve\" () BEGIN END\r DESCRIPTION \r'[Properties] \r"
              "Type=\r\nTitle=O''Hara\r\nLinkTable=\r\nUserMessage=\r\nCheckFirst=true\r\nSecurityLevel=3\r\n"
              "ImageIndex=-1\r\n'");
    Click(F.tbCancel);
  });
  // Cancel answers false even though Title was typed into.
  EXPECT_FALSE(TfwDBPropertiesForm::Execute(Properties, u""));
}

}  // namespace
}  // namespace kvr
