// The text memo over Farmers.Notes: typing, leaving and posting, cancelling, the tags of its menu,
// record links opened through the business objects, the parse message, tag searching switched off,
// the shared font size, speech through a registered player, and the toolbar's text controls.
#include "framework/controls/fwmemo.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwtexttemplates.h"
#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uipeer.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <QMenu>

#include <filesystem>
#include <fstream>

namespace kvr::test {
namespace {

// Positions count from 1, and a newline counts as one character. In "[a [b]" the first bracket
// runs to the only closing one and gives "[a [b]" at 1, while the inner bracket opens a second
// tag, "[b]", at 4. An opening bracket with no closing one after it gives nothing.
TEST(MemoTags, EveryOpeningBracketStartsATagUpToTheNextClosingOne) {
  // The bracketed text is 130 characters long, but the tag expected below is its first 120: the
  // opening bracket and 119 x's, without the closing bracket. A tag's text therefore need not end
  // in "]".
  const std::u16string Long = u"[" + std::u16string(128, u'x') + u"]";
  struct TCase {
    std::u16string Text;
    std::vector<TfwTextTag> Tags;
  };
  const TCase Cases[] = {
      {u"[a [b]", {{u"[a [b]", 1}, {u"[b]", 4}}},
      {u"x [one] y [two]", {{u"[one]", 3}, {u"[two]", 11}}},
      {u"<html>[a]</html>", {}},
      // Only the lower-case marker turns tags off.
      {u"<HTML>[a]", {{u"[a]", 7}}},
      {u"no close [here", {}},
      {u"]x[y] [", {{u"[y]", 3}}},
      {u"[]", {{u"[]", 1}}},
      {Long, {{Long.substr(0, 120), 1}}},
      {u"line\n[two]", {{u"[two]", 6}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    // Comparing whole vectors also checks the number of tags and their order, which follows the
    // opening brackets.
    EXPECT_EQ(ScanTags(C.Text), C.Tags);
  }
}

// The installed services are a member of the fixture, so TearDown must put the previous ones back
// before the fixture is destroyed, or the global pointer would dangle.
class MemoLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { Previous = SetFrameworkServices(&Services); }
  void TearDown() override { SetFrameworkServices(Previous); }
  TRecordLinkServices Services;
  TfwFrameworkServices* Previous = nullptr;
};

TEST_F(MemoLinkTest, ALinkNamesABusinessObjectAndAnIdentityOrAQuotedText) {
  struct TCase {
    std::u16string Selection;
    TfwLinkParse Parse;
    std::string Table;
    int32_t ID;
    std::string Search;
  };
  // The return value decides, not the filled fields: "[Farmers -4]" leaves both a table and an ID
  // of -4 yet is no link. With an unknown table, as in "[Nobody 12]", the name is kept but the ID
  // stays 0. Without a second part, as in "[Farmers]", even the table name stays empty.
  const TCase Cases[] = {
      {u"[Farmers 123]", lpRecordLink, "Farmers", 123, ""},
      {u"[Farmers \"Anna Berg\"]", lpRecordLink, "Farmers", 0, "Anna Berg"},
      {u"[Farmers abc]", lpBadIdentity, "Farmers", 0, ""},
      {u"[Farmers 0]", lpNoLink, "Farmers", 0, ""},
      {u"[Farmers -4]", lpNoLink, "Farmers", -4, ""},
      // The table name compares case-sensitively with the business objects'.
      {u"[farmers 12]", lpNoLink, "farmers", 0, ""},
      {u"[Nobody 12]", lpNoLink, "Nobody", 0, ""},
      {u"[Farmers]", lpNoLink, "", 0, ""},
      {u"", lpNoLink, "", 0, ""},
      // Without brackets the text reads the same.
      {u"Crops 7", lpRecordLink, "Crops", 7, ""},
      {u"[Farmers \"\"]", lpNoLink, "Farmers", 0, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Selection));
    // A fresh Link for each case keeps the fields of one parse from passing for the result of the
    // next.
    TfwRecordLink Link;
    EXPECT_EQ(ParseRecordLink(C.Selection, Link), C.Parse);
    EXPECT_EQ(U8(Link.TableName), C.Table);
    EXPECT_EQ(Link.ID, C.ID);
    EXPECT_EQ(U8(Link.SearchText), C.Search);
  }
}

// A speech player that records what it was asked.
class TRecordingSpeechPlayer : public TForm, public IfwSpeechPlayer {
 public:
  explicit TRecordingSpeechPlayer(TComponent* aOwner) : TForm(aOwner) {}
  void SetTextToSpeak(const std::u16string& Text) override { Calls.push_back("text " + U8(Text)); }
  // Visibility is noted at the moment of the call, so the log shows whether the form was already
  // on screen when playing began.
  void PlaySpeech() override { Calls.push_back(Visible() ? "play shown" : "play hidden"); }
  std::vector<std::string> Calls;
};

std::vector<std::u16string> MenuCaptions(TPopupMenu& Menu) {
  std::vector<std::u16string> Result;
  for (int32_t I = 0; I < Menu.Items().Count(); ++I) Result.push_back(Menu.Items().Items(I)->Caption());
  return Result;
}

// Tests compare the menu's complete caption list with this one, so a new, renamed or moved
// standard item has to be changed here too. The "-" entries are separators.
const std::vector<std::u16string> CreationItems = {u"Pick Font Size", u"-", u"&Find", u"Find &Next", u"Replace",
                                                   u"-", u"Speak the text in this window"};

// Items is taken by value, so the shared list stays unchanged and calls can be nested to add the
// link item first and the tags after it.
std::vector<std::u16string> With(std::vector<std::u16string> Items, const std::vector<std::u16string>& More) {
  Items.insert(Items.end(), More.begin(), More.end());
  return Items;
}

class MemoTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    OpenLive(u"SELECT * FROM Farmers WHERE ID = 1");
    Memo = MakeMemo();
    // A second control that can take the focus: Tab needs somewhere to go, and leaving the memo is
    // what writes its text to the field.
    Other = Make<TEdit>(Form);
    Other->SetParent(Form);
    Other->SetBounds(0, 330, 100, 24);
    Form->Show();
  }
  // Kept apart from SetUp so that a test can build further memos on the same field later, as the
  // font size test does after a size has been picked.
  TfwDBCLOBEditor* MakeMemo() {
    auto* Made = Make<TfwDBCLOBEditor>(Form);
    Made->SetParent(Form);
    Made->SetBounds(0, 0, 500, 300);
    Made->SetDataSource(Source);
    Made->SetDataField(u"Notes");
    return Made;
  }
  // Right-clicks the memo and answers the menu's captions as it popped, picking Caption when given.
  std::vector<std::u16string> Popup(const std::u16string& Caption = {}) {
    // The captions are copied while the menu is up, because its items change from one pop-up to
    // the next.
    std::vector<std::u16string> Shown;
    EXPECT_TRUE(RightClick(Memo, Caption, [&](TPopupMenu& Menu) { Shown = MenuCaptions(Menu); }));
    return Shown;
  }
  TfwDBCLOBEditor* Memo = nullptr;
  TEdit* Other = nullptr;
};

