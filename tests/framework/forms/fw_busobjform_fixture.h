// The edit-window tests' setting: the Farmers sample with its comments, file notes, pictures and edit
// history, the HTML panel, converter and picture store in place, and a small edit window registered
// as the Farmers window: the business-object form with a name editor on its record page and a page per
// extension, as the layout windows give it. GUI thread only.
#pragma once

#include "framework/data/fwdbhistory.h"
#include "framework/data/fwlivequery.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/documents/kvrhtmlconverter.h"
#include "framework/documents/kvrimagedbprocessor.h"
#include "framework/forms/fwbusobjforms.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbolist.h"
#include "framework/views/kvrdataviewer.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdatasource.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uidbctrls.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::test {

class TTestFarmersForm : public TfwBusObjForm {
 public:
  explicit TTestFarmersForm(TComponent* AOwner) : TfwBusObjForm(AOwner, dynamic_cast<TfwBusinessObject*>(AOwner)) {}
  std::u16string ClassName() const override { return u"TTestFarmersForm"; }

  void CreateGUI() override {
    TfwBusObjForm::CreateGUI();
    ++GUIBuilds;
    Source = Make<TDataSource>(this);
    Source->SetDataSet(BusinessObject->Dataset());
    NameEdit = Make<TDBEdit>(this);
    NameEdit->SetParent(RecordPage());
    NameEdit->SetBounds(12, 12, 300, 24);
    NameEdit->SetDataSource(Source);
    NameEdit->SetDataField(u"Name");
    if (auto* Master = dynamic_cast<TfwMasterBO*>(BusinessObject))
      for (int32_t I = 0; I < Master->ExtensionBOList().Count(); ++I)
        PageControl()->AddTab(Master->GetExtensionBO(I)->GetTableName() + u" data", nullptr, 7, clNone, false);
  }
  void SetLayoutDataset(TfwLiveQuery* aDataset) override {
    if (Source != nullptr) Source->SetDataSet(aDataset);
  }

  int32_t GUIBuilds = 0;
  TDataSource* Source = nullptr;
  TDBEdit* NameEdit = nullptr;
};

// Farmers' comments and file notes with the columns the details statement reads, a comment of a Crops
// row under the same identity as a farmer, edit history of Anna, and a CHECK that refuses one name.
inline const std::vector<std::u16string_view>& BusObjFormScript() {
  static const std::vector<std::u16string_view> Script = {
      u"ALTER TABLE Comments ADD COLUMN StatusID INTEGER",
      u"ALTER TABLE FileNotes ADD COLUMN Memo CLOB",
      u"UPDATE Comments SET Name = CAST(Comment AS VARCHAR(60)), AuthorID = 1",
      u"INSERT INTO EditHistory (LinkTable, LinkID, AuthorID, ChangeType, DateCreated) VALUES "
      u"('Farmers', 1, 1, 'Edit', TIMESTAMP '2026-03-01 09:00:00'), "
      u"('Farmers', 1, 1, 'Insert', TIMESTAMP '2026-02-01 09:00:00'), "
      u"('Farmers', 2, 1, 'Edit', TIMESTAMP '2026-03-02 09:00:00'), "
      u"('Crops', 1, 1, 'Edit', TIMESTAMP '2026-03-03 09:00:00')",
      u"ALTER TABLE Farmers ADD CONSTRAINT \"NameAccepted\" CHECK (Name IS NULL OR Name <> 'Refused')",
  };
  return Script;
}

class BusObjFormTest : public FarmersFormsDBTest {
 protected:
  void SetUp() override {
    FarmersFormsDBTest::SetUp();
    ConnectFarmers(50);
    for (std::u16string_view Statement : FarmersLinksScript()) Run(Statement);
    for (std::u16string_view Statement : BusObjFormScript()) Run(Statement);
    RegisterClass(u"TFarmersFF", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
      return std::make_unique<TTestFarmersForm>(Owner);
    });
    RegisterDataviewerClasses();
    RegisterHTMLConverterClass();
    InstallImageServices();
    InstallHistoryServices();
    BusObjList().CreateBOsFromDB();
  }
  void TearDown() override {
    FarmersFormsDBTest::TearDown();
    UnregisterAllClasses();
  }
  static TfwMasterBO& Farmers() { return *dynamic_cast<TfwMasterBO*>(BusObjByName(u"Farmers", true)); }
  // The Farmers window showing record aID.
  static TTestFarmersForm& OpenFarmer(int32_t aID) {
    Farmers().SetID(aID);
    auto* Window = dynamic_cast<TTestFarmersForm*>(Farmers().HolderForm());
    if (Window == nullptr) throw Exception(u"no Farmers window");
    return *Window;
  }
  // Captions of the pages whose tabs show.
  static std::vector<std::string> VisiblePages(TfwBusObjForm& aForm) {
    std::vector<std::string> Result;
    for (int32_t I = 0; I < aForm.PageControl()->VisibleTabCount(); ++I)
      Result.push_back(U8(aForm.PageControl()->VisibleTab(I)->Caption()));
    return Result;
  }
};

}  // namespace kvr::test
