// The picture store over the Images table (each picture in three sizes in one row, tied to a record)
// and the small dialog that asks for the tag data of imported pictures. Pictures are decoded by their
// content, resampled smoothly and written as baseline JPEG of quality 80 where a size is made anew.
// GUI thread only (the clipboard, timed messages and the database object's queries).
#pragma once

#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwimagestore.h"
#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TButton;
class TDateEdit;
class TEdit;
class TLabel;
class TMemo;
class TfwQuery;

// The three stored forms of one picture: thumbnail, medium and full size, each as stored bytes.
struct TfwImageSizes {
  std::vector<uint8_t> ThumbImage;
  std::vector<uint8_t> MediumImage;
  std::vector<uint8_t> Image;
};

class TfwImageDBProcessor : public TComponent, public IfwImageDBProcessor {
 public:
  explicit TfwImageDBProcessor(TComponent* AOwner);
  ~TfwImageDBProcessor() override;
  std::u16string ClassName() const override { return u"TfwImageDBProcessor"; }

  int32_t LinkID() const override { return FLinkID; }
  void SetLinkID(int32_t Value) override { FLinkID = Value; }
  std::u16string LinkTable() const override { return FLinkTable; }
  void SetLinkTable(const std::u16string& Value) override { FLinkTable = Value; }
  // Largest side of the stored full size (1800); the thumbnail's largest side (200), three times it
  // the medium size's.
  int32_t MaxImageSize() const { return FMaxImageSize; }
  void SetMaxImageSize(int32_t Value) { FMaxImageSize = Value; }
  int32_t ThumbNailWidth() const { return FThumbNailWidth; }
  void SetThumbNailWidth(int32_t Value) { FThumbNailWidth = Value; }

  int32_t InsertImage(const std::u16string& aFileName, const std::u16string& aName, const std::u16string& aDescription,
                      bool aPreferred) override;
  int32_t InsertImage(const TJPEGImage& aJPG, const std::u16string& aName, const std::u16string& aDescription,
                      bool aPreferred) override;
  int32_t InsertImage(const TGraphic& aImage, const std::u16string& aName, const std::u16string& aDescription,
                      bool aPreferred) override;
  void InsertMultipleImages(const TStrings& aFilesList, const std::u16string& aDescription) override;
  void UpdateImage(int32_t aID, const std::u16string& aFileName) override;
  void UpdateImage(int32_t aID, const TJPEGImage& aJPG) override;
  void UpdateImage(int32_t aID, const TGraphic& aImage) override;
  // Turns by multiples of 90 degrees; another angle raises EInvalidGraphic and changes nothing. Each
  // size keeps the encoding it was stored in.
  void RotateImagesInTable(int32_t aID, int32_t aAngle) override;
  int32_t PasteImageFromClipboard() override;

  // The three sizes of aImage: a side within a size's limit keeps the picture as given (in its own
  // encoding), else it is resampled so that its longer side is the limit, as JPEG. The thumbnail is
  // always JPEG; pictures are never enlarged.
  TfwImageSizes MakeSizes(const TGraphic& aImage) const;

 private:
  TfwQuery& LocalQ();

  int32_t FLinkID = -1;
  std::u16string FLinkTable;
  int32_t FMaxImageSize = 1800;
  int32_t FThumbNailWidth = 200;
  TfwQuery* FLocalQ = nullptr;  // owned as a component, made on first use
};

// Registers the picture store (fwImageDBProcessorClass), the image viewer (fwImageViewerClass), the
// tag dialog (fwImageDetailsFormClass) and the framework's toolbar that the viewer makes by name.
void InstallImageServices();

// Asks for the data that tags imported pictures: contributor, link table, date taken, description.
class TImageDetailsForm : public TfwDialogForm, public IfwImageDetails {
 public:
  explicit TImageDetailsForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TImageDetailsForm"; }

  std::u16string ContributedBy() const override;
  void SetContributedBy(const std::u16string& Value) override;
  std::u16string LinkTable() const override;
  void SetLinkTable(const std::u16string& Value) override;
  double DateTaken() const;
  void SetDateTaken(double Value);
  std::u16string Description() const override;
  bool Execute() override { return ShowModal() == mrOk; }

  TLabel* lblContribute = nullptr;
  TLabel* lblLinkTable = nullptr;
  TLabel* lblDateTaken = nullptr;
  TLabel* lblDescription = nullptr;
  TLabel* lblHelpText = nullptr;
  TEdit* edtContribute = nullptr;
  TEdit* edtLinkTable = nullptr;
  TDateEdit* edtDateTaken = nullptr;
  TMemo* memoDescription = nullptr;
  TButton* btnOK = nullptr;
};

}  // namespace kvr