TEST_F(MemoTest, TypedTextIsWrittenOnLeavingAndPostedWhileCancelRestores) {
  EXPECT_EQ(U8(Memo->Text()), "Grows with [Crops 1] at the mill");
  Memo->SetFocus();
  // The whole text is selected first, so that typing replaces it instead of adding to it.
  Memo->SetSelection(0, static_cast<int32_t>(Memo->Text().size()));
  Type(Memo, u"Sandy soil, & $5 ~{ok}");
  EXPECT_EQ(Query->State(), dsEdit);
  Key(VK_TAB);
  // The field is checked before Post and the table after it, which tells a failure to write on
  // leaving from a failure to post.
  EXPECT_EQ(U8(Query->FieldByName(u"Notes")->AsString()), "Sandy soil, & $5 ~{ok}");
  Query->Post();
  EXPECT_EQ(Value(u"SELECT Notes FROM Farmers WHERE ID = 1"), "Sandy soil, & $5 ~{ok}");

  Memo->SetFocus();
  Type(Memo, u" more");
  Key(VK_TAB);
  // Tab has already put the longer text into the field, so Cancel has to bring back the row's
  // value and the memo has to show it again.
  Query->Cancel();
  EXPECT_EQ(U8(Memo->Text()), "Sandy soil, & $5 ~{ok}");
  EXPECT_EQ(Value(u"SELECT Notes FROM Farmers WHERE ID = 1"), "Sandy soil, & $5 ~{ok}");
}

