/*
 * Builds a page that takes a survey CSV file from a database file store into raw rows, then turns
 * those rows into people, farmers, phones, farm fields and portraits. The steps run from the click
 * handlers in a fixed order: raw import, integrity test, farmers, then fields and images. Button
 * states and three flags hold that order. The steps are joined by the ID column of the raw rows,
 * which the farmer import fills and the field and image steps read. Most writes go through one
 * shared query, inside a transaction for each row.
 */
#include "apps/ztsys/uLMCSVImport.h"

#include "apps/ztsys/ztsysnewmember.h"
#include "apps/ztsys/ztsysrapidentry.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/dialogs/fwbusycursor.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwimagestore.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwmessagelog.h"
#include "engine/components/kvrstoredproc.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"

#include <cmath>
#include <filesystem>

namespace kvr {

namespace {

// The parent is both the constructor argument and the visual parent. The typed pointer comes back
// so that callers can set what is special to T without a cast.
template <class T>
T* LMPlace(TWinControl* aParent, const std::u16string& aName, int32_t aLeft, int32_t aTop, int32_t aWidth,
           int32_t aHeight) {
  auto* Control = Make<T>(aParent);
  Control->SetName(aName);
  Control->SetParent(aParent);
  Control->SetBounds(aLeft, aTop, aWidth, aHeight);
  return Control;
}

TButton* LMButton(TWinControl* aParent, const std::u16string& aName, const std::u16string& aCaption, int32_t aLeft,
                  int32_t aTop, int32_t aWidth, int32_t aHeight, bool aEnabled, TNotifyEvent aClick) {
  auto* Button = LMPlace<TButton>(aParent, aName, aLeft, aTop, aWidth, aHeight);
  Button->SetCaption(aCaption);
  Button->SetEnabled(aEnabled);
  Button->OnClick = std::move(aClick);
  return Button;
}

// The grid's columns the user may not change, those it hides, and the widths it sets.
constexpr std::u16string_view LMReadOnlyColumns[] = {u"ID", u"DateDone", u"Cooperative", u"Latitude", u"Longitude",
                                                     u"PortraitURL"};
// Hiding affects the view only. The fields stay in the dataset, where the import handlers still
// read them by name, so they must not be dropped from the grid's query.
constexpr std::u16string_view LMHiddenColumns[] = {u"GenderID", u"IDCardTypeID", u"CocoaAcreage", u"YieldEstimate",
                                                   u"PortraitURL"};
struct TLMColumnWidth {
  std::u16string_view Field;
  int32_t Width, MinWidth;
};
constexpr TLMColumnWidth LMColumnWidths[] = {
    {u"ID", 0, 70},          {u"SocietiesID", 70, 60}, {u"Gender", 60, 50},           {u"DateOfBirth", 90, 90},
    {u"PhoneNumber", 120, 100}, {u"DateDone", 90, 90},   {u"FieldAcreage", 90, 0}, {u"PortraitJPGName", 0, 140},
    {u"DataAdded", 90, 80},
};

// Binds aField's value to aParam through aSet, or NULL when the field is missing or empty.
template <class TSet>
void LMBindField(TfwQuery& aQ, std::u16string_view aParam, TField* aField, TSet aSet) {
  // The null pointer test has to come first, since callers pass the result of FindField, which is
  // null for a column the result lacks. A field that holds an empty string but is not NULL still
  // goes through aSet.
  if (aField == nullptr || aField->IsNull())
    aQ.ParamByName(aParam)->Clear();
  else
    aSet(*aQ.ParamByName(aParam), *aField);
}

void LMBindText(TfwQuery& aQ, std::u16string_view aParam, TField* aField) {
  LMBindField(aQ, aParam, aField, [](auto& P, TField& F) { P.SetAsString(F.AsString()); });
}

// A key of the survey file: empty or below 1 is none (NULL), as the tables' foreign keys take it.
void LMBindKey(TfwQuery& aQ, std::u16string_view aParam, TField* aField) {
  ZTSysBindKey(aQ, aParam, aField == nullptr || aField->IsNull() ? 0 : aField->AsInteger());
}

void LMBindDate(TfwQuery& aQ, std::u16string_view aParam, TField* aField) {
  LMBindField(aQ, aParam, aField, [](auto& P, TField& F) { P.SetAsDate(F.AsDateTime()); });
}

void LMBindFloat(TfwQuery& aQ, std::u16string_view aParam, TField* aField) {
  LMBindField(aQ, aParam, aField, [](auto& P, TField& F) { P.SetAsFloat(F.AsFloat()); });
}

// Acreages and yields are kept to two decimals, as surveyed.
void LMBindHundredths(TfwQuery& aQ, std::u16string_view aParam, TField* aField) {
  // Scaling, rounding and scaling back gives the two decimals: 1.237 becomes 123.7, then 124, then
  // 1.24. Halves round away from zero, as std::round does.
  LMBindField(aQ, aParam, aField, [](auto& P, TField& F) { P.SetAsFloat(std::round(F.AsFloat() * 100) / 100); });
}

// A missing column reads as an empty string, so callers can test the text alone and need not look
// up the field first.
std::u16string LMFieldText(TDataSet& aQ, std::u16string_view aField) {
  TField* F = aQ.FindField(aField);
  return F != nullptr ? F->AsString() : std::u16string();
}

// Missing and NULL both read as 0. Callers treat an ID below 2 as no person, so 0 falls on that
// side without a separate test.
int32_t LMFieldInteger(TDataSet& aQ, std::u16string_view aField) {
  TField* F = aQ.FindField(aField);
  return F != nullptr && !F->IsNull() ? F->AsInteger() : 0;
}

std::u16string LMErrorText(const std::exception& E) { return fwErrorText(E); }

// The count aSQL gives with its parameters set by aBind, on the shared query (left closed).
template <class TBind>
int32_t LMCount(std::u16string_view aSQL, TBind aBind) {
  // The query is shared with the inserts and updates of this unit, so the number is copied out and
  // the query closed before returning. A caller may then use the same query for its next
  // statement, as AddPhone does. aBind must not call LMCount or run another statement on it.
  TfwQuery* Q = CustomFormsSensitiveQ();
  int32_t Found = 0;
  Q->CloseUnprepare();
  try {
    Q->SetSQLText(std::u16string(aSQL));
    Q->Prepare();
    aBind(*Q);
    Q->Open();
    Found = Q->Fields(0)->AsInteger();
  } catch (...) {
    // The failing path has to release the query as well, or the next user of it would find it
    // still prepared with this SQL.
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  return Found;
}

bool LMPersonExists(int32_t aID) {
  return LMCount(u" SELECT COUNT(*) FROM People WHERE ID = :1 ",
                 [&](TfwQuery& Q) { Q.ParamByName(u"1")->SetAsInteger(aID); }) > 0;
}

// The grid's display frozen and the hourglass up for the length of a walk over its rows.
class TLMFrozenGrid {
 public:
  // Each call here is paired with one in the destructor, so the display comes back on an early
  // return, a break or an exception. Keep the object in a block of its own where a refresh of the
  // grid has to follow the walk.
  explicit TLMFrozenGrid(TfwDataGrid& aGrid) : FGrid(aGrid) {
    FGrid.View().BeginUpdate();
    if (TDataSet* D = FGrid.DataSet()) D->DisableControls();
  }
  ~TLMFrozenGrid() {
    // Undone in the reverse order of the constructor. The grid must still have the same dataset as
    // at the start, or the calls on it would not balance.
    if (TDataSet* D = FGrid.DataSet()) D->EnableControls();
    FGrid.View().EndUpdate();
  }
  // A copy would run the destructor a second time and release the display twice for one freeze.
  TLMFrozenGrid(const TLMFrozenGrid&) = delete;
  TLMFrozenGrid& operator=(const TLMFrozenGrid&) = delete;

 private:
  TfwDataGrid& FGrid;
  TBusyCursor FCursor;
};

}  // namespace

// Both image handlers join this name to the image folder, so it has to be one plain file name that
// cannot lead to another directory. Either kind of slash is refused, and so is ".." anywhere,
// which means that "a..b.jpg" is refused along with "..".
bool ZTSysLMPortraitNameSafe(std::u16string_view aName) {
  if (aName.empty() || aName == u".") return false;
  if (aName.find(u'/') != std::u16string_view::npos || aName.find(u'\\') != std::u16string_view::npos) return false;
  return aName.find(u"..") == std::u16string_view::npos;
}

// Only the panel itself is set up here. The child controls do not exist until CreateGUI has run,
// so no handler or list method may be called before that.
TLMCSVImportPanel::TLMCSVImportPanel(TComponent* aOwner) : TPanel(aOwner) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetName(u"LMCSVImportPanel");
  SetCaption(u"");
}

TLMCSVImportPanel::~TLMCSVImportPanel() = default;

void TLMCSVImportPanel::CreateGUI() {
  // Apart from the folder picker, the buttons start disabled and are enabled by the handlers as
  // the steps are completed. This is what leads the user through the order of the import.
  HeaderPanel = Make<TPanel>(this);
  HeaderPanel->SetName(u"HeaderPanel");
  HeaderPanel->SetParent(this);
  HeaderPanel->SetCaption(u"");
  HeaderPanel->SetAlign(alTop);
  HeaderPanel->SetHeight(100);

  ImportFileList = Make<TCheckListBox>(HeaderPanel);
  ImportFileList->SetName(u"ImportFileList");
  ImportFileList->SetParent(HeaderPanel);
  ImportFileList->SetAlign(alLeft);
  ImportFileList->SetWidth(250);
  ImportFileList->OnClick = [this](TObject* S) { FileListClick(S); };
  pmFileList = Make<TfwPopupMenu>(this);
  pmFileList->AddItem(u"Refresh List ...", [this](TObject*) { FillFileList(); }, u"", -1, true);
  SetPopupMenu(ImportFileList, pmFileList);
  Splitter1 = Make<TfwSplitter>(HeaderPanel, alLeft);
  // Left 260 puts the splitter beyond the list, which is 250 wide. In the same way Top 110 puts
  // the second one below the header, which is 100 high. Change these together with the sizes.
  Splitter1->SetLeft(260);
  Splitter2 = Make<TfwSplitter>(this, alTop);
  Splitter2->SetTop(110);

  ImportedDataGrid = Make<TfwDataGrid>(this);
  ImportedDataGrid->SetName(u"ImportedDataGrid");
  ImportedDataGrid->SetParent(this);
  ImportedDataGrid->SetAlign(alClient);
  ImportedDataGrid->Toolbar().SetVisible(false);
  ImportedDataGrid->Grid().SetShowGroupBox(false);
  ImportedDataGrid->View().SetCellAutoHeight(true);
  ImportedDataGrid->View().SetIncSearch(false);
  ImportedDataGrid->View().SetColumnAutoWidth(true);
  // WriteRowID edits and posts the ID through this query, so its result has to accept changes.
  ImportedDataGrid->Q()->SetRequestSensitive(true);
  ImportedDataGrid->SetTableName(u"Farmers");
  ImportedDataGrid->OptionsMenu().AddItem(u"Change name of SELECTED Zone to match DB",
                                          [this](TObject* S) { ChangeZoneNameClick(S); }, u"", 191, true);

  btnImportRawData = LMButton(HeaderPanel, u"btnImportRawData", u"Import Raw Data", 270, 10, 110, 30, false,
                              [this](TObject* S) { ImportRawDataClick(S); });
  btnTestIntegrity = LMButton(HeaderPanel, u"btnTestIntegrity", u"Test Integrity", 390, 10, 110, 30, false,
                              [this](TObject* S) { TestIntegrityClick(S); });
  btnRenameFile = LMButton(HeaderPanel, u"btnRenameFile", u"Rename File", 510, 10, 110, 30, false,
                           [this](TObject* S) { RenameFileClick(S); });
  btnRenameFile->SetHint(u"If import process is not successful click to rename file \"loaded\" to \"csv\"");
  btnRenameFile->SetShowHint(true);
  btnImportFarmers = LMButton(HeaderPanel, u"btnImportFarmers", u"Import Farmer Data", 820, 10, 130, 30, false,
                              [this](TObject* S) { ImportFarmersClick(S); });
  btnImportFields = LMButton(HeaderPanel, u"btnImportFields", u"Import FarmFields Data", 960, 10, 170, 30, false,
                             [this](TObject* S) { ImportFieldsClick(S); });

  lblFileFolder = LMPlace<TLabel>(HeaderPanel, u"lblFileFolder", 270, 62, 95, 20);
  lblFileFolder->SetCaption(u"Image File folder");
  edtImageFileFolder = LMPlace<TEdit>(HeaderPanel, u"edtImageFileFolder", 370, 60, 350, 24);
  // The folder last chosen in PickImageFolderClick is read back from the same section and key,
  // with the drive root as the default.
  edtImageFileFolder->SetText(
      SysIni()->ReadString(ZTSysLMImportSettingsSection, ZTSysLMImageFolderKey, u"C:\\", false));
  btnPickImageFolder = LMButton(HeaderPanel, u"btnPickImageFolder", u"Pick Images Folder", 740, 58, 120, 25, true,
                                [this](TObject* S) { PickImageFolderClick(S); });
  btnDownloadImages = LMButton(HeaderPanel, u"btnDownloadImages", u"Download Images", 880, 58, 120, 25, false,
                               [this](TObject* S) { DownloadImagesClick(S); });
  btnImportImages = LMButton(HeaderPanel, u"btnImportImages", u"Import Images", 1020, 58, 120, 25, false,
                             [this](TObject* S) { ImportImagesClick(S); });
  // This has to come last, because it uses both the list and the raw import button created above.
  FillFileList();
}

void TLMCSVImportPanel::FillFileList() {
  // List and button are reset before anything can fail, so an error leaves an empty list and no
  // way to import a file that may be gone.
  ImportFileList->Items().Clear();
  btnImportRawData->SetEnabled(false);
  try {
    // The store has to be chosen first, as the query on Configuration.Files below lists the files
    // of the current files store.
    ZTSysCheckExecuted(ExecSQL(u" SET FILES STORE TO " + QuoteIdentifier(ZTSysLMImportStore) + u" "));
  } catch (const std::exception& E) {
    // Without the store there is nothing to list; the panel stays usable for another try.
    ShowMessage(LMErrorText(E));
    return;
  }
  TfwQuery* Q = ExecQ();
  // The pattern wants ".csv" at the very end of the name. "survey.csv" is listed, while
  // "survey.csvloaded" and "survey.csvimported" are not, which keeps files already taken from
  // being offered again.
  Q->RefreshData(u" SELECT Name  FROM Configuration.Files WHERE UPPER(Name) LIKE '%.CSV' ");
  if (Q->Active())
    for (Q->First(); !Q->Eof(); Q->Next()) ImportFileList->Items().Add(Q->Fields(0)->AsString());
  Q->CloseUnprepare();
}

void TLMCSVImportPanel::FileListClick(TObject*) {
  btnImportRawData->SetEnabled(ImportFileList->ItemIndex() >= 0);
}

// The folder is saved only when it is picked here. Text typed straight into the edit box is used
// by the image steps but not written to the settings.
void TLMCSVImportPanel::PickImageFolderClick(TObject*) {
  const std::u16string Folder = GlobalDialogs()->GetDirectory(u"Please Pick an Image Folder", edtImageFileFolder->Text());
  if (Folder.empty()) return;
  edtImageFileFolder->SetText(Folder);
  SysIni()->WriteString(ZTSysLMImportSettingsSection, ZTSysLMImageFolderKey, Folder, false);
}

std::u16string TLMCSVImportPanel::ImageFolder() const {
  // Both image handlers append a file name directly to this result, so it must end in a slash:
  // "C:\Pics" becomes "C:/Pics/". The empty test comes before back(), which needs at least one
  // character.
  std::u16string Folder = edtImageFileFolder->Text();
  for (char16_t& C : Folder)
    if (C == u'\\') C = u'/';
  if (Folder.empty() || Folder.back() != u'/') Folder += u'/';
  return Folder;
}

void TLMCSVImportPanel::ImportRawDataClick(TObject*) {
  const int32_t Index = ImportFileList->ItemIndex();
  if (Index < 0) {
    ShowMessage(std::u16string(ZTSysLMPickFileFirst));
    return;
  }
  // Closing the old rows first means that, should the import then be declined or fail, the other
  // steps find no active query and return without doing anything.
  TfwQuery* GridQ = ImportedDataGrid->Q();
  if (GridQ->Active()) {
    if (!GlobalDialogs()->SimpleCheck(u"You already have imported data in the Grid, continue?")) return;
    GridQ->Close();
  }
  if (!GlobalDialogs()->SimpleCheck(u"Import data ... are you sure?")) return;
  // The flags belong to one raw import. Without this reset the new rows would count as tested,
  // their images as downloaded and their fields as already written.
  ImagesDownloadedFromInternet = false;
  FieldsImported = false;
  IntegrityCheckedOK = false;
  const std::u16string FileName = ImportFileList->Items().Strings(Index);
  TKVRStoredProc* Proc = DBObject()->StoredProc();
  std::u16string Message;
  bool Warning = false;
  try {
    // The procedure object comes from DBObject and is not made here, so whatever it last ran is
    // released before the name is changed.
    Proc->Close();
    Proc->UnPrepare();
    Proc->SetStoredProcName(u"ImportLandMappCSVFile");
    Proc->Prepare();
    Proc->ParamByName(u"aFileName")->SetAsString(FileName);
    Proc->ExecProc();
    // The output parameters are copied while the procedure is still prepared, because both paths
    // close and unprepare it before any message is shown.
    Message = Proc->ParamByName(u"aMessage")->AsString();
    Warning = Proc->ParamByName(u"aWarning")->AsBoolean();
  } catch (const std::exception& E) {
    Proc->Close();
    Proc->UnPrepare();
    // The file keeps its name: nothing was read.
    ShowMessage(LMErrorText(E));
    FillFileList();
    return;
  }
  Proc->Close();
  Proc->UnPrepare();
  // ImportedFile keeps the name without a suffix. RenameFileClick and ImportFieldsClick build the
  // store's names from it by adding "loaded" or "imported", so it must not be set to the suffixed
  // name. Only the list entry gets the suffix here, since reading the list again would drop the
  // file from it.
  ImportedFile = FileName;
  ImportFileList->Items().SetStrings(Index, FileName + u"loaded");
  ShowMessage(Message);
  if (Warning) ShowMessage(std::u16string(ZTSysLMUnknownZonesWarning));
  // New raw rows are untested, so only the test and the way back are offered. The other steps wait
  // for TestIntegrityClick.
  btnTestIntegrity->SetEnabled(true);
  btnRenameFile->SetEnabled(true);
  btnImportFarmers->SetEnabled(false);
  btnImportFields->SetEnabled(false);
  btnDownloadImages->SetEnabled(false);
  btnImportImages->SetEnabled(false);
  OpenGrid();
}

void TLMCSVImportPanel::OpenGrid() {
  TfwQuery* Q = ImportedDataGrid->Q();
  Q->RefreshFromResource(ZTSysLMImportGridResource);
  if (!Q->Active()) return;
  // Columns missing from the result are skipped. The lock on ID is lifted for a while by
  // ImportFarmersClick, which has to write to it. These locks are set on the fields of the open
  // result, so they are applied each time the grid is opened.
  for (std::u16string_view Name : LMReadOnlyColumns)
    if (TField* F = Q->FindField(Name)) F->SetReadOnly(true);
  TGridTableView& View = ImportedDataGrid->View();
  for (std::u16string_view Name : LMHiddenColumns)
    if (TGridColumn* Column = View.ColumnByField(Name)) Column->SetVisible(false);
  for (const TLMColumnWidth& W : LMColumnWidths) ZTSysSetColumnWidth(*ImportedDataGrid, W.Field, W.Width, W.MinWidth);
}

void TLMCSVImportPanel::TestIntegrityClick(TObject*) {
  // The three checks add their findings to one text, and an empty text at the end means passed. A
  // new check only has to append to Problems to block the later steps.
  std::u16string Problems;
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u" SELECT LIST(Zone) as Zones, COUNT(*) as \"Count\" FROM LandmappRawData  WHERE SocietiesID IS NULL ");
  // An aggregate without GROUP BY gives one row even when nothing matches, so having a row proves
  // nothing and the count itself has to be tested.
  if (Q->Active() && !Q->IsEmpty() && Q->FieldByName(u"Count")->AsInteger() > 0)
    Problems += FormatValues(
        u"PROBLEM: %d records found without correct \"SocietyID\", names: \r%s\rplease correct.",
        Q->FieldByName(u"Count")->AsInteger(), Q->FieldByName(u"Zones")->AsString());
  // Counts by walking the rows, and gives 0 when the query did not open. It reuses the same query
  // as the zone check, whose values must therefore be taken out before the first call.
  const auto Count = [Q](std::u16string_view aSQL) {
    Q->RefreshData(aSQL);
    int32_t Rows = 0;
    if (Q->Active())
      for (Q->First(); !Q->Eof(); Q->Next()) ++Rows;
    return Rows;
  };
  // A birth date exactly 100 years ago passes, and so does one exactly 18 years ago in the next
  // check. A NULL date passes both, since a comparison with NULL is not true in SQL.
  if (const int32_t Old =
          Count(u" SELECT FirstName FROM LandmappRawData WHERE DateOfBirth < Current_Date - INTERVAL '100' YEAR ");
      Old > 0)
    Problems += FormatValues(u"PROBLEM: %d records found with farmer is more than 100 years old, please correct", Old);
  if (const int32_t Young =
          Count(u" SELECT FirstName FROM LandmappRawData WHERE DateOfBirth > Current_Date - INTERVAL '18' YEAR ");
      Young > 0)
    Problems += FormatValues(u"PROBLEM: %d records found with farmer is less than 18 years old, please correct", Young);
  Q->CloseUnprepare();
  if (!Trim(Problems).empty()) {
    IntegrityCheckedOK = false;
    Application().Beep();
    ShowMessage(u"FAILED TESTS: \r" + Problems + u"\r");
  } else {
    IntegrityCheckedOK = true;
    ShowTimedMessage(u"Done ... passed tests ... ");
  }
  // Passing the test also offers the farmer import again after it has run. That run finds the IDs
  // written back the first time and so updates those people where it would otherwise insert them.
  btnImportFarmers->SetEnabled(IntegrityCheckedOK);
  // A second test must not offer the fields of this raw import again.
  btnImportFields->SetEnabled(IntegrityCheckedOK && !FieldsImported);
  btnDownloadImages->SetEnabled(IntegrityCheckedOK);
  btnImportImages->SetEnabled(IntegrityCheckedOK);
}

