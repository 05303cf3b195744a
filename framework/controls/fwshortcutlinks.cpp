/*
 * Fills a bar with one button for each linked record and lets a click open or close that record's
 * window. A button carries all that its click needs: the table name as its caption and the
 * record's number as its tag. AddLink stores both, and LinkClick reads them back to find the
 * business object or the image viewer.
 */
#include "framework/controls/fwshortcutlinks.h"

#include "framework/controls/fwdbimages.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiimagelist.h"

namespace kvr {

TfwShortcutLinksBarButton::TfwShortcutLinksBarButton(TComponent* aOwner, int32_t aID, int32_t aImageIndex,
                                                     const std::u16string& aCaption, TNotifyEvent aClick)
    : TToolButton(aOwner) {
  SetCaption(aCaption);
  SetImageIndex(aImageIndex);
  SetTag(aID);
  OnClick = std::move(aClick);
  // Placed before joining the bar, which then lays it out after the others.
  SetLeft(4);
  if (auto* Holder = dynamic_cast<TWinControl*>(aOwner)) SetParent(Holder);
  SetHint(u"\"" + aCaption + u"\" record, ID: " + IntToStr(aID));
  SetShowHint(true);
}

TfwShortcutLinksBar::TfwShortcutLinksBar(TComponent* aOwner) : TToolbar(aOwner) {
  SetImages(ImageResources().FrameworkImageList);
  SetShowHint(true);
  CreateGUI();
}

void TfwShortcutLinksBar::CreateGUI() {
  SetAlign(alBottom);
  SetAutoSize(true);
  SetConstraints(TSizeConstraints{30, 10, 0, 0});
  SetWrap(true);
  SetTextOptions(0);
}

TfwShortcutLinksBarButton* TfwShortcutLinksBar::AddLink(int32_t aID, int32_t aImageIndex,
                                                        const std::u16string& aLinkTable) {
  return Make<TfwShortcutLinksBarButton>(this, aID, aImageIndex, aLinkTable,
                                         [this](TObject* Sender) { LinkClick(Sender); });
}

// The loop ends only because a freed control leaves the bar and lowers ControlCount.
void TfwShortcutLinksBar::Clear() {
  while (ControlCount() > 0) Controls(ControlCount() - 1)->Free();
}

void TfwShortcutLinksBar::LinkClick(TObject* Sender) {
  auto* Button = dynamic_cast<TfwShortcutLinksBarButton*>(Sender);
  if (Button == nullptr) return;
  // Copied out first, because a business object can clear the bar through ClearShortcutLinks,
  // which frees its buttons.
  const std::u16string Table = Button->Caption();
  const int32_t ID = Button->ID();
  if (Table == u"Images") {
    if (IfwImageViewer* Viewer = ImageViewer()) Viewer->ShowImage(u"Image", ID, u"Images");
    return;
  }
  TfwBusinessObject* BO = BusObjByName(Table);
  if (BO == nullptr) return;
  // With record 7 on show, link 7 closes the window, while link 9 falls through and moves the same
  // window to record 9.
  if (BO->Visible() && BO->ID() == ID) {
    BO->Close();
    return;
  }
  BO->SetID(ID);
  BO->SetParent(nullptr);
}

}  // namespace kvr
