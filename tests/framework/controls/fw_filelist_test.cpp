// The file list over a record's text field: dropped files stored as comma text, removal that keeps
// the files, opening through the desktop's opener (asked first above four files, never a program).
#include "framework/controls/fwfilelist.h"

#include "framework/controls/uToolbars.h"
#include "platform/data/dbfields.h"
#include "platform/os/ossystem.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Swaps the command runner for one that only notes each command line in Opened, so the tests can
// see what would be launched while nothing starts. SetUp opens one farmer's row for editing and
// binds the list to its Notes field. The tests then drive the list by drops, clicks and direct
// writes to the field, and compare the field, the table, the files on disk and Opened. An expected
// dialog is queued with its answer before the click that raises it.
class FileListTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    // Keeps the program and its first argument, giving "xdg-open /path", and drops further
    // arguments. Returning 0 reports success to the caller.
    PreviousRunner = SetOSCommandRunner([this](const std::vector<std::string>& Argv, std::u16string&) {
      Opened.push_back(Argv.size() > 1 ? Argv[0] + " " + Argv[1] : Argv[0]);
      return 0;
    });
    OpenLive(u"SELECT ID, Name, Notes FROM Farmers WHERE ID = 2");
    List = Make<TfwDBFileList>(Form);
    List->SetBounds(0, 0, 400, 240);
    List->SetDataSource(Source);
    List->SetDataField(u"Notes");
    Form->Show();
  }
  void TearDown() override {
    // The recorder captures this test object, so it has to be taken out before the object is gone.
    SetOSCommandRunner(std::move(PreviousRunner));
    FarmersControlsTest::TearDown();
  }
  std::string WriteFile(const std::string& Name, mode_t Mode = 0644) {
    const std::string Path = Folder.Path() + "/" + Name;
    // The stream is a temporary closed at the end of this statement, so the text is written before
    // the mode is set.
    std::ofstream(Path) << "text";
    chmod(Path.c_str(), Mode);
    return Path;
  }
  void CheckAll() {
    // A click toggles the box, so rows already checked are skipped; clicking them would clear
    // them.
    for (int32_t Row = 0; Row < List->CheckList->Items().Count(); ++Row)
      if (!List->CheckList->Checked(Row)) ClickAt(List->CheckList, CheckBoxPoint(List->CheckList, Row));
  }
  bool Enabled(const char16_t* Caption) { return List->Toolbar->ControlByCaption(Caption)->Enabled(); }
  TOSCommandRunner PreviousRunner;
  std::vector<std::string> Opened;
  TfwDBFileList* List = nullptr;
};

TEST_F(FileListTest, DroppedFilesAreStoredAsCommaTextAndRemovingKeepsThemOnDisk) {
  const std::string Plain = WriteFile("deed.pdf");
  const std::string Blank = WriteFile("field map.png");
  DropFiles(List->CheckList, {Utf8ToUtf16(Plain), Utf8ToUtf16(Blank)}, {20, 20});
  // Only the path with a blank gets quotes, so this relies on the folder's own path having none.
  const std::string Stored = Plain + ",\"" + Blank + "\"";
  // Read before Post: the drop itself has already changed the field.
  EXPECT_EQ(U8(Query->FieldByName(u"Notes")->AsString()), Stored);
  Query->Post();
  EXPECT_EQ(Value(u"SELECT Notes FROM Farmers WHERE ID = 2"), Stored);
  ASSERT_EQ(List->Files().Count(), 2);
  EXPECT_EQ(U8(List->Files().Strings(1)), Blank);
  // Dropped files arrive unchecked, and these buttons need a checked row.
  EXPECT_FALSE(Enabled(u"Remove"));
  EXPECT_FALSE(Enabled(u"Open"));

  // The stored text shows again as the two names.
  Query->Close();
  Query->Open();
  ASSERT_EQ(List->Files().Count(), 2);
  ClickAt(List->CheckList, CheckBoxPoint(List->CheckList, 0));
  EXPECT_TRUE(List->CheckList->Checked(0));
  EXPECT_TRUE(Enabled(u"Remove"));
  EXPECT_TRUE(Enabled(u"Open Folder"));

  // Answering No must leave both entries; the same click answered Yes then removes only the
  // checked row 0.
  ScriptedDialogs().Expect(dkMessage, SfwRemoveFiles).Result = mrNo;
  Click(List->Toolbar->ControlByCaption(u"Remove"));
  EXPECT_EQ(List->Files().Count(), 2);
  ScriptedDialogs().Expect(dkMessage, SfwRemoveFiles).Result = mrYes;
  Click(List->Toolbar->ControlByCaption(u"Remove"));
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(LastTimedMessage(), U8(SfwFilesStayOnDisk));
  Query->Post();
  // The one entry left keeps its quotes and has no comma.
  EXPECT_EQ(Value(u"SELECT Notes FROM Farmers WHERE ID = 2"), "\"" + Blank + "\"");
  EXPECT_TRUE(std::filesystem::exists(Plain));
  EXPECT_TRUE(std::filesystem::exists(Blank));
  EXPECT_TRUE(Opened.empty());
}