bool TLMCSVImportPanel::RenameStoreFile(const std::u16string& aFrom, const std::u16string& aTo,
                                        std::u16string_view aDone) {
  try {
    // File and store names are part of the statement and not values in it, so they are quoted as
    // identifiers and not bound as parameters. A failure is shown here and returned as false, so
    // callers need no handler of their own.
    DBObject()->DB()->Execute(u" RENAME FILE " + QuoteIdentifier(aFrom) + u" IN STORE " +
                              QuoteIdentifier(ZTSysLMImportStore) + u" TO " + QuoteIdentifier(aTo) + u" ");
  } catch (const std::exception& E) {
    ShowMessage(u"RENAME SQL Failed: \r" + LMErrorText(E));
    return false;
  }
  ShowTimedMessage(aDone);
  return true;
}

void TLMCSVImportPanel::RenameFileClick(TObject*) {
  if (ImportedFile.empty()) return;
  if (!GlobalDialogs()->SimpleCheck(
          u"Rename the selected file to \"CSV\" to allow it to be imported again in the future. Are you sure?"))
    return;
  // Takes "survey.csvloaded" back to "survey.csv", which matches the pattern of FillFileList
  // again. The list is read anew only when the rename worked.
  if (RenameStoreFile(ImportedFile + u"loaded", ImportedFile, u"Done, file renamed")) FillFileList();
}

