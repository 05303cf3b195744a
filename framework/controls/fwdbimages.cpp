/*
 * Shows pictures stored as JPEG bytes and lets a signature be stored back the same way. The image
 * control looks its picture up itself: Execute queries the Images table through its own query,
 * decodes the bytes and shows or hides the holder panel. The signature control follows a data link
 * instead: each change notification ends in DataChanged, which fills the picture lying over the
 * pad. Its clicks put the data set into edit state, and only OKClick writes the field and posts.
 * Both treat a null field and empty bytes alike, as no picture.
 */
#include "framework/controls/fwdbimages.h"

#include "engine/components/kvrcompliterals.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uipictures.h"

namespace kvr {

// ---- TfwDBImageWithSplitter ----

TfwDBImageWithSplitter::TfwDBImageWithSplitter(TComponent* aOwner, const std::u16string& aDataField, TAlign aPos,
                                               bool aWithSplitter)
    : TImage(aOwner), j(std::make_unique<TJPEGImage>()) {
  HolderPanel = Make<TPanel>(aOwner);
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) HolderPanel->SetParent(Parent);
  HolderPanel->SetBevelOuter(bvNone);
  HolderPanel->SetConstraints(TSizeConstraints{3, 3, 0, 0});
  HolderPanel->SetCaption(u"no image");
  HolderPanel->Font().SetColor(0x00808080);
  HolderPanel->Font().SetSize(10);
  SetAutoSize(false);
  SetStretch(true);
  SetParent(HolderPanel);
  SetAlign(alClient);
  HolderPanel->SetAlign(aPos);
  if (aWithSplitter) {
    // The splitter needs a windowed owner: it lives with the holder's.
    Splitter = Make<TfwSplitter>(aOwner, alTop);
    // The splitter goes 10 beyond the holder's inner edge, so it lies between the holder and the
    // remaining space. With alTop, a holder at top 0 and 100 high puts it at 110. An alignment
    // without such an edge, such as alClient, hides it.
    Splitter->SetAlign(aPos);
    switch (aPos) {
      case alTop: Splitter->SetTop(HolderPanel->Top() + HolderPanel->Height() + 10); break;
      case alBottom: Splitter->SetTop(HolderPanel->Top() - 10); break;
      case alLeft: Splitter->SetLeft(HolderPanel->Left() + HolderPanel->Width() + 10); break;
      case alRight: Splitter->SetLeft(HolderPanel->Left() - 10); break;
      default: Splitter->SetVisible(false); break;
    }
  }
  DataField = aDataField;
  SetHint(u"Click to view and change image");
  SetShowHint(SystemSettings().ApplicationShowHint);
  PhotoQ = Make<TfwQuery>(this);
}

TfwDBImageWithSplitter::~TfwDBImageWithSplitter() { DebugTrace(ClassName() + u" Destructor"); }

void TfwDBImageWithSplitter::Execute(int32_t aID, const std::u16string& aLinkTable) {
  // ID starts at 0, so Execute(0) on a new control does nothing.
  if (aID == ID || !FrameworkServices().DBConnected()) return;
  if (DataField.empty()) {
    Application().Beep();
    return;
  }
  // Stored only after the checks above, so a call made while not connected can be repeated later
  // with the same ID. It is also what Click hands to the viewer.
  ID = aID;
  try {
    // With DataField Photo and aID 42 this gives SELECT "Photo" FROM "Images" WHERE LinkID = 42.
    // The trailing blank keeps the optional AND condition apart from the number.
    std::u16string SQL = FormatValues(u" SELECT \"%s\" FROM \"Images\" WHERE LinkID = %d ", DataField, aID);
    if (!aLinkTable.empty()) SQL += u"AND LinkTable = " + TKVRSQLLiterals::QuotedSQLStr(aLinkTable) + u" ";
    PhotoQ->RefreshData(SQL);
    // No row, a null column and zero bytes all leave Bytes empty and end in ClearImage.
    TField* F = PhotoQ->Active() && !PhotoQ->Eof() ? PhotoQ->Fields(0) : nullptr;
    const std::vector<uint8_t> Bytes = F != nullptr && !F->IsNull() ? F->AsBytes() : std::vector<uint8_t>();
    if (Bytes.empty()) {
      ClearImage();
    } else {
      j->LoadFromBytes(Bytes.data(), Bytes.size());
      Picture().Assign(j.get());
      HolderPanel->SetCaption(u"");
      HolderPanel->SetVisible(true);
    }
    PhotoQ->CloseUnprepare();
  } catch (const std::exception&) {
    // A picture that cannot be read is shown as none; the lookup stays silent.
    ClearImage();
  }
}