TEST_F(MemoTest, TheMenuListsTheTagsOfTheTextAndAPickedTagIsSelected) {
  Memo->SetText(u"[a [b]");
  EXPECT_EQ(Popup(u"[b]"), With(CreationItems, {u"-", u"TAGS PRESENT IN THIS DATA", u"-", u"[a [b]", u"[b]"}));
  // The tag "[b]" is at position 4 counted from 1, while SelStart counts from 0, hence 3.
  EXPECT_EQ(Memo->SelStart(), 3);
  EXPECT_EQ(U8(Memo->SelText()), "[b]");
  TMenuItem* Heading = Memo->Menu()->ItemByCaption(u"TAGS PRESENT IN THIS DATA");
  ASSERT_NE(Heading, nullptr);
  EXPECT_FALSE(Heading->Enabled());
  EXPECT_EQ(Heading->ImageIndex(), 364);

  // The menu follows the text at each pop-up.
  Memo->SetText(u"<html>[a]</html>");
  EXPECT_EQ(Popup(), CreationItems);
  const std::u16string Long = u"see [" + std::u16string(130, u'y') + u"]";
  Memo->SetText(Long);
  // The full tag has 132 characters, but its caption holds 120, and picking it selects just those
  // 120, starting at the bracket after "see ".
  EXPECT_EQ(Popup(Long.substr(4, 120)).back(), Long.substr(4, 120));
  EXPECT_EQ(Memo->SelStart(), 4);
  EXPECT_EQ(Memo->SelLength(), 120);
}

TEST_F(MemoTest, ASelectedRecordLinkOpensItsRecordOrRunsItsSearch) {
  const std::vector<std::u16string> Tags = {u"-", u"TAGS PRESENT IN THIS DATA", u"-", u"[Farmers 123]"};
  Memo->SetText(u"See [Farmers 123] now");
  // "See " takes four characters and "[Farmers 123]" thirteen, so exactly the link is selected.
  // The link item depends on the selection, the tag items on the whole text.
  Memo->SetSelection(4, 13);
  EXPECT_EQ(Popup(u"Open Selected: \"Farmers\" record"),
            With(With(CreationItems, {u"-", u"Open Selected: \"Farmers\" record"}), Tags));
  EXPECT_EQ(Services.Opened, (std::vector<std::string>{"Farmers 123"}));
  ASSERT_NE(Memo->miOpenLink, nullptr);
  EXPECT_EQ(Memo->miOpenLink->ImageIndex(), 30);

  Memo->SetText(u"See [Farmers \"Anna Berg\"]");
  Memo->SetSelection(4, 21);
  Popup(u"Open Selected: \"Farmers\" record");
  EXPECT_EQ(Services.Opened, (std::vector<std::string>{"Farmers 123", "Farmers search Anna Berg"}));

  // Letters in place of the identity: the parse message, and no link item.
  Memo->SetText(u"See [Farmers abc]");
  Memo->SetSelection(4, 13);
  // The answer must be queued before the pop-up, since the selection is parsed while the menu is
  // being prepared.
  ScriptedDialogs().Expect(dkMessage,
                           u"Error trying to parse this record's data: \r[Farmers abc]\rSearch Text must either contain "
                           u"text surrounded by double-quotes, or a valid \"ID\" number value.");
  EXPECT_EQ(Popup(), With(CreationItems, {u"-", u"TAGS PRESENT IN THIS DATA", u"-", u"[Farmers abc]"}));
  ScriptedDialogs().VerifyAllUsed();
  // The pointer goes back to null when a pop-up offers no link, so it must be tested before each
  // use.
  EXPECT_EQ(Memo->miOpenLink, nullptr);
  EXPECT_EQ(Services.Opened.size(), 2u);
}

