// The report engine's preview control: prepared pages shown one at a time inside any parent, with page
// navigation, a zoom factor, a column of page thumbnails (drawn when first shown) and a text search
// that marks the match. It paints from the
// pages it is given, which it does not own. GUI thread only.
#pragma once

#include "platform/ui/report/report.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TImage;
class TScrollBox;

class TReportPreviewBox : public TPanel {
 public:
  explicit TReportPreviewBox(TComponent* AOwner);
  ~TReportPreviewBox() override;
  std::u16string ClassName() const override { return u"TReportPreviewBox"; }

  // Shows Pages from the first page (nullptr shows nothing). The caller keeps Pages alive and unchanged
  // while they are shown, and sets them again after preparing anew.
  void SetPages(const TReportPages* Pages);
  // Paints the page shown again after its items changed (the pages themselves the same).
  void PagesChanged() { ShowPage(); }
  const TReportPages* Pages() const { return FPages; }
  int32_t PageCount() const { return FPages ? FPages->PageCount() : 0; }
  // The page shown, 1-based (0 while there are no pages); setting holds it to the pages.
  int32_t Page() const { return PageCount() > 0 ? FPage : 0; }
  void SetPage(int32_t Value);
  // 1 is the page at its own size (96 dpi); held between 0.2 and 4.
  double Zoom() const { return FZoom; }
  void SetZoom(double Value);
  bool ThumbnailsVisible() const;
  // Showing the column draws the thumbnails not drawn yet; a click on one shows its page.
  void SetThumbnailsVisible(bool Value);
  // The drawn thumbnails, one per page in order (none until the column is first shown).
  int32_t ThumbnailCount() const { return static_cast<int32_t>(FThumbs.size()); }
  TImage* Thumbnail(int32_t Index) const { return FThumbs.at(static_cast<size_t>(Index)); }
  static constexpr int32_t ThumbnailWidth = 100;

  // Finds Text (ignoring case) in the printed texts: from the first page with FromTop, else after the
  // last match. Shows the match's page with the match framed and answers true; false (the page kept,
  // the next search starting at the top again) when there is none further.
  bool Find(const std::u16string& Text, bool FromTop);
  // The page and the item index within it of the last match; 0 and -1 when there is none.
  int32_t FoundPage() const { return FFoundPage; }
  int32_t FoundItem() const { return FFoundItem; }

  // Runs after the page shown or the pages changed.
  std::function<void()> OnPageChanged;

  TScrollBox* Thumbnails;
  TScrollBox* Desk;
  TImage* PageImage;

 private:
  void ShowPage();
  void ClearThumbnails();
  void DrawThumbnails();
  std::vector<TImage*> FThumbs;
  const TReportPages* FPages = nullptr;
  std::unique_ptr<TReportPrintJob> FJob;
  int32_t FPage = 1;
  double FZoom = 1;
  int32_t FFoundPage = 0, FFoundItem = -1;
};

}  // namespace kvr