void TLMCSVImportPanel::WriteRowID(int32_t aID) {
  TDataSet& Q = *ImportedDataGrid->Q();
  // Writes to the row the grid's query stands on, so the caller must not have moved it, and ID
  // must not be read-only at this moment. The value written is what ties the raw row to its person
  // in the field and image steps.
  TField* ID = Q.FieldByName(u"ID");
  Q.Edit();
  ID->SetAsInteger(aID);
  Q.Post();
}

bool TLMCSVImportPanel::AddPhone(int32_t aPersonID, const std::u16string& aNumber) {
  // Spaces are taken out on both sides before comparing, so "024 555" and "024555" are the same
  // number for one person. The number is still stored as it was given. The check is limited to
  // this person, so two people may share a number.
  const int32_t Found = LMCount(
      u" SELECT COUNT(*) FROM Phones WHERE LinkTable = 'People' AND LinkID = :1 AND "
      u"REPLACE(' ' WITH '' IN PhoneNumber) = REPLACE(' ' WITH '' IN CAST(:2 AS VARCHAR(40))) ",
      [&](TfwQuery& Q) {
        Q.ParamByName(u"1")->SetAsInteger(aPersonID);
        Q.ParamByName(u"2")->SetAsString(aNumber);
      });
  // False tells the caller that nothing was added, which keeps the number of phones reported at
  // the end correct.
  if (Found > 0) return false;
  const int32_t ID = ZTSysInsertWithID(
      *CustomFormsSensitiveQ(),
      u" INSERT INTO Phones (ID, LinkID, LinkTable, PhoneNumber, PhonesTypeID) VALUES (:ID, :1, 'People', :2, :3) ",
      [&](TfwQuery& W) {
        W.ParamByName(u"1")->SetAsInteger(aPersonID);
        W.ParamByName(u"2")->SetAsString(aNumber);
        W.ParamByName(u"3")->SetAsInteger(ZTSysMobilePhonesTypeID);
      });
  DBObject()->LogEditHistory(u"Phones", u"LMInsert", -1, ID);
  return true;
}

