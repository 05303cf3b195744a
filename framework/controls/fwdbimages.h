// The pictures of records: the picture the Images table keeps for a record (in a holder panel with an
// optional splitter; a click opens the shared image viewer), the JPEG picture of a record's own binary
// column, and the signature pad whose signature is stored in a record as a JPEG. The image viewer comes
// by registered class name. GUI thread only.
#pragma once

#include "framework/dialogs/fwimagestore.h"
#include "framework/dialogs/fwsignature.h"
#include "platform/ui/uidbctrls.h"
#include "platform/ui/uiimagectrls.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TDataSource;
class TField;
class TFieldDataLink;
class TJPEGImage;
class TSplitter;
class TfwQuery;

class TfwDBImageWithSplitter : public TImage {
 public:
  // The holder panel (owned by and placed in aOwner, aligned by aPos, "no image" in grey) holds the
  // picture; with aWithSplitter a splitter beside it.
  TfwDBImageWithSplitter(TComponent* aOwner, const std::u16string& aDataField, TAlign aPos, bool aWithSplitter);
  ~TfwDBImageWithSplitter() override;
  std::u16string ClassName() const override { return u"TfwDBImageWithSplitter"; }

  // Shows the picture of record aID (of aLinkTable, when given, so that another table's record of the
  // same ID does not lend its picture). Nothing for the ID shown already or while not connected; a beep
  // without a data field. Lookup failures show the empty state and are not reported.
  void Execute(int32_t aID, const std::u16string& aLinkTable = {});
  // The empty picture: holder hidden with "no image".
  void ClearImage();
  void Click() override;

  TPanel* HolderPanel = nullptr;
  TfwQuery* PhotoQ = nullptr;
  TSplitter* Splitter = nullptr;
  std::u16string DataField;
  int32_t ID = 0;
  TJPEGImage& JPEG() { return *j; }

 private:
  std::unique_ptr<TJPEGImage> j;
};

// The JPEG picture of a binary column of the record.
class TfwDBImage : public TDBImage {
 public:
  explicit TfwDBImage(TComponent* aOwner) : TDBImage(aOwner) {}
  std::u16string ClassName() const override { return u"TfwDBImage"; }
  std::u16string ImageFieldName;
};

class TfwDBSignatureCapture : public TfwSignatureCapture {
 public:
  // A press on the pad puts the data set into edit state.
  explicit TfwDBSignatureCapture(TComponent* aOwner);
  ~TfwDBSignatureCapture() override;
  std::u16string ClassName() const override { return u"TfwDBSignatureCapture"; }

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);

  // A stored signature is shown over the pad; none shows the bare pad. Ignored during a Clear click.
  virtual void DataChanged(TObject* Sender);
  // Clears the pad and the shown signature.
  void ClearClick() override;
  // Stores the signature as a JPEG in the bound field and posts; without an open record raises
  // EDatabaseError "Cannot post image data, dataset is not \"active\" or there is no record present.".
  void OKClick() override;

  bool ClearClicked = false;
  TImage* ImageHolder = nullptr;

 private:
  void StartEditing();
  std::unique_ptr<TFieldDataLink> FDataLink;
};

}  // namespace kvr
