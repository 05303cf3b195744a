// Signing on screen: the signature panel (a pad with "C&lear" and "&OK", three pen widths on its
// right-click menu) that hands over the signature as a bitmap and a JPEG picture on OK, and the modal
// form around it that answers the signature of one run. GUI thread only.
#pragma once

#include "framework/dialogs/uInputForms.h"
#include "platform/ui/uistdctrls.h"

#include <memory>
#include <string>

namespace kvr {

class TBitmap;
class TJPEGImage;
class TMenuItem;
class TSignaturePad;

// The pen widths the pad's menu offers, in pixels, and the one it starts with.
inline constexpr int32_t fwSignaturePenWidths[3] = {2, 4, 6};
inline constexpr int32_t fwSignatureStartPenWidth = 4;

class TfwSignatureCapture : public TPanel {
 public:
  // The panel in the GUI font, 300 to 500 high, anchored on all sides; both buttons disabled until the
  // pad is clicked, then enabled for good.
  explicit TfwSignatureCapture(TComponent* aOwner);
  ~TfwSignatureCapture() override;
  std::u16string ClassName() const override { return u"TfwSignatureCapture"; }

  // Clears the pad; the pictures keep the last OK's signature.
  virtual void ClearClick();
  // The pad's rendering (its size, no hint) becomes SignatureBMP and, compressed, SignatureJPG; then
  // OnOKClick runs with the panel as sender.
  virtual void OKClick();

  TNotifyEvent OnOKClick;

  TButton* btnOK = nullptr;
  TMenuItem* miPenWidth1 = nullptr;
  TMenuItem* miPenWidth2 = nullptr;
  TMenuItem* miPenWidth3 = nullptr;
  TPanel* pnlTop = nullptr;
  TButton* btnClear = nullptr;
  TSignaturePad* SigCapture = nullptr;
  // Owned by the panel; empty until the first OK.
  TBitmap& SignatureBMP() { return *FSignatureBMP; }
  TJPEGImage& SignatureJPG() { return *FSignatureJPG; }

 private:
  std::unique_ptr<TBitmap> FSignatureBMP;
  std::unique_ptr<TJPEGImage> FSignatureJPG;
};

class TfwSignatureCaptureForm : public TfwBaseInputForm {
 public:
  explicit TfwSignatureCaptureForm(TComponent* AOwner);
  ~TfwSignatureCaptureForm() override;
  std::u16string ClassName() const override { return u"TfwSignatureCaptureForm"; }

  // Shows the one shared form (made on first use, owned by the application) modally and answers the
  // signature taken by OK in this run; an empty bitmap when the run ended otherwise (the window's
  // frame), which callers take as cancelled. The bitmap belongs to the panel and keeps the last OK's
  // signature until the next.
  static const TBitmap& GetSignatureBMP();

  TfwSignatureCapture* SignatureCapture = nullptr;
};

}  // namespace kvr