void TLMCSVImportPanel::ImportFarmersClick(TObject*) {
  TfwQuery* Q = ImportedDataGrid->Q();
  if (!Q->Active()) return;
  int32_t New = 0, Updated = 0, Phones = 0, LastID = 0, Row = 0;
  std::u16string LastKey;
  bool Stopped = false;
  {
    TLMFrozenGrid Frozen(*ImportedDataGrid);
    TField* IDField = Q->FieldByName(u"ID");
    // OpenGrid locks this field, and WriteRowID could not set it otherwise. It is locked again
    // once the walk has ended, also after a failed row.
    IDField->SetReadOnly(false);
    for (Q->First(); !Q->Eof(); Q->Next()) {
      ++Row;
      const std::u16string Key = LMFieldText(*Q, u"FirstName") + LMFieldText(*Q, u"LastName") +
                                 LMFieldText(*Q, u"NickName");
      int32_t ID = LMFieldInteger(*Q, u"ID");
      // These are set inside the transaction and added to the totals only after it has returned,
      // so a row that was rolled back is not counted.
      int32_t RowNew = 0, RowUpdated = 0, RowPhones = 0;
      try {
        ZTSysInTransaction([&] {
          // The same new farmer on consecutive rows: the later rows take the identity written first.
          if (ID < 1 && LastID > 1 && Key == LastKey) {
            ID = LastID;
            WriteRowID(ID);
          }
          // The farmer was dealt with on the row before, so neither the person nor the phone is
          // written again. If a new farmer fills two rows and the first gets ID 501, the second
          // takes 501 just above and leaves here. The test on 0 lets a first row without an ID go
          // on to the insert.
          if (ID == LastID && LastID != 0) return;
          // The person's columns of the raw row, the same for a new person and an update.
          const auto BindPerson = [&](TfwQuery& W) {
            LMBindText(W, u"FirstName", Q->FindField(u"FirstName"));
            LMBindText(W, u"LastName", Q->FindField(u"LastName"));
            LMBindText(W, u"NickName", Q->FindField(u"NickName"));
            LMBindKey(W, u"GenderID", Q->FindField(u"GenderID"));
            LMBindDate(W, u"DateOfBirth", Q->FindField(u"DateOfBirth"));
            LMBindKey(W, u"IDCardTypeID", Q->FindField(u"IDCardTypeID"));
            LMBindText(W, u"IDCardNumber", Q->FindField(u"IDNumber"));
          };
          // An ID of 1 is treated like none, so such a row gives a new person and has its ID
          // replaced.
          if (ID < 2) {
            const int32_t NewID = ZTSysInsertWithID(
                *CustomFormsSensitiveQ(),
                u" INSERT INTO People  (\"ID\",  \"SocietiesID\",  \"FirstName\",  \"LastName\",  \"NickName\",  "
                u"\"GenderID\",  \"PersonTypeID\",  \"DateOfBirth\",  \"IDCardTypeID\",  \"IDCardNumber\") VALUES (:ID,   "
                u":SocietiesID,   :FirstName,   :LastName,   :NickName,   :GenderID,    10002,   :DateOfBirth,   "
                u":IDCardTypeID,   :IDCardNumber)",
                [&](TfwQuery& W) {
                  LMBindKey(W, u"SocietiesID", Q->FindField(u"SocietiesID"));
                  BindPerson(W);
                });
            // The farmer record takes the same ID as the person, so the insert into People has to
            // come first to supply it.
            ZTSysExecWrite(*CustomFormsSensitiveQ(),
                           u" INSERT INTO Farmers (ID, FromLandMapp, DateJoined) VALUES (:1, true, :2 )",
                           [&](TfwQuery& W) {
                             W.ParamByName(u"1")->SetAsInteger(NewID);
                             LMBindDate(W, u"2", Q->FindField(u"DateDone"));
                           });
            // Done inside the transaction, so that the raw row and the new person are kept or
            // dropped together. Without the ID, another run would insert the same person again.
            WriteRowID(NewID);
            DBObject()->LogEditHistory(u"People", u"LMInsert", -1, NewID);
            DBObject()->LogEditHistory(u"Farmers", u"LMInsert", -1, NewID);
            ID = NewID;
            RowNew = 1;
          } else {
            // An identity the database does not hold would be updated silently into nothing.
            if (!LMPersonExists(ID)) throw Exception(FormatValues(ZTSysLMNoSuchPerson, ID));
            ZTSysExecWrite(*CustomFormsSensitiveQ(),
                           u" UPDATE People P  SET  \"FirstName\" = :FirstName,  \"LastName\" = :LastName,  "
                           u"\"NickName\" = :NickName,  \"GenderID\" = :GenderID,  \"PersonTypeID\" = 10002,  "
                           u"\"DateOfBirth\" = :DateOfBirth,  \"IDCardTypeID\" = :IDCardTypeID,  \"IDCardNumber\" = "
                           u":IDCardNumber WHERE P.ID  = :ID  ",
                           [&](TfwQuery& W) {
                             BindPerson(W);
                             W.ParamByName(u"ID")->SetAsInteger(ID);
                           });
            DBObject()->LogEditHistory(u"People", u"LMUpdate", -1, ID);
            RowUpdated = 1;
          }
          // This runs for new and updated people alike, and needs ID to be set by the branch
          // above. A number of blanks only counts as none.
          const std::u16string Phone(Trim(LMFieldText(*Q, u"PhoneNumber")));
          if (!Phone.empty() && AddPhone(ID, Phone)) RowPhones = 1;
        });
      } catch (const std::exception& E) {
        // A failure between Edit and Post leaves the row in edit state. It has to be cancelled
        // before the dataset can be refreshed below without a half-made change.
        if (Q->State() == dsEdit) Q->Cancel();
        IDField->SetReadOnly(true);
        Stopped = true;
        ShowMessage(FormatValues(ZTSysLMRowNotImported, Row, LMFieldText(*Q, u"FirstName"),
                                 LMFieldText(*Q, u"LastName"), LMErrorText(E)));
        // The walk ends at the first failing row. Earlier rows stay written because each had its
        // own transaction, and since they carry their IDs, a later run updates them and does not
        // insert them twice.
        break;
      }
      New += RowNew;
      Updated += RowUpdated;
      Phones += RowPhones;
      LastID = ID;
      LastKey = Key;
    }
    IDField->SetReadOnly(true);
  }
  // A rolled-back row shows again as the table holds it.
  if (Stopped) {
    Q->Refresh();
    return;
  }
  ShowMessage(FormatValues(u"Farmer Data Import Complete: %d new and %d updated farmers and %d phone numbers.\r%d "
                           u"records in total.",
                           New, Updated, Phones, New + Updated + Phones));
  ShowMessage(u" *** Please now import IMAGE FILES, by clicking the \"Download Images\" and \"Import Images\" buttons ***");
  // Reached only when the whole walk succeeded. After a stop the button keeps its state, so the
  // user can correct the row and try again.
  btnImportFarmers->SetEnabled(false);
  btnDownloadImages->SetEnabled(true);
  btnImportImages->SetEnabled(true);
}

