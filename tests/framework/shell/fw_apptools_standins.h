// Recording stand-ins for the tool windows the main window makes by registered class name: each records
// what the main window gave it, and a count of how many were made; and the fixture that makes a main
// window over them on the suite's shared database. GUI thread only.
#pragma once

#include "fw_shelldb_fixture.h"

#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwapptools.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"

#include <string>
#include <vector>

namespace kvr {
class TfwDataGrid;
}

namespace kvr::test {

struct TToolRecord {
  int Made = 0;
  int Freed = 0;
  std::u16string SessionName, DatabaseName;
  TKVRDatabase* Database = nullptr;
  std::vector<std::u16string> Searches;
};

// What the stand-ins recorded since the last Reset, one record per class.
struct TToolRecords {
  TToolRecord Utility, CSVImport, Modeller, UIDDashboard, ImagesGrid;
};
TToolRecords& ToolRecords();

// The utility: a page control of its own with the pages "Tables" and "SQL Editor"; its editor is a text.
class TStandInDBUtility : public TForm, public IfwDBManagementUtility {
 public:
  explicit TStandInDBUtility(TComponent* AOwner);
  ~TStandInDBUtility() override { ++ToolRecords().Utility.Freed; }
  std::u16string ClassName() const override { return u"TStandInDBUtility"; }
  TWinControl* Control() override { return this; }
  void SetSessionAndDatabase(std::u16string_view aSessionName, std::u16string_view aDatabaseName) override {
    ToolRecords().Utility.SessionName = aSessionName;
    ToolRecords().Utility.DatabaseName = aDatabaseName;
  }
  std::u16string SQLEditorText() const override { return Editor; }
  void SetSQLEditorText(std::u16string_view aText) override { Editor = aText; }
  void ShowUtilityPage(std::u16string_view aCaption) override;
  std::u16string Editor;
  TPageControl* Pages = nullptr;
};

class TStandInCSVImport : public TForm, public IfwCSVImportUtility {
 public:
  explicit TStandInCSVImport(TComponent* AOwner) : TForm(AOwner) { ++ToolRecords().CSVImport.Made; }
  ~TStandInCSVImport() override { ++ToolRecords().CSVImport.Freed; }
  std::u16string ClassName() const override { return u"TStandInCSVImport"; }
  TWinControl* Control() override { return this; }
};

class TStandInModeller : public TPanel, public IfwDBModeller {
 public:
  explicit TStandInModeller(TComponent* AOwner) : TPanel(AOwner) { ++ToolRecords().Modeller.Made; }
  std::u16string ClassName() const override { return u"TStandInModeller"; }
  TWinControl* Control() override { return this; }
  void SetDatabase(TKVRDatabase* aDatabase) override { ToolRecords().Modeller.Database = aDatabase; }
};

class TStandInUIDDashboard : public TPanel, public IfwUIDDashboard {
 public:
  explicit TStandInUIDDashboard(TComponent* AOwner) : TPanel(AOwner) { ++ToolRecords().UIDDashboard.Made; }
  std::u16string ClassName() const override { return u"TStandInUIDDashboard"; }
  TWinControl* Control() override { return this; }
};

// The images grid: a close button that runs what the main window gave it.
class TStandInImagesGrid : public TPanel, public IfwAllImagesViewGrid {
 public:
  explicit TStandInImagesGrid(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TStandInImagesGrid"; }
  TWinControl* Control() override { return this; }
  void Search(std::u16string_view aSearchText) override {
    ToolRecords().ImagesGrid.Searches.emplace_back(aSearchText);
  }
  void SetOnCloseClick(TNotifyEvent aEvent) override { CloseButton->OnClick = std::move(aEvent); }
  TButton* CloseButton = nullptr;
};

// Registers the five stand-ins under the framework's tool class names and empties the records.
void RegisterToolStandIns();

// A main window made as the program makes it, over fresh stand-ins, its home tab in front; the user's
// level is 60 unless a test sets another before MakeForm.
class AppFormTest : public SharedShellDBTest {
 protected:
  // Makes the first window.
  void SetUp() override;
  void TearDown() override;
  // Frees the window before (and its business objects), then makes a new one; aExtraTab (when given) is a
  // closeable tab after the home tab.
  void MakeForm(const char16_t* aExtraTab = nullptr);
  void SetLevel(int32_t aLevel);
  std::u16string ActiveCaption() const;
  // The pages of that caption (hidden ones too).
  int PagesCaptioned(std::u16string_view aCaption) const;
  bool HasButton(std::u16string_view aCaption) const;
  // The first grid on the page of that caption, nullptr for none.
  TfwDataGrid* GridOf(std::u16string_view aCaption) const;

  // Frees the window (nothing when there is none).
  void FreeForm();

  TfwApplicationForm* Form = nullptr;
  TfwPageControl* Pages = nullptr;

 private:
  int32_t FLevel = 60;
};

}  // namespace kvr::test