void TfwDBImageWithSplitter::ClearImage() {
  Picture().Assign(nullptr);
  HolderPanel->SetCaption(u"no image");
  HolderPanel->SetVisible(false);
}

void TfwDBImageWithSplitter::Click() {
  TImage::Click();
  // Without a viewer the click does no more than the base class does.
  if (IfwImageViewer* Viewer = ImageViewer()) Viewer->ShowImage(DataField, ID, u"Images");
}

// ---- TfwDBSignatureCapture ----

TfwDBSignatureCapture::TfwDBSignatureCapture(TComponent* aOwner)
    : TfwSignatureCapture(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  FDataLink->SetControl(this);
  FDataLink->OnDataChange = [this] { DataChanged(this); };
  // The pad's own click handler is kept and runs first, since assigning OnClick replaces it.
  TNotifyEvent PadClick = SigCapture->OnClick;
  SigCapture->OnClick = [this, PadClick](TObject* Sender) {
    if (PadClick) PadClick(Sender);
    StartEditing();
    btnClear->SetEnabled(true);
  };
  OnClick = [this](TObject*) {
    StartEditing();
    btnClear->SetEnabled(true);
  };
  ImageHolder = Make<TImage>(this);
  ImageHolder->SetParent(this);
  ImageHolder->SetAlign(alClient);
  ImageHolder->SetStretch(true);
  ImageHolder->SetVisible(false);
}

TfwDBSignatureCapture::~TfwDBSignatureCapture() {
  // The handler captures this, so it is detached before the link is destroyed and no late
  // notification reaches a control being torn down.
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
}

TDataSource* TfwDBSignatureCapture::DataSource() const { return FDataLink->DataSource(); }
void TfwDBSignatureCapture::SetDataSource(TDataSource* Value) { FDataLink->SetDataSource(Value); }
const std::u16string& TfwDBSignatureCapture::DataField() const { return FDataLink->FieldName(); }
void TfwDBSignatureCapture::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); }

void TfwDBSignatureCapture::StartEditing() {
  TDataSet* DataSet = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  // An edit or insert already under way is left as it is, and a closed data set is not touched.
  if (DataSet != nullptr && DataSet->Active() && DataSet->State() != dsEdit && DataSet->State() != dsInsert)
    DataSet->Edit();
}

void TfwDBSignatureCapture::DataChanged(TObject*) {
  // Entering edit state from ClearClick can raise a data change, which would bring the stored
  // signature back over the pad just cleared.
  if (ClearClicked || Application().Terminated() || DataField().empty()) return;
  TField* F = FDataLink->Field();
  if (F == nullptr) return;
  const std::vector<uint8_t> Bytes = F->IsNull() ? std::vector<uint8_t>() : F->AsBytes();
  if (!Bytes.empty()) {
    btnClear->SetEnabled(true);
    ImageHolder->SetVisible(true);
    SignatureJPG().LoadFromBytes(Bytes.data(), Bytes.size());
    ImageHolder->Picture().Assign(&SignatureJPG());
  } else {
    SigCapture->Clear();
    ImageHolder->SetVisible(false);
  }
}

void TfwDBSignatureCapture::ClearClick() {
  TfwSignatureCapture::ClearClick();
  ClearClicked = true;
  try {
    ImageHolder->SetVisible(false);
    SigCapture->Clear();
    StartEditing();
  } catch (...) {
    // Left set after an exception, the flag would make DataChanged ignore every later record.
    ClearClicked = false;
    throw;
  }
  ClearClicked = false;
}

void TfwDBSignatureCapture::OKClick() {
  TfwSignatureCapture::OKClick();
  // An unbound pad ends here quietly after the base handling; one bound to a source without an
  // open record raises below.
  if (DataSource() == nullptr) return;
  TDataSet* DataSet = DataSource()->DataSet();
  TField* F = FDataLink->Field();
  if (DataSet == nullptr || !DataSet->Active() || DataSet->IsEmpty() || F == nullptr)
    throw EDatabaseError(u"Cannot post image data, dataset is not \"active\" or there is no record present.");
  // The field can be written only in edit or insert state, so this comes before SetAsBytes, and
  // Post then ends that state.
  StartEditing();
  F->SetAsBytes(SignatureJPG().SaveToBytes());
  DataSet->Post();
}

}  // namespace kvr