void TLMCSVImportPanel::ImportFieldsClick(TObject*) {
  TfwQuery* Q = ImportedDataGrid->Q();
  // The flag is tested as well as the button, because these are plain inserts with no check for
  // existing fields, and a second run would double them.
  if (!Q->Active() || FieldsImported) return;
  int32_t Written = 0, Row = 0;
  std::u16string Failure;
  {
    TLMFrozenGrid Frozen(*ImportedDataGrid);
    for (Q->First(); !Q->Eof(); Q->Next()) {
      ++Row;
      const int32_t ID = LMFieldInteger(*Q, u"ID");
      // Below 2 the row names no farmer of the database.
      if (ID < 2) continue;
      try {
        ZTSysInTransaction([&] {
          // Unlike the farmer import, rows with the same ID are not skipped: a farmer on three
          // rows gets three field records, one for each row.
          ZTSysExecWrite(*CustomFormsSensitiveQ(),
                         u" INSERT INTO FarmFields (FarmersID, SocietiesID, DateDone, AcreageTotal, AcreageCocoa,   "
                         u"Latitude, Longitude, YieldEstimate, FromLandMapp)  VALUES (:1, :2, :3, :4, :5, :6, :7, :8, "
                         u"true) ",
                         [&](TfwQuery& W) {
                           W.ParamByName(u"1")->SetAsInteger(ID);
                           LMBindKey(W, u"2", Q->FindField(u"SocietiesID"));
                           LMBindDate(W, u"3", Q->FindField(u"DateDone"));
                           LMBindHundredths(W, u"4", Q->FindField(u"FieldAcreage"));
                           LMBindHundredths(W, u"5", Q->FindField(u"CocoaAcreage"));
                           LMBindFloat(W, u"6", Q->FindField(u"Latitude"));
                           LMBindFloat(W, u"7", Q->FindField(u"Longitude"));
                           LMBindHundredths(W, u"8", Q->FindField(u"YieldEstimate"));
                         });
        });
        ++Written;
      } catch (const std::exception& E) {
        Failure = FormatValues(ZTSysLMRowNotImported, Row, LMFieldText(*Q, u"FirstName"),
                               LMFieldText(*Q, u"LastName"), LMErrorText(E));
        // Stops at the first failing row, while the fields of the rows before it stay written.
        break;
      }
    }
  }
  // Fields once written are not offered again for this raw import, even after a failure part-way.
  FieldsImported = Written > 0 || Failure.empty();
  // A failure on the first insert leaves Written at 0, and the import can be tried again. A
  // failure after four records leaves it at 4, and the button is disabled. A walk with nothing to
  // write but no failure also counts as done.
  btnImportFields->SetEnabled(!FieldsImported);
  if (!Failure.empty()) ShowMessage(Failure);
  ShowMessage(FormatValues(u"Complete: %d FarmFields records imported", Written));
  // Only a run without a failure turns "survey.csvloaded" into "survey.csvimported". Otherwise the
  // file keeps "loaded", the name RenameFileClick starts from.
  if (!ImportedFile.empty() && Failure.empty())
    RenameStoreFile(ImportedFile + u"loaded", ImportedFile + u"imported", u"CSV file renamed \"imported\"");
  FillFileList();
}