TEST_F(MemoTest, WithTagSearchingOffTheMenuKeepsItsCreationItems) {
  Memo->SetTagSearching(false);
  Memo->SetText(u"See [Farmers 123]");
  // A valid link is selected, yet no link item appears: the switch turns off the link item along
  // with the tag list.
  Memo->SetSelection(4, 13);
  EXPECT_EQ(Popup(), CreationItems);
  EXPECT_TRUE(Memo->TagsList().empty());
  // Turning the switch back on needs no new text; the next pop-up scans what the memo already
  // holds.
  Memo->SetTagSearching(true);
  EXPECT_EQ(Popup().back(), u"[Farmers 123]");
}

TEST_F(MemoTest, ReadOnlyGreysTheMemoAndRefusesTyping) {
  Memo->SetReadOnly(true);
  EXPECT_EQ(Memo->Style().Color(), 0x00DDDDDD);
  Memo->SetFocus();
  Type(Memo, u"zz");
  EXPECT_EQ(U8(Memo->Text()), "Grows with [Crops 1] at the mill");
  // Refused typing must not put the row into edit state either, or an unchanged record would be
  // waiting to be posted.
  EXPECT_EQ(Query->State(), dsBrowse);
  Memo->SetReadOnly(false);
  EXPECT_EQ(Memo->Style().Color(), 0x00FFFFFF);
}

TEST_F(MemoTest, APickedFontSizeIsKeptForTheUserAndStartsTheNextMemo) {
  EXPECT_EQ(Memo->Style().Font().Size(), SystemSettings().GUIFontSize);
  // The handler is set before the menu pick because the dialog is modal and runs inside that
  // click.
  ExpectModal<TfwSpinEditForm>([&](TfwSpinEditForm& F) {
    EXPECT_EQ(F.Caption(), u"Pick Font Size");
    F.SetIntegerValue(14);
    F.Close();
  });
  Popup(u"Pick Font Size");
  EXPECT_EQ(Memo->Style().Font().Size(), 14);
  EXPECT_EQ(ReadMemoFontSize(0), 14);
  EXPECT_EQ(MakeMemo()->Style().Font().Size(), 14);
  // Another user keeps the default.
  DBObject()->SetAuthorID(2);
  EXPECT_EQ(MakeMemo()->Style().Font().Size(), SystemSettings().GUIFontSize);
}

TEST_F(MemoTest, SpeakingHandsTheSelectionOrTheWholeTextToTheRegisteredPlayer) {
  const TClassesRegistered Registered;
  // The player is found by its registered class name, so the memo needs no knowledge of the
  // concrete form.
  RegisterClass(fwSpeechPlayerClass, [](TComponent* Owner) { return std::make_unique<TRecordingSpeechPlayer>(Owner); });
  Memo->SetText(u"One. Two.");
  Memo->SetSelection(5, 4);
  Popup(u"Speak the text in this window");
  auto* Player = dynamic_cast<TRecordingSpeechPlayer*>(SpeechPlayer());
  ASSERT_NE(Player, nullptr);
  // An empty selection means the whole text is spoken; the earlier selection, 4 characters from 5,
  // was "Two.".
  Memo->SetSelection(0, 0);
  Popup(u"Speak the text in this window");
  // One player serves every memo.
  EXPECT_EQ(dynamic_cast<TRecordingSpeechPlayer*>(SpeechPlayer()), Player);
  EXPECT_EQ(Player->Calls, (std::vector<std::string>{"text Two.", "play shown", "text One. Two.", "play shown"}));
}

TEST_F(MemoTest, TheMenuWithItsTagsIsPictured) {
  Memo->SetText(u"Visit [Farmers 2] and [Crops 3], see [Farmers \"Cara Diaz\"].");
  Memo->SetSelection(6, 11);
  // Both pictures are taken inside the callback, while the menu is still open. A failed ASSERT
  // there leaves only the lambda, not the test.
  EXPECT_TRUE(RightClick(Memo, u"", [&](TPopupMenu& Menu) {
    const std::string Path = Screenshot(Memo, "memo_tag_menu_memo");
    QMenu* Shown = ShownMenuOf(Menu);
    ASSERT_NE(Shown, nullptr);
    const std::string MenuPath = std::filesystem::path(Path).replace_filename("memo_tag_menu.png").string();
    EXPECT_TRUE(Shown->grab().save(QString::fromStdString(MenuPath), "PNG"));
    EXPECT_GT(std::filesystem::file_size(MenuPath), 0u);
  }));
}

