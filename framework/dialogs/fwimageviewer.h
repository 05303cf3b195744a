// The image viewer ("Image Edit Form"): one JPEG picture kept in a column of a table row, shown, and
// replaced from a file, cleared, exported and saved back. Rows of Images go through the picture store
// (three sizes each); other tables have their picture column written directly. Table and column are
// quoted as identifiers and values bound as parameters. One shared instance serves the program. GUI
// thread only; the database work runs on the shared query of the installed services.
#pragma once

#include "framework/dialogs/fwimagestore.h"
#include "framework/dialogs/uInputForms.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TImage;
class TJPEGImage;
class TToolButton;
class TToolbar;

// Nothing shown yet; a stored picture (or none) shown unchanged; the stored picture removed; a file
// loaded after a removal; a file loaded over a shown picture.
enum TImageFormState : uint8_t { ifsEmpty, ifsLoaded, ifsCleared, ifsChanged, ifsUpdated };

// The toolbar's captions, by which its buttons are found.
inline constexpr char16_t fwImageLoadCaption[] = u"Load Image";
inline constexpr char16_t fwImageClearCaption[] = u"Clear Image";
inline constexpr char16_t fwImageExportCaption[] = u"Export Image";
inline constexpr char16_t fwImageSaveCaption[] = u"Save Image to Database";

class TfwImageViewerForm : public TfwBaseInputForm, public IfwImageViewer {
 public:
  // Owned by the application.
  TfwImageViewerForm();
  explicit TfwImageViewerForm(TComponent* AOwner);
  ~TfwImageViewerForm() override;
  std::u16string ClassName() const override { return u"TfwImageViewerForm"; }

  // The shared viewer: the application's one, made on first use.
  static TfwImageViewerForm* Global();

  // Sets DataField, TableName and ID (which reads the picture), then shows the form in front.
  void ShowImage(const std::u16string& aDataField, int32_t aID, const std::u16string& aTableName) override;
  // Fits the form to the picture on the last monitor (the first with one), at its top left corner and
  // moved towards its middle, and writes the sizes to the debugger trace.
  void SizeFormToImageSize();

  const std::u16string& DataField() const { return FDataField; }
  virtual void SetDataField(const std::u16string& Value) { FDataField = Value; }
  const std::u16string& TableName() const { return FTableName; }
  // Unless ReadOnly, the state becomes ifsLoaded.
  virtual void SetTableName(const std::u16string& Value);
  int32_t ID() const { return FID; }
  // Reads Name and the picture column of row Value (when a table is set, or a new identity of a set
  // column); a failure is shown and keeps the picture shown. The identity becomes Value in every case.
  void SetID(int32_t Value);
  TImageFormState State() const { return FState; }
  // Enables exactly the buttons of the state.
  void SetState(TImageFormState Value);

  // Asks, then removes the stored picture (an Images row is deleted, its link kept for a new one).
  virtual void ClearImage();
  // Asks for a JPEG file and shows it, unsaved.
  virtual void LoadImageFromFile();
  // Asks for a file name and writes the shown picture there.
  void ExportImage();
  // Writes the shown picture back; a failure is reported and keeps the state, so closing still warns.
  void SaveImageToDatabase();

  // A button of the toolbar by its caption (hot-key markers ignored); nullptr for none.
  TToolButton* ButtonByCaption(std::u16string_view aCaption) const;
  TJPEGImage& jpgImage() { return *FJPGImage; }
  const std::u16string& ImageFileName() const { return FImageFileName; }

  // Of the Images row removed last, for its re-creation.
  std::u16string LinkTable;
  int32_t LinkID = 0;
  bool Preferred = false;
  TToolbar* MainToolbar = nullptr;
  TImage* MainImage = nullptr;
  TToolButton* CloseButton = nullptr;
  IfwImageDBProcessor* ImageLogger = nullptr;
  // When true, setting TableName leaves the state alone.
  bool ReadOnly = false;

 protected:
  void CreateGUI() override;
  bool CloseQuery() override;

 private:
  void AddToolButton(const std::u16string& aCaption, int32_t aImageIndex, const std::u16string& aHint,
                     TNotifyEvent aClick);
  void ShowPicture();
  bool IsImagesTable() const;

  std::u16string FDataField;
  int32_t FID = 0;
  std::u16string FTableName;
  std::unique_ptr<TJPEGImage> FJPGImage;
  TImageFormState FState = ifsEmpty;
  std::u16string FImageFileName;
};

// Registers TfwImageViewerForm under fwImageViewerClass.
void InstallImageViewer();

}  // namespace kvr
