/*
 * Shows prepared report pages as bitmaps drawn by a TReportPrintJob. SetPages resets the page, the
 * last match and the thumbnails; SetPage, SetZoom and Find then change one part of that state and
 * end in ShowPage, which redraws the sheet and runs OnPageChanged. Pages are numbered from 1,
 * while the vectors holding pages and thumbnails start at 0.
 */
#include "platform/ui/report/reportpreview.h"

#include "platform/os/oslocale.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uicontainers.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uipictures.h"

#include <algorithm>

namespace kvr {

TReportPreviewBox::TReportPreviewBox(TComponent* AOwner) : TPanel(AOwner) {
  SetBevelOuter(bvNone);
  Thumbnails = Make<TScrollBox>(this);
  Thumbnails->SetParent(this);
  Thumbnails->SetAlign(alLeft);
  Thumbnails->SetWidth(ThumbnailWidth + 36);
  Thumbnails->SetColor(clAppWorkSpace);
  Thumbnails->SetVisible(false);
  // The sheet lies on a dark desk, so that its edges show.
  Desk = Make<TScrollBox>(this);
  Desk->SetParent(this);
  Desk->SetAlign(alClient);
  Desk->SetColor(clAppWorkSpace);
  PageImage = Make<TImage>(this);
  PageImage->SetParent(Desk);
  PageImage->SetLeft(12);
  PageImage->SetTop(12);
  PageImage->SetAutoSize(true);
  ShowPage();
}

TReportPreviewBox::~TReportPreviewBox() = default;

void TReportPreviewBox::SetPages(const TReportPages* Pages) {
  FPages = Pages;
  FJob.reset();
  if (FPages != nullptr) FJob = std::make_unique<TReportPrintJob>(*FPages);
  FPage = 1;
  // The last match indexes into the old pages, so it has to go before ShowPage could frame it.
  FFoundPage = 0;
  FFoundItem = -1;
  // DrawThumbnails returns at once while thumbnails exist, so the old ones are removed first. A
  // hidden column stays empty until it is shown.
  ClearThumbnails();
  if (Thumbnails->Visible()) DrawThumbnails();
  ShowPage();
}

void TReportPreviewBox::ClearThumbnails() {
  for (TImage* Thumb : FThumbs) Thumb->Free();
  FThumbs.clear();
}

void TReportPreviewBox::DrawThumbnails() {
  if (!FThumbs.empty() || FJob == nullptr) return;
  // Each page drawn small enough to be ThumbnailWidth wide, one under the other.
  const int32_t Dpi = std::max(1, 96 * ThumbnailWidth / std::max(1, FJob->PageWidth()));
  // A page 794 wide and 1123 high gives 12 dpi and a Height of 141, which puts the second
  // thumbnail at 165. The floors of 1 avoid a division by zero and a resolution of 0.
  const int32_t Height = ThumbnailWidth * FJob->PageHeight() / std::max(1, FJob->PageWidth());
  for (int32_t P = 1; P <= PageCount(); ++P) {
    auto* Thumb = Make<TImage>(this);
    Thumb->SetParent(Thumbnails);
    Thumb->SetBounds(12, 12 + (P - 1) * (Height + 12), ThumbnailWidth, Height);
    Thumb->SetStretch(true);
    Thumb->SetProportional(true);
    Thumb->SetHint(u"Page " + IntToStr(P));
    Thumb->SetShowHint(true);
    std::unique_ptr<TBitmap> Small = FJob->Image(P, Dpi);
    Thumb->Picture().SetGraphic(Small.get());
    Thumb->OnClick = [this, P](TObject*) { SetPage(P); };
    FThumbs.push_back(Thumb);
  }
}

void TReportPreviewBox::SetPage(int32_t Value) {
  // With no pages the upper bound is still 1, since std::clamp needs a range that is not reversed.
  // Page 9 of 5 becomes 5.
  Value = std::clamp(Value, 1, std::max(1, PageCount()));
  if (Value == FPage) return;
  FPage = Value;
  ShowPage();
}

void TReportPreviewBox::SetZoom(double Value) {
  Value = std::clamp(Value, 0.2, 4.0);
  if (Value == FZoom) return;
  FZoom = Value;
  ShowPage();
}

bool TReportPreviewBox::ThumbnailsVisible() const { return Thumbnails->Visible(); }
void TReportPreviewBox::SetThumbnailsVisible(bool Value) {
  if (Value) DrawThumbnails();
  Thumbnails->SetVisible(Value);
}

bool TReportPreviewBox::Find(const std::u16string& Text, bool FromTop) {
  if (Text.empty() || PageCount() == 0) return false;
  const std::u16string Wanted = OSUpperCase(0, Text);
  int32_t StartPage = 1, StartItem = 0;
  // After a match at item 4 of page 3 the search goes on at item 5 there; later pages start at
  // item 0. The page shown plays no part.
  if (!FromTop && FFoundPage > 0) StartPage = FFoundPage, StartItem = FFoundItem + 1;
  for (int32_t P = StartPage; P <= PageCount(); ++P) {
    const std::vector<TReportItem>& Items = FPages->Pages[static_cast<size_t>(P - 1)];
    for (size_t I = P == StartPage ? static_cast<size_t>(StartItem) : 0; I < Items.size(); ++I) {
      if (Items[I].Kind != rokText) continue;
      if (OSUpperCase(0, Items[I].PageText(P, PageCount())).find(Wanted) == std::u16string::npos) continue;
      FFoundPage = P;
      FFoundItem = static_cast<int32_t>(I);
      // SetPage would return early for a match on the page already shown and leave the new frame
      // unpainted.
      FPage = P;
      ShowPage();
      return true;
    }
  }
  // Forgetting the match removes its frame on the repaint and makes the next search start at the
  // top.
  FFoundPage = 0;
  FFoundItem = -1;
  ShowPage();
  return false;
}

void TReportPreviewBox::ShowPage() {
  const int32_t Count = PageCount();
  if (Count > 0 && static_cast<size_t>(FPage) <= FThumbs.size()) Thumbnails->ScrollInView(FThumbs[static_cast<size_t>(FPage - 1)]);
  if (Count == 0) {
    PageImage->Picture().Assign(nullptr);
  } else {
    const int32_t Dpi = std::max(1, static_cast<int32_t>(96 * FZoom + 0.5));
    std::unique_ptr<TBitmap> Sheet = FJob->Image(FPage, Dpi);
    if (FFoundPage == FPage && FFoundItem >= 0) {
      // The match is framed where it was printed, scaled as the sheet is.
      const TReportItem& Item = FPages->Pages[static_cast<size_t>(FPage - 1)][static_cast<size_t>(FFoundItem)];
      // At zoom 1.5 a Left of 40 becomes 60, and the frame starts 2 pixels further out at 58.
      auto Scale = [this](int32_t V) { return static_cast<int32_t>(V * FZoom + 0.5); };
      TCanvas& C = Sheet->Canvas();
      C.Pen().SetColor(clRed);
      C.Pen().SetWidth(2);
      C.Pen().SetStyle(psSolid);
      C.Brush().SetStyle(bsClear);
      C.Rectangle(Scale(Item.Left) - 2, Scale(Item.Top) - 2, Scale(Item.Left + Item.Width) + 2,
                  Scale(Item.Top + Item.Height) + 2);
    }
    PageImage->Picture().SetGraphic(Sheet.get());
  }
  // Runs on each repaint, so also after a zoom change or a search without a match.
  if (OnPageChanged) OnPageChanged();
}

}  // namespace kvr