TEST_F(FileListTest, OpeningAsksAboveFourFilesAndNeverStartsAProgram) {
  std::vector<std::string> Files;
  std::vector<std::u16string> Dropped;
  for (const char* Name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
    Files.push_back(WriteFile(Name));
    Dropped.push_back(Utf8ToUtf16(Files.back()));
  }
  DropFiles(List->CheckList, Dropped, {20, 20});
  ASSERT_EQ(List->Files().Count(), 5);
  CheckAll();
  // Five is the smallest count that asks. After No the boxes stay checked, so the second click
  // asks about the same five.
  ScriptedDialogs().Expect(dkMessage, u"You have chosen to open 5 files, may take some time.").Result = mrNo;
  Click(List->Toolbar->ControlByCaption(u"Open"));
  EXPECT_TRUE(Opened.empty());
  ScriptedDialogs().Expect(dkMessage, u"You have chosen to open 5 files, may take some time.").Result = mrYes;
  Click(List->Toolbar->ControlByCaption(u"Open"));
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Opened.size(), 5u);

  // Four open at once, without a question.
  Opened.clear();
  // Unchecks e.txt, leaving exactly four.
  ClickAt(List->CheckList, CheckBoxPoint(List->CheckList, 4));
  ASSERT_FALSE(List->CheckList->Checked(4));
  Click(List->Toolbar->ControlByCaption(u"Open"));
  EXPECT_EQ(Opened, (std::vector<std::string>{"xdg-open " + Files[0], "xdg-open " + Files[1],
                                              "xdg-open " + Files[2], "xdg-open " + Files[3]}));

  // Names another user stored that would start a program are refused, the others still open.
  Opened.clear();
  // The two are refused on different grounds: run.sh has executable bits, while launch.DESKTOP has
  // plain mode 0644 and is known by its ending, whatever its case.
  const std::string Script = WriteFile("run.sh", 0755);
  const std::string Entry = WriteFile("launch.DESKTOP");
  Query->Edit();
  Query->FieldByName(u"Notes")->SetAsString(Utf8ToUtf16(Script + "," + Entry + "," + Files[0]));
  // The list follows the field at once, without a Post.
  ASSERT_EQ(List->Files().Count(), 3);
  CheckAll();
  // One message for each refused file, in list order.
  ScriptedDialogs().Expect(dkMessage, u"File \"" + Utf8ToUtf16(Script) + u"\" is a program and is not opened from a record");
  ScriptedDialogs().Expect(dkMessage, u"File \"" + Utf8ToUtf16(Entry) + u"\" is a program and is not opened from a record");
  Click(List->Toolbar->ControlByCaption(u"Open"));
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Opened, std::vector<std::string>{"xdg-open " + Files[0]});

  // A double click opens the file under it; the folder button opens its folder.
  Opened.clear();
  // Row 2 is a.txt, after the script and the entry.
  List->CheckList->SetItemIndex(2);
  List->ShowSingleFile(nullptr);
  Click(List->Toolbar->ControlByCaption(u"Open Folder"));
  // The folder is opened once, though three listed files lie in it.
  EXPECT_EQ(Opened, (std::vector<std::string>{"xdg-open " + Files[0], "xdg-open " + Folder.Path() + "/"}));
}

}  // namespace
}  // namespace kvr::test
