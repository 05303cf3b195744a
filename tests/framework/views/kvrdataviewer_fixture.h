// What the data-viewer tests share: the views sample with tables whose records the links open (rows
// with chosen identities), a link-table object for new linked rows, Resources rows 5 to 7 of a
// recording component, and the business objects built over it with recording edit windows. GUI
// thread only.
#pragma once

#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/views/kvrdataviewer.h"
#include "tests/framework/model/fw_recordingwindow.h"
#include "tests/framework/views/fw_viewsfixture.h"

#include <string>
#include <vector>

namespace kvr::test {

namespace dataviewer {
// The Resources rows the suite adds: a dashboard name and the resource the identity links run.
inline constexpr int32_t ResSales = 5, ResRecorded = 7;
}  // namespace dataviewer

class DataviewerDBTest : public ViewsDBTest {
 protected:
  static void SetUpTestSuite() {
    ViewsDBTest::SetUpTestSuite();
    RegisterRecordingEditWindows();
    RegisterDataviewerClasses();
    RegisterSystemQueryClasses();
    for (const char16_t* Statement : {
             u"CREATE TABLE Farm2Fields (ID INTEGER NOT NULL, Name VARCHAR(40), PRIMARY KEY (ID))",
             u"INSERT INTO Farm2Fields (ID, Name) VALUES (7, 'Seven acres'), (9, 'Nine elms'), (15, 'Long meadow'), "
             u"(123, 'Top field')",
             u"CREATE TABLE FarmFields (ID INTEGER NOT NULL, Name VARCHAR(40), PRIMARY KEY (ID))",
             u"INSERT INTO FarmFields (ID, Name) VALUES (15, 'Wrong fifteen'), (215, 'Wrong field')",
             u"CREATE TABLE FarmNotes (ID INTEGER GENERATED ALWAYS AS IDENTITY, LinkTable VARCHAR(40), "
             u"LinkID INTEGER, Memo VARCHAR(60), PRIMARY KEY (ID))",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Farm2Fields', 'N', 0, 41), "
             u"('FarmFields', 'N', 0, 42), ('FarmNotes', 'N', 0, 43)",
             u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Recorder', 'Resources', 'ComponentID')",
             u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, SecurityLevel, AuthorID, "
             u"SQLStr) VALUES ('Sales', 'A dashboard', 1, 5, NULL, 0, 1, 'SELECT * FROM Sales'), "
             u"('Spare', 'Unused', 1, 5, NULL, 0, 1, NULL), "
             u"('Recorded Resource', 'Run by identity', 1, 5, NULL, 0, 1, 'SELECT * FROM Farm2Fields'), "
             u"('Raw Page', 'HTML kept as SQL', 1, 5, NULL, 0, 1, '<p>Kept <b>page</b></p>')",
         })
      Run(Statement);
    BusObjList().CreateBOsFromDB();
  }

  static TfwBusinessObject& BO(std::u16string_view aName) { return *BusObjByName(aName, true); }
  // A viewer on a shown form, its settings section aIniName.
  TfwDataviewer* NewViewer(std::u16string_view aIniName = u"Test Viewer") {
    if (Form == nullptr) {
      Form = Application().CreateForm<TForm>();
      Form->SetBounds(0, 0, 640, 420);
      Form->Show();
    }
    return Make<TfwDataviewer>(Form, aIniName, alClient, ditImagesDB);
  }

  TForm* Form = nullptr;
};

}  // namespace kvr::test