// ---- The toolbar's text controls ----

class TextToolbarTest : public MemoTest {
 protected:
  std::vector<std::u16string> Buttons(TfwToolbar* Bar) {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < Bar->ToolbarControlCount(); ++I) Result.push_back(Bar->ToolbarControls(I)->Caption());
    return Result;
  }
};

TEST_F(TextToolbarTest, APlainMemoGetsFindAndReplaceThisMemoItsTagMenu) {
  auto* Plain = Make<TMemoEdit>(Form);
  Plain->SetParent(Form);
  auto* PlainBar = Make<TfwToolbar>(Form, Form);
  PlainBar->AddTextControls(Plain);
  EXPECT_EQ(Buttons(PlainBar), (std::vector<std::u16string>{u"Font", u"&Open", u"&Save", u"Find/Replace"}));
  auto* Search = dynamic_cast<TToolButton*>(PlainBar->ControlByCaption(u"Find/Replace"));
  ASSERT_NE(Search, nullptr);
  EXPECT_EQ(MenuCaptions(*Search->DropDownMenu()), (std::vector<std::u16string>{u"&Find", u"Find &Next", u"Replace"}));
  // The memo had no menu: it gets the three search items too.
  ASSERT_NE(PopupMenuOf(Plain), nullptr);
  EXPECT_EQ(MenuCaptions(*PopupMenuOf(Plain)), (std::vector<std::u16string>{u"&Find", u"Find &Next", u"Replace"}));

  // Switched off beforehand to show that adding the memo to a toolbar turns tag searching on
  // again.
  Memo->SetTagSearching(false);
  auto* MemoBar = Make<TfwToolbar>(Form, Form);
  MemoBar->AddTextControls(Memo);
  EXPECT_TRUE(Memo->TagSearching());
  EXPECT_EQ(Buttons(MemoBar), (std::vector<std::u16string>{u"Font", u"&Open", u"&Save", u"Find/Replace/Tags"}));
  auto* Tags = dynamic_cast<TToolButton*>(MemoBar->ControlByCaption(u"Find/Replace/Tags"));
  ASSERT_NE(Tags, nullptr);
  // The button drops the memo's own menu object, not a copy, so a change to that menu shows in
  // both places.
  EXPECT_EQ(Tags->DropDownMenu(), Memo->Menu());
  EXPECT_EQ(Tags->ImageIndex(), 28);
}

TEST_F(TextToolbarTest, OpenReadsTheWholeFileAsUtf8OrWindows1252) {
  auto* Bar = Make<TfwToolbar>(Form, Form);
  Bar->AddTextControls(Memo);
  struct TCase {
    std::string Bytes;
    std::u16string Text;
  };
  // In the second case the byte E9 is followed by a space, which UTF-8 does not allow, so the
  // whole file is read as Windows-1252: E9 gives é, 80 the euro sign and 96 an en dash.
  const TCase Cases[] = {
      {"tab\there $5 & {x} ~y\ncaf\xC3\xA9 \xE2\x82\xAC", u"tab\there $5 & {x} ~y\ncaf\u00E9 \u20AC"},
      // Not UTF-8: read as Windows-1252.
      {"caf\xE9 \x80 \x96", u"caf\u00E9 \u20AC \u2013"},
  };
  int32_t N = 0;
  for (const TCase& C : Cases) {
    const std::string Path = Folder.Path() + "/note" + std::to_string(++N) + ".txt";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is opened below. Binary mode keeps the bytes as listed.
    std::ofstream(Path, std::ios::binary) << C.Bytes;
    ScriptedDialogs().Expect(dkOpenFile, u"").Value = Utf8ToUtf16(Path);
    Click(Bar->ControlByCaption(u"&Open"));
    EXPECT_EQ(Memo->Text(), C.Text);
  }
  // The memo's field takes what was opened.
  EXPECT_EQ(Query->State(), dsEdit);
  // Opening a file changes the memo's text and starts the edit; the field is checked after focus
  // has entered and left the memo, and holds the last file's text.
  Memo->SetFocus();
  Key(VK_TAB);
  EXPECT_EQ(Query->FieldByName(u"Notes")->AsString(), u"caf\u00E9 \u20AC \u2013");
}

}  // namespace
}  // namespace kvr::test