void TLMCSVImportPanel::DownloadImagesClick(TObject*) {
  if (ImagesDownloadedFromInternet) {
    ShowMessage(u"Images have already been downloaded");
    return;
  }
  TfwQuery* Q = ImportedDataGrid->Q();
  if (!Q->Active()) return;
  ShowTimedMessage(u"Downloading Images, may take some time, please be patient");
  const int32_t RowCount = Q->RecordCount();
  int32_t Fetched = 0;
  {
    TLMFrozenGrid Frozen(*ImportedDataGrid);
    // Answering no goes on from the row selected in the grid, which allows an interrupted download
    // to be resumed there. The loop then ends at Eof before the step limit is reached.
    if (GlobalDialogs()->SimpleCheck(u"Start from First Record in the List?")) Q->First();
    const std::u16string Folder = ImageFolder();
    int32_t PreviousID = 0;
    for (int32_t Step = 0; Step < RowCount && !Q->Eof(); ++Step, Q->Next()) {
      const int32_t ID = LMFieldInteger(*Q, u"ID");
      const std::u16string URL(Trim(LMFieldText(*Q, u"PortraitURL")));
      const std::u16string JPG = LMFieldText(*Q, u"PortraitJPGName");
      // Only the first of a run of rows with the same ID is considered: IDs 12, 12, 15 give one
      // picture for 12 and one for 15. The previous ID is stored before the skip, so it moves on
      // with every row.
      const bool Take = !URL.empty() && ID > 1 && ID != PreviousID;
      PreviousID = ID;
      if (!Take) continue;
      if (!ZTSysLMPortraitNameSafe(JPG)) {
        ShowMessage(FormatValues(ZTSysLMPortraitNameRefused, JPG, ID));
        continue;
      }
      // The ID in front keeps two farmers with the same picture name apart, as in "12-face.jpg"
      // and "15-face.jpg". ImportImagesClick builds the same name to find the file, so both must
      // change together.
      const std::u16string Name = IntToStr(ID) + u"-" + JPG;
      ShowTimedMessage(FormatValues(u"Downloading: \"%s\" ", Name));
      std::error_code Error;
      // A file already there is left as it is and not counted as fetched, so a repeated walk only
      // gets what is absent. The error_code form reports a failed lookup as false and does not
      // throw.
      if (std::filesystem::exists(Utf16ToUtf8(Folder + Name), Error)) {
        ShowTimedMessage(FormatValues(u"File: \"%s\" already downloaded ... ", Name));
        continue;
      }
      if (GlobalDialogs()->DownloadFileFromURLAndSave(URL, Folder + Name)) {
        ++Fetched;
      } else {
        ShowMessage(FormatValues(ZTSysLMDownloadFailed, ID, JPG));
        // The picture name comes from the survey data, so it is escaped before it goes into the
        // log text, where markup characters in it could otherwise be taken as markup.
        AddToMessageLog(std::u16string_view(FormatValues(ZTSysLMDownloadFailedLog, ID, HtmlEscape(JPG))));
      }
      ShowTimedMessage(FormatValues(u"Downloaded \"%s\": %d files in %d rows", Name, Fetched, RowCount));
    }
    ShowTimedMessage(FormatValues(ZTSysLMImagesComplete, Fetched, RowCount));
    // Says that the walk reached its end, not that each picture arrived. It opens the image import
    // and blocks another download until the next raw import clears it.
    ImagesDownloadedFromInternet = true;
  }
  ShowMessage(u"If all Images downloaded successfully, please now click \"Import Images\"");
}

