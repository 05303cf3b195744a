// What the kanban and dashboard tests share: the views sample with a Tasks table (StatusID, Complete,
// AuthorID), five Status rows of Tasks, a Notes table whose display script lacks the identity condition,
// their business objects, "Kanban Board" resources, and a form to place panels on. Statements run
// through the command runner are recorded, then run by the database object. GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/views/kvrkanban.h"
#include "platform/ui/uiextctrls.h"
#include "tests/framework/model/fw_recordingwindow.h"
#include "tests/framework/views/fw_viewsfixture.h"

namespace kvr::test {

namespace kanban {
// Statuses in FullName order: the board numbers 1 to 5.
inline const std::vector<std::u16string> StatusNames = {u"A Backlog", u"B Ready", u"C Doing", u"D Review",
                                                        u"E Done"};
inline constexpr int32_t OtherUser = 2;
}  // namespace kanban

class KanbanDBTest : public ViewsDBTest {
 protected:
  static void SetUpTestSuite() {
    ViewsDBTest::SetUpTestSuite();
    RegisterRecordingEditWindows();
    RegisterKanbanClasses();
    for (
        const char16_t* Statement : {
            u"CREATE TABLE Tasks (ID INTEGER NOT NULL, Title VARCHAR(40), StatusID INTEGER, Complete "
            u"BOOLEAN, "
            u"AuthorID INTEGER, PRIMARY KEY (ID))",
            u"CREATE TABLE Notes (ID INTEGER NOT NULL, Title VARCHAR(40), StatusID INTEGER, PRIMARY KEY "
            u"(ID))",
            u"CREATE TABLE Jobs (ID INTEGER NOT NULL, Title VARCHAR(40), StatusID INTEGER, Complete BOOLEAN, "
            u"FarmersID INTEGER, PRIMARY KEY (ID), CONSTRAINT \"FarmersID\" FOREIGN KEY (\"FarmersID\") "
            u"REFERENCES Farmers (\"ID\"))",
            u"INSERT INTO Status (Name, LinkTable, FullName) VALUES ('Waiting', 'Jobs', 'Waiting'), "
            u"('Working', 'Jobs', 'Working')",
            u"INSERT INTO Status (Name, LinkTable, FullName) VALUES ('Done', 'Tasks', 'E Done'), "
            u"('Doing', 'Tasks', 'C Doing'), ('Backlog', 'tasks', 'A Backlog'), ('Review', 'Tasks', 'D "
            u"Review'), "
            u"('Ready', 'Tasks', 'B Ready'), ('Open', 'Notes', 'Open')",
            u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript) VALUES "
            u"('Tasks', 'N', 0, 12, 'SELECT Title, ID FROM Tasks WHERE ID = %d ORDER BY ID'), "
            u"('Notes', 'N', 0, 13, 'SELECT Title, ID FROM Notes'), "
            u"('Jobs', 'N', 0, 14, 'SELECT Title, ID FROM Jobs WHERE ID = %d')",
            u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Kanban Board', 'Resources', "
            u"'ComponentID')",
            u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, "
            u"SecurityLevel, AuthorID, ObjectProperties) VALUES "
            u"('Task Board', 'Tasks by status', 1, (SELECT ID FROM Types WHERE Name = 'Kanban Board'), NULL, "
            u"'Tasks', 0, 1, '[KanbanPanel]\nHorizontalCount=2\n'), "
            u"('Ask Board', 'Tasks, boards across asked', 1, (SELECT ID FROM Types WHERE Name = 'Kanban "
            u"Board'), "
            u"NULL, 'Tasks', 0, 1, NULL), "
            u"('Note Board', 'Notes by status', 1, (SELECT ID FROM Types WHERE Name = 'Kanban Board'), NULL, "
            u"'Notes', 0, 1, '[KanbanPanel]\nHorizontalCount=1\n'), "
            u"('Job Board', 'Jobs of one farmer', 1, (SELECT ID FROM Types WHERE Name = 'Kanban Board'), "
            u"'Farmers', "
            u"'Jobs', 0, 1, '[KanbanPanel]\nHorizontalCount=2\nExcludeCompleteRecords=1\n')",
            u"INSERT INTO Jobs (ID, Title, StatusID, Complete, FarmersID) VALUES "
            u"(21, 'Mend roof', (SELECT ID FROM Status WHERE FullName = 'Waiting'), FALSE, 2), "
            u"(22, 'Dig well', (SELECT ID FROM Status WHERE FullName = 'Waiting'), FALSE, 3), "
            u"(23, 'Sell goats', (SELECT ID FROM Status WHERE FullName = 'Waiting'), TRUE, 2)",
        })
      Run(Statement);
    BusObjList().CreateBOsFromDB();
  }

  void SetUp() override {
    ViewsDBTest::SetUp();
    Run(u"DELETE FROM Tasks");
    Run(u"DELETE FROM EditHistory WHERE LinkTable = 'Tasks'");
    // Three cards in "C Doing" (two of the test user, one of another), one in "A Backlog".
    Run(u"INSERT INTO Tasks (ID, Title, StatusID, Complete, AuthorID) VALUES "
        u"(11, 'Paint fence', " +
        Utf8ToUtf16(std::to_string(StatusID(u"C Doing"))) +
        u", FALSE, 1), "
        u"(12, 'Fix gate', " +
        Utf8ToUtf16(std::to_string(StatusID(u"C Doing"))) +
        u", FALSE, 1), "
        u"(13, 'Order seed', " +
        Utf8ToUtf16(std::to_string(StatusID(u"C Doing"))) +
        u", TRUE, 2), "
        u"(14, 'Plan rows', " +
        Utf8ToUtf16(std::to_string(StatusID(u"A Backlog"))) + u", FALSE, 1)");
    Statements.clear();
    DBHooks().ExecData = [this](const std::u16string& aSQL) {
      Statements.push_back(U8(aSQL));
      return DBObject()->ExecData(aSQL);
    };
  }
  void TearDown() override {
    DBHooks().ExecData = nullptr;
    ViewsDBTest::TearDown();
  }

  static int32_t StatusID(std::u16string_view aFullName) {
    return std::stoi(Scalar(u"SELECT ID FROM Status WHERE FullName = '" + std::u16string(aFullName) + u"'"));
  }
  static int32_t ResourceID(std::u16string_view aName) {
    return std::stoi(Scalar(u"SELECT ID FROM Resources WHERE Name = '" + std::u16string(aName) + u"'"));
  }
  // A shown form of 800 by 600 holding nothing yet.
  TForm* Host() {
    if (Form == nullptr) {
      Form = Application().CreateForm<TForm>();
      Form->SetBounds(0, 0, 800, 600);
      Form->Show();
    }
    return Form;
  }
  // A kanban panel of resource aName filling the host form, its boards built for record aID.
  TfwKanbanPanel* NewPanel(std::u16string_view aName, int32_t aID = 0) {
    auto* Panel = Make<TfwKanbanPanel>(Host(), ResourceID(aName));
    Panel->SetAlign(alClient);
    Panel->SetID(aID);
    return Panel;
  }
  // The card texts of a board, in order.
  static std::vector<std::string> Cards(const TfwKanbanStatusBoard& aBoard) {
    std::vector<std::string> Texts;
    for (int32_t I = 0; I < aBoard.KanbanStatusList->Count(); ++I)
      Texts.push_back(U8(aBoard.KanbanStatusList->ItemText(I)) + ":" + std::to_string(aBoard.CardID(I)));
    return Texts;
  }

  TForm* Form = nullptr;
  std::vector<std::string> Statements;
};

}  // namespace kvr::test
