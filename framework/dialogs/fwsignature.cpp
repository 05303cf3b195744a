/*
 * Takes a signature drawn on screen and hands it back as a picture. Clicking the pad enables the
 * panel's two buttons; OK renders the pad into the panel's bitmap, derives the JPEG from it and
 * then calls OnOKClick. The form hooks that event to end its modal run with mrOk, and the static
 * GetSignatureBMP turns that result into a reference to the panel's bitmap or to an empty one. One
 * form serves successive runs, so the reference stays tied to that form.
 */
#include "framework/dialogs/fwsignature.h"

#include "framework/dialogs/fwguiblocks.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipictures.h"

namespace kvr {

namespace {

// Set by the first GetSignatureBMP and reset by the form's destructor, so that after the
// application frees the form no dangling pointer is used.
TfwSignatureCaptureForm* GSignatureForm = nullptr;

// GetSignatureBMP answers by reference, so the empty bitmap must outlive the call; the local
// static provides that.
const TBitmap& NoSignature() {
  static const TBitmap Empty;
  return Empty;
}

}  // namespace

// ---- TfwSignatureCapture ----

TfwSignatureCapture::TfwSignatureCapture(TComponent* aOwner)
    : TPanel(aOwner), FSignatureBMP(std::make_unique<TBitmap>()), FSignatureJPG(std::make_unique<TJPEGImage>()) {
  SetCaption(u"");
  UseGUIFont(Font());
  TSizeConstraints Limits = Constraints();
  Limits.MinHeight = 300;
  Limits.MaxHeight = 500;
  SetConstraints(Limits);
  SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});

  SigCapture = Make<TSignaturePad>(this);
  SigCapture->SetParent(this);
  SigCapture->SetAlign(alClient);
  SigCapture->SetPenWidth(fwSignatureStartPenWidth);
  SigCapture->SetText(u"Sign here.");
  SigCapture->OnClick = [this](TObject*) {
    btnClear->SetEnabled(true);
    btnOK->SetEnabled(true);
  };

  auto* Menu = Make<TPopupMenu>(this);
  // One index ties the three arrays together: I = 1 gives "Pen Width &2", 4 pixels and
  // miPenWidth2. The array holds the addresses of the members so that the loop can fill them.
  TMenuItem** Items[] = {&miPenWidth1, &miPenWidth2, &miPenWidth3};
  const char16_t* Captions[] = {u"Pen Width &1", u"Pen Width &2", u"Pen Width &3"};
  for (int I = 0; I < 3; ++I) {
    TMenuItem* Item = Make<TMenuItem>(this);
    Item->SetCaption(Captions[I]);
    Item->SetTag(fwSignaturePenWidths[I]);
    Item->OnClick = [this, Item](TObject*) { SigCapture->SetPenWidth(static_cast<int32_t>(Item->Tag())); };
    Menu->Items().Add(Item);
    *Items[I] = Item;
  }
  SetPopupMenu(SigCapture, Menu);

  pnlTop = Make<TPanel>(this);
  pnlTop->SetParent(this);
  pnlTop->SetAlign(alTop);
  pnlTop->SetHeight(60);

  // The buttons stand on the panel itself, over the top strip.
  btnClear = Make<TButton>(this);
  btnClear->SetParent(this);
  btnClear->SetBounds(8, 8, 120, 44);
  btnClear->SetCaption(u"C&lear");
  btnClear->SetEnabled(false);
  btnClear->SetTabOrder(0);
  btnClear->OnClick = [this](TObject*) { ClearClick(); };
  btnOK = Make<TButton>(this);
  btnOK->SetParent(this);
  // The button is 120 wide, so this leaves 8 pixels at the right edge; the akRight anchor keeps
  // that gap when the panel is resized.
  btnOK->SetBounds(Width() - 128, 8, 120, 44);
  btnOK->SetAnchors(TAnchors{akTop, akRight});
  btnOK->SetCaption(u"&OK");
  btnOK->SetEnabled(false);
  btnOK->SetTabOrder(1);
  btnOK->OnClick = [this](TObject*) { OKClick(); };
}

TfwSignatureCapture::~TfwSignatureCapture() = default;

void TfwSignatureCapture::ClearClick() { SigCapture->Clear(); }

void TfwSignatureCapture::OKClick() {
  // The order matters: the JPEG is made from the bitmap, and both must be complete before the
  // handler runs, since it may end the modal run whose caller reads them.
  SigCapture->SaveToBitmap(*FSignatureBMP);
  FSignatureJPG->Assign(FSignatureBMP.get());
  if (OnOKClick) OnOKClick(this);
}

// ---- TfwSignatureCaptureForm ----

TfwSignatureCaptureForm::TfwSignatureCaptureForm(TComponent* AOwner) : TfwBaseInputForm(AOwner) {
  SetBorderIcons(TBorderIcons{biSystemMenu});
  SetBorderStyle(bsSizeToolWin);
  SetPosition(poScreenCenter);
  SetCaption(u"Signature Capture Form");
  SetClientWidth(634);
  SetClientHeight(299);
  Font().SetSize(11);
  SignatureCapture = Make<TfwSignatureCapture>(this);
  SignatureCapture->SetParent(this);
  SignatureCapture->SetAlign(alClient);
  // OK ends the run with its own result, which tells a signature from a close by the frame.
  SignatureCapture->OnOKClick = [this](TObject*) {
    if (Modal()) SetModalResult(mrOk);
    else Close();
  };
}

TfwSignatureCaptureForm::~TfwSignatureCaptureForm() {
  if (GSignatureForm == this) GSignatureForm = nullptr;
}

const TBitmap& TfwSignatureCaptureForm::GetSignatureBMP() {
  if (GSignatureForm == nullptr) GSignatureForm = Make<TfwSignatureCaptureForm>(&Application());
  // This also hides the signature of an earlier run, which the panel still holds after a cancelled
  // one.
  if (GSignatureForm->ShowModal() != mrOk) return NoSignature();
  return GSignatureForm->SignatureCapture->SignatureBMP();
}

}  // namespace kvr