void TLMCSVImportPanel::ImportImagesClick(TObject*) {
  if (!ImagesDownloadedFromInternet) {
    ShowMessage(u"Please download images from internet prior to this step");
    return;
  }
  TfwQuery* Q = ImportedDataGrid->Q();
  if (!Q->Active()) return;
  ShowTimedMessage(u"Inserting Images, may take some time, please be patient");
  const int32_t RowCount = Q->RecordCount();
  int32_t Stored = 0;
  std::u16string Problems;
  {
    TLMFrozenGrid Frozen(*ImportedDataGrid);
    const std::u16string Folder = ImageFolder();
    int32_t LastID = 0;
    for (Q->First(); !Q->Eof(); Q->Next()) {
      const int32_t ID = LMFieldInteger(*Q, u"ID");
      const std::u16string JPG = LMFieldText(*Q, u"PortraitJPGName");
      // A row without a farmer of the database would tie the picture to the user logged on.
      if (JPG.empty() || ID < 2 || ID == LastID) continue;
      LastID = ID;
      // Checked again here, as the picture name is not among the read-only columns and may have
      // been edited in the grid since the download.
      if (!ZTSysLMPortraitNameSafe(JPG)) {
        Problems += FormatValues(ZTSysLMPortraitNameRefused, JPG, ID) + u"\r\n";
        continue;
      }
      const std::u16string File = Folder + IntToStr(ID) + u"-" + JPG;
      std::error_code Error;
      // Lists a picture that was not downloaded as a problem and goes on, so one absent file does
      // not hold up the others.
      if (!std::filesystem::exists(Utf16ToUtf8(File), Error)) {
        Problems += FormatValues(u"Problem importing \"%s\" No File?", JPG) + u"\r\n";
        continue;
      }
      const std::u16string Caption = LMFieldText(*Q, u"FirstName") + u" " + LMFieldText(*Q, u"LastName") + u" (" +
                                     LMFieldText(*Q, u"Zone") + u")";
      try {
        ZTSysInTransaction([&] {
          IfwImageDBProcessor& Logger = ImageLogger();
          // One logger serves all the rows, so the link has to be set anew before each insert, or
          // the picture would go to the previous farmer.
          Logger.SetLinkTable(u"People");
          Logger.SetLinkID(ID);
          Logger.InsertImage(File, Caption, u"Farmer Portrait", true);
        });
        ++Stored;
      } catch (const std::exception& E) {
        // A failed picture is noted and the walk continues, unlike the farmer import, because no
        // later row depends on it.
        Problems += FormatValues(u"Problem importing \"%s\": %s", JPG, LMErrorText(E)) + u"\r\n";
      }
    }
  }
  // Each problem ends with its own line break, so the closing count starts on a new line after the
  // list.
  if (!Problems.empty())
    ShowMessage(FormatValues(u"Some issues found in the process: \r\n%s%d image-files imported in %d rows of data.",
                             Problems, Stored, RowCount));
  else
    ShowTimedMessage(FormatValues(ZTSysLMImagesComplete, Stored, RowCount));
}

