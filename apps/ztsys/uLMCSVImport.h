// The farm-mapping CSV import panel of ZTSys: CSV files of the outside farm-mapping service lie in the
// engine store "DataImports"; the database routine ImportLandMappCSVFile reads one into LandmappRawData,
// where the user corrects the rows in a grid, tests them and writes them step by step into farmers,
// phones, portraits and farm fields. Each written row is its own transaction. GUI thread only.
#pragma once

#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class IfwImageDBProcessor;
class TButton;
class TCheckListBox;
class TEdit;
class TfwApplicationForm;
class TfwDataGrid;
class TfwPopupMenu;
class TfwSplitter;
class TLabel;

inline constexpr std::u16string_view ZTSysLMCSVImportCaption = u"Farm-Mapping CSV Import";
// The action opening the page is offered from this level and checked at it on click.
inline constexpr int32_t ZTSysLMCSVImportLevel = 40;
inline constexpr std::u16string_view ZTSysLMImportStore = u"DataImports";
inline constexpr std::u16string_view ZTSysLMImportGridResource = u"LMImportGridSQL";
inline constexpr std::u16string_view ZTSysLMImportSettingsSection = u"LMCSVImport";
inline constexpr std::u16string_view ZTSysLMImageFolderKey = u"ImageFileFolder";
inline constexpr std::u16string_view ZTSysLMUnknownZonesWarning =
    u"Procedure has produced Societies NOT Linked to ZT Database\rBE SURE TO CORRECT THESE BEFORE IMPORTING THE DATA";
// Shown for a PortraitJPGName that would leave the image folder, with the name and the row's ID.
inline constexpr std::u16string_view ZTSysLMPortraitNameRefused =
    u"Portrait name \"%s\" on record ID %d refused: a file name may not hold \"/\", \"\\\" or \"..\"";

inline constexpr std::u16string_view ZTSysLMPickFileFirst = u"Please select a CSV file from the list";
// "Row <n> (<first> <last>) was not imported, the rows before it are saved:\r<error>".
inline constexpr std::u16string_view ZTSysLMRowNotImported =
    u"Row %d (%s %s) was not imported, the rows before it are saved:\r%s";
inline constexpr std::u16string_view ZTSysLMNoSuchPerson = u"No person with ID %d in the database";
inline constexpr std::u16string_view ZTSysLMDownloadFailed =
    u"Download process failed on record ID %d, JPG: \"%s\",\rPlease re-connect to internet and repeat from this "
    u"record.\rThis message is also saved on the \"System Entities screen, for reference.";
inline constexpr std::u16string_view ZTSysLMDownloadFailedLog =
    u"<hr>Download process failed on record <b>ID %d, JPG: \"%s\"</b>, <br>Please re-connect to internet and repeat "
    u"from this record.";
inline constexpr std::u16string_view ZTSysLMImagesComplete = u"Complete, %d image-files imported in %d rows of data";

// Whether aName may name a portrait file inside the image folder: not empty, no "/" or "\", not "." or
// a name holding "..".
bool ZTSysLMPortraitNameSafe(std::u16string_view aName);

class TLMCSVImportPanel : public TPanel {
 public:
  // Base construction only; the owner is also the parent when it is a windowed control.
  explicit TLMCSVImportPanel(TComponent* aOwner);
  ~TLMCSVImportPanel() override;
  std::u16string ClassName() const override { return u"TLMCSVImportPanel"; }

  // Builds the controls and fills the file list.
  void CreateGUI();

  // The CSV files of the store, in the order the store lists them.
  void FillFileList();
  void FileListClick(TObject* Sender);
  void PickImageFolderClick(TObject* Sender);
  // Runs ImportLandMappCSVFile over the selected file, shows its message (and the unknown-zones warning)
  // and opens the grid over the raw rows.
  void ImportRawDataClick(TObject* Sender);
  // Lists the rows without a society and the farmers over 100 or under 18; the four import buttons
  // are enabled exactly when nothing was found (the fields import only once per raw import).
  void TestIntegrityClick(TObject* Sender);
  // Gives the loaded file its CSV name back, after a question.
  void RenameFileClick(TObject* Sender);
  // Writes People, Farmers and Phones of the grid's rows, each row in its own transaction; a failing
  // row is rolled back, named, and stops the step.
  void ImportFarmersClick(TObject* Sender);
  // One FarmFields row per row with a farmer, then the file renamed "...imported".
  void ImportFieldsClick(TObject* Sender);
  // Fetches each farmer's portrait into the image folder, skipping files present; a failure is shown
  // per row and the walk goes on.
  void DownloadImagesClick(TObject* Sender);
  // Stores each downloaded portrait as the farmer's preferred picture "First Last (Zone)".
  void ImportImagesClick(TObject* Sender);
  // The grid's popup: renames the current row's zone in every raw row.
  void ChangeZoneNameClick(TObject* Sender);

  // The image folder as typed in the edit box, with a trailing "/".
  std::u16string ImageFolder() const;

  TButton* btnDownloadImages = nullptr;
  TButton* btnImportFields = nullptr;
  TPanel* HeaderPanel = nullptr;
  TCheckListBox* ImportFileList = nullptr;
  TfwSplitter* Splitter1 = nullptr;
  TfwSplitter* Splitter2 = nullptr;
  TButton* btnImportRawData = nullptr;
  TButton* btnImportFarmers = nullptr;
  TButton* btnImportImages = nullptr;
  TEdit* edtImageFileFolder = nullptr;
  TLabel* lblFileFolder = nullptr;
  TButton* btnPickImageFolder = nullptr;
  TButton* btnRenameFile = nullptr;
  TButton* btnTestIntegrity = nullptr;
  bool ImagesDownloadedFromInternet = false;
  TfwDataGrid* ImportedDataGrid = nullptr;
  std::u16string ImportedFile;
  bool IntegrityCheckedOK = false;
  // Set by a completed fields import, cleared by the next raw import: the fields are written once.
  bool FieldsImported = false;
  TfwPopupMenu* pmFileList = nullptr;

 private:
  // The grid over the raw rows, its read-only and hidden columns and widths set.
  void OpenGrid();
  // Adds aNumber to aPersonID's phones unless a number with the same characters but for blanks is
  // there; answers whether a row was added.
  bool AddPhone(int32_t aPersonID, const std::u16string& aNumber);
  // Renames store file aFrom to aTo, showing aDone as a timed message, or the failure; answers success.
  bool RenameStoreFile(const std::u16string& aFrom, const std::u16string& aTo, std::u16string_view aDone);
  // The current row's ID written into the raw row.
  void WriteRowID(int32_t aID);
  IfwImageDBProcessor& ImageLogger();
  IfwImageDBProcessor* FImageLogger = nullptr;
};

// Opens the panel on aAppForm's page ZTSysLMCSVImportCaption, made once and shown again afterwards.
// The caller has checked the user's level.
TLMCSVImportPanel* ShowLMCSVImportPage(TfwApplicationForm& aAppForm);

}  // namespace kvr
