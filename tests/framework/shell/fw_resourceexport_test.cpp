// A resource's recreation script reaches the main window's SQL editor: every record of a multi-record
// dashboard under one header, after the user agreed.
#include "fw_apptools_standins.h"
#include "fw_shelldb_fixture.h"

#include "framework/data/uDB.h"
#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwresources.h"
#include "platform/rtl/rtlutf.h"
#include "tests/framework/data/fw_u8.h"

#include <string>

namespace kvr::test {
namespace {

TEST_F(AppFormTest, ResourceExportHandsEveryRecordOfTheDashboardToTheSQLEditor) {
  // Three records share the exact name and make up the dashboard. The fourth, "Yard Boards",
  // merely begins with it, so an export that matched by prefix would pick it up and be caught
  // below.
  Run(u"INSERT INTO Resources (ID, Name, ComponentID, SecurityLevel, SQLStr) VALUES (9101, 'Yard Board', 0, 0, "
      u"'SELECT 1'), (9102, 'Yard Board', 0, 0, 'SELECT 2'), (9103, 'Yard Board', 0, 0, 'SELECT 3'), "
      u"(9104, 'Yard Boards', 0, 0, 'SELECT 4')");
  ScriptedDialogs()
      .Expect(dkMessage,
              u"Export \"Yard Board\" resource to a SQL file which can be used in another database system."
              u"\rIf this record is part of a multi-record dashboard, all the records will be exported."
              u"\rResult will be shown in the DB Utility, where it can be edited and saved.\r\rAre You sure?")
      .Result = mrYes;
  DBObject()->ReverseEngineerResourceToSQL(u"Yard Board");
  // The rows are removed before anything is checked, since a failing ASSERT leaves the test at
  // once and would otherwise leave them in the table.
  Run(u"DELETE FROM Resources WHERE ID BETWEEN 9101 AND 9104");
  FreeResourcesQ();
  auto* Utility = dynamic_cast<TStandInDBUtility*>(Form->DBManagementUtility);
  ASSERT_NE(Utility, nullptr);
  const std::u16string& S = Utility->Editor;
  EXPECT_TRUE(S.starts_with(u"-- QUORRA AUTOMATED RESOURCE TEMPLATE SCRIPT    --\r")) << U8(S);
  size_t Inserts = 0;
  // Each search starts one character past the last hit, so the loop moves on and ends at npos.
  for (size_t At = S.find(u"INSERT INTO Resources"); At != std::u16string::npos;
       At = S.find(u"INSERT INTO Resources", At + 1))
    ++Inserts;
  EXPECT_EQ(Inserts, 3u);
  for (const char16_t* Each : {u"(9101, 'Yard Board'", u"(9102, 'Yard Board'", u"(9103, 'Yard Board'"})
    EXPECT_NE(S.find(Each), std::u16string::npos) << U8(Each);
  // The fourth record is looked for by its SQL text, which occurs in no other record.
  EXPECT_EQ(S.find(u"SELECT 4"), std::u16string::npos);
  // The export also has to bring the DB Utility to the front, not just fill its editor.
  EXPECT_EQ(ActiveCaption(), u"DB Utility");
}

}  // namespace
}  // namespace kvr::test