void TLMCSVImportPanel::ChangeZoneNameClick(TObject*) {
  TfwQuery* Q = ImportedDataGrid->Q();
  if (!Q->Active() || Q->IsEmpty()) return;
  const std::u16string Zone = LMFieldText(*Q, u"Zone");
  if (!GlobalDialogs()->SimpleCheck(
          FormatValues(u"Swap name of Zone \"%s\" to a name you choose through out this data?", Zone)))
    return;
  const std::u16string Answer = GlobalDialogs()->GetStringInput(Zone, u"Type the New name for this Zone", false);
  // Also covers a dialog that hands back the text it was opened with. Comparison is exact, so a
  // change of case alone goes through as a new name.
  if (Answer == Zone) {
    ShowTimedMessage(u"Name unchanged, cancelling ...");
    return;
  }
  ShowTimedMessage(u"working on it ...");
  {
    TLMFrozenGrid Frozen(*ImportedDataGrid);
    // Changes every raw row with the old zone name in one statement. COALESCE keeps a society
    // already linked, and MIN picks one when several share the name. Where none matches,
    // SocietiesID stays NULL and TestIntegrityClick goes on reporting the row.
    ZTSysInTransaction([&] {
      // The new name is meant to be a society's: the rows are linked to it as the import links them.
      ZTSysExecWrite(*CustomFormsSensitiveQ(),
                     u" UPDATE LandmappRawData SET Zone = :1, SocietiesID = COALESCE(SocietiesID, (SELECT MIN(S.ID) "
                     u"FROM Societies S WHERE UPPER(S.Name) = UPPER(TRIM(BOTH ' ' FROM CAST(:2 AS VARCHAR(60)))))) WHERE Zone = :3 ",
                     [&](TfwQuery& W) {
                       W.ParamByName(u"1")->SetAsString(Answer);
                       W.ParamByName(u"2")->SetAsString(Answer);
                       W.ParamByName(u"3")->SetAsString(Zone);
                     });
    });
  }
  // The update went through another query, so the grid has to read the rows again to show it. This
  // stands after the block, when the display is no longer frozen.
  Q->Refresh();
  Q->First();
}

IfwImageDBProcessor& TLMCSVImportPanel::ImageLogger() {
  // Created at the first picture and kept for later ones. When none can be made, the exception is
  // raised inside the transaction of ImportImagesClick and ends up in its list of problems for
  // that row.
  if (FImageLogger == nullptr) FImageLogger = NewImageDBProcessor(this);
  if (FImageLogger == nullptr) throw Exception(u"No picture store is registered");
  return *FImageLogger;
}

TLMCSVImportPanel* ShowLMCSVImportPage(TfwApplicationForm& aAppForm) {
  TfwPageControl* Pages = aAppForm.PageControl;
  if (Pages == nullptr) return nullptr;
  // The caption identifies the page, so there is at most one import panel opened through here, and
  // a second call returns to it with its grid and flags intact. The result is null when the page
  // holds no such panel, and callers have to allow for that.
  if (TTabSheet* Page = Pages->PageByCaption(ZTSysLMCSVImportCaption)) {
    Pages->SendFocusToPage(ZTSysLMCSVImportCaption);
    for (int32_t I = 0; I < Page->ControlCount(); ++I)
      if (auto* Panel = dynamic_cast<TLMCSVImportPanel*>(Page->Controls(I))) return Panel;
    return nullptr;
  }
  TfwTabSheet* Page = Pages->NewTab(std::u16string(ZTSysLMCSVImportCaption), 0, true);
  // The page is passed as owner, and the constructor makes it the parent too. CreateGUI follows
  // only then, so that the controls are built on a panel that already has its place.
  auto* Panel = Make<TLMCSVImportPanel>(Page);
  Panel->SetAlign(alClient);
  Panel->CreateGUI();
  Pages->SendFocusToPage(ZTSysLMCSVImportCaption);
  return Panel;
}

}  // namespace kvr
