/*
 * Keeps the program's one list of loaded reports, shows them in a shared preview with its toolbar,
 * and offers both to the rest of the program through hooks. A report is found by name or identity,
 * loaded from its resource on first request, and linked to the preview, which shows the report's
 * own pages and exports, prints or edits from them. The list, the preview and the reports hold
 * plain pointers to each other, kept valid by free notifications that clear them when the other
 * side goes. SetPageControl needs a main form and makes the preview, so it has to run before a
 * data table can be printed. InstallReportServices fills the hooks, and they look the list up at
 * the time of each call.
 */
#include "framework/documents/kvrreportslist.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwupdatethreads.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/documents/kvrhtmlconverter.h"
#include "framework/documents/kvrhtmldataeditors.h"
#include "framework/documents/kvrhtmledtoolbar.h"
#include "framework/documents/kvrreport.h"
#include "framework/forms/fwgridforms.h"
#include "framework/model/fwhelpitemsq.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/model/fwresourcesq.h"
#include "framework/shell/fwhelpform.h"
#include "framework/shell/fwresourcerunner.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/os/osfile.h"
#include "platform/os/oslocale.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/report/report.h"
#include "platform/ui/report/reportpreview.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uicontainers.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uiprint.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kvr {

namespace {

// Returned by reference so that callers can set the pointer as well as read it. The list's
// destructor puts it back to null, after which the next ReportsList() call makes a new list.
TfwReportsList*& GReportsList() {
  static TfwReportsList* List = nullptr;
  return List;
}

// The lengths are compared first, which spares the upper-casing for names that cannot match.
bool ReportsListSameName(std::u16string_view A, std::u16string_view B) {
  return A.size() == B.size() && OSUpperCase(0, A) == OSUpperCase(0, B);
}

// ---- The page-text writers: one paragraph per printed line, its texts left to right ----

// The texts of each printed line of a page, in the order the lines were printed.
std::vector<std::vector<std::u16string>> ReportsListPageLines(const TReportPages& Pages, int32_t Page) {
  // Page counts from 1 while the page vector counts from 0. The items are gathered as pointers, so
  // sorting leaves the prepared page itself untouched.
  std::vector<const TReportItem*> Items;
  for (const TReportItem& Item : Pages.Pages[static_cast<size_t>(Page - 1)])
    if (Item.Kind == rokText) Items.push_back(&Item);
  // Sorted by line, then by left edge. The stable sort keeps items with the same line and left
  // edge in the order they had on the page.
  std::stable_sort(Items.begin(), Items.end(), [](const TReportItem* A, const TReportItem* B) {
    return A->Line != B->Line ? A->Line < B->Line : A->Left < B->Left;
  });
  std::vector<std::vector<std::u16string>> Lines;
  int32_t Last = -1;
  for (const TReportItem* Item : Items) {
    const std::u16string Text = Item->PageText(Page, Pages.PageCount());
    if (Text.empty()) continue;
    if (Lines.empty() || Item->Line != Last) Lines.emplace_back(), Last = Item->Line;
    Lines.back().push_back(Text);
  }
  return Lines;
}

// Works byte by byte on the UTF-8 form. That is sound because the bytes of a multi-byte character
// are all 0x80 or above and so cannot be mistaken for one of the four characters replaced here.
// The page written by ReportsListHtml declares the same encoding.
std::string ReportsListHtmlEscaped(const std::u16string& Text) {
  std::string Out;
  for (char C : Utf16ToUtf8(Text)) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      default: Out += C;
    }
  }
  return Out;
}

// Each printed page becomes a block of its own and each printed line a paragraph, its texts joined
// by one space. Positions, fonts and frames are not carried over; a page without texts still
// leaves an empty block.
std::string ReportsListHtml(const TReportPages& Pages, const std::u16string& Title) {
  std::string Out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    ReportsListHtmlEscaped(Title) + "</title>\n</head>\n<body>\n";
  for (int32_t P = 1; P <= Pages.PageCount(); ++P) {
    Out += "<div class=\"page\">\n";
    for (const std::vector<std::u16string>& Line : ReportsListPageLines(Pages, P)) {
      Out += "<p>";
      for (size_t I = 0; I < Line.size(); ++I) Out += (I ? " " : "") + ReportsListHtmlEscaped(Line[I]);
      Out += "</p>\n";
    }
    Out += "</div>\n";
  }
  return Out + "</body>\n</html>\n";
}

// RTF text is kept to 7-bit characters, so each UTF-16 unit from 0x80 up is written as a signed
// 16-bit decimal with a question mark for readers that do not know Unicode. The unit 0x20AC gives
// 8364, and 0xFF01 (65281) gives -255. A character outside the basic plane comes out as its two
// surrogates, one after the other.
std::string ReportsListRtfEscaped(const std::u16string& Text) {
  std::string Out;
  for (char16_t C : Text) {
    // Backslash and braces are RTF syntax and have to be caught before the plain ASCII branch, or
    // they would break the document's structure. Control characters other than the tab match no
    // branch and are dropped.
    if (C == u'\\' || C == u'{' || C == u'}') Out += '\\', Out += static_cast<char>(C);
    else if (C == u'\t') Out += "\\tab ";
    else if (C < 0x80 && C >= 0x20) Out += static_cast<char>(C);
    else if (C >= 0x80) Out += "\\u" + std::to_string(static_cast<int16_t>(C)) + "?";
  }
  return Out;
}

// The page break is written before every page but the first, so the document does not end in an
// empty page. Texts of one line are parted by tabs. The font size in the heading is in
// half-points, so 20 means 10 point.
std::string ReportsListRtf(const TReportPages& Pages) {
  std::string Out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20\n";
  for (int32_t P = 1; P <= Pages.PageCount(); ++P) {
    if (P > 1) Out += "\\page\n";
    for (const std::vector<std::u16string>& Line : ReportsListPageLines(Pages, P)) {
      for (size_t I = 0; I < Line.size(); ++I) Out += (I ? "\\tab " : "") + ReportsListRtfEscaped(Line[I]);
      Out += "\\par\n";
    }
  }
  return Out + "}\n";
}

// The file name of page Page of Count for the JPEG output.
std::u16string ReportsListJpegName(const std::u16string& FileName, int32_t Page, int32_t Count) {
  // One page keeps the name as chosen; several get their number before the extension, so
  // "out/a.jpg" becomes "out/a_2.jpg" for page 2 of 3. A dot counts as an extension only after the
  // last slash: "v1.2/list" has none and becomes "v1.2/list_1.jpg".
  if (Count == 1) return FileName;
  const size_t Slash = FileName.rfind(u'/');
  const size_t Dot = FileName.rfind(u'.');
  const bool HasExt = Dot != std::u16string::npos && (Slash == std::u16string::npos || Dot > Slash);
  const std::u16string Base = HasExt ? FileName.substr(0, Dot) : FileName;
  const std::u16string Ext = HasExt ? FileName.substr(Dot) : std::u16string(u".jpg");
  return Base + u"_" + IntToStr(Page) + Ext;
}

// The built-in template of the table printer: the title with the date, the cross-tab "Cross1" on a
// band printed once, the page number at the foot.
TReportTemplate ReportsListTableTemplate() {
  TReportTemplate T;
  T.Name = u"Automated Table Print";
  T.Page.Paper = ppA4;
  T.Page.Orientation = poPortrait;
  // With A4 at 210 mm wide, margins of 10 leave 190, which is the width given to the title, the
  // cross-tab and the page number. A change of margin or paper needs those widths changed too.
  T.Page.LeftMargin = T.Page.TopMargin = T.Page.RightMargin = T.Page.BottomMargin = 10;
  // Each band is filled completely before the next is added, because adding to the container may
  // move the earlier bands and leave a reference such as Title dangling.
  TReportBand& Title = T.Bands.emplace_back();
  Title.Kind = bkReportTitle;
  Title.Name = u"ReportTitle1";
  Title.Height = 12;
  TReportObject& Caption = Title.Objects.emplace_back();
  Caption.Name = u"TitleText";
  Caption.Width = 190;
  Caption.Height = 8;
  Caption.Text = std::u16string(fwTablePrintTitle) + u" [Date]";
  Caption.FontSize = 14;
  Caption.Bold = true;
  Caption.Align = raCenter;
  TReportBand& Data = T.Bands.emplace_back();
  // The cross-tab takes in all records by itself through OnFillCrossTab, so its band has to print
  // once; a band printed per record would repeat the whole grid for each. The kind decides this,
  // not the band's name.
  Data.Kind = bkSummary;
  Data.Name = u"MasterData1";
  Data.Height = 6;
  TReportObject& Cross = Data.Objects.emplace_back();
  Cross.Kind = rokCrossTab;
  // TablePrintDataset fills cells only for a cross-tab of exactly this name, so the two have to
  // change together.
  Cross.Name = u"Cross1";
  Cross.Width = 190;
  // A cell row is 6 mm: Calibri of 13 pixels with room for its frame.
  Cross.Height = 6;
  Cross.FontName = u"Calibri";
  Cross.FontSize = 10;
  Cross.Align = raCenter;
  Cross.Frame = true;
  TReportBand& Foot = T.Bands.emplace_back();
  Foot.Kind = bkPageFooter;
  Foot.Name = u"PageFooter1";
  Foot.Height = 6;
  TReportObject& PageNo = Foot.Objects.emplace_back();
  PageNo.Name = u"PageNumber";
  PageNo.Width = 190;
  PageNo.Height = 5;
  PageNo.Text = u"[Page#]";
  PageNo.Align = raCenter;
  return T;
}

// A caption's position is its TfwPrintChoice value: the selector casts the chosen index straight
// to the enum. Adding or moving a caption therefore needs the same change in the enum and in the
// range check of PrintChoice.
const char16_t* const ReportsListChoiceCaptions[] = {
    u"&Design, enables user to change the report", u"P&review, view the report before printing",
    u"&Print, call print dialog box directly",      u"Print &simple data-table listing grid",
    u"&Export to PDF",                              u"Export to &CSV",
    u"E&xit, without any action."};

}  // namespace

// Tells the preview that owns it when the report it watches is freed.
class TfwReportWatch : public TComponent {
 public:
  explicit TfwReportWatch(TComponent* aOwner) : TComponent(aOwner) {}
  std::u16string ClassName() const override { return u"TfwReportWatch"; }
  // Called with the component that is going, which may only be compared by address by then. The
  // preview sets it once and clears it in its destructor.
  std::function<void(TComponent*)> OnFreed;

 protected:
  // The watch's own removal is left out, so OnFreed hears only of other components, among them the
  // report the preview has registered it with.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent != this && OnFreed) OnFreed(AComponent);
  }
};

// ---- TfwPrintSelector ----

TfwPrintSelector::TfwPrintSelector(TComponent* AOwner) : TfwDialogForm(AOwner) {
  SetCaption(u"Print Selector");
  SetBorderStyle(bsToolWindow);
  SetClientWidth(320);
  SetClientHeight(190);
  RadioGroup = Make<TRadioGroup>(this);
  RadioGroup->SetParent(this);
  // The group takes the lower 160 of the 190 client height. The 30 left above hold the title and
  // the OK button, which ends at 4 + 25 = 29.
  RadioGroup->SetHeight(160);
  RadioGroup->SetAlign(alBottom);
  RadioGroup->SetCaption(u"Select Required Printing Option");
  RadioGroup->Font().SetSize(10);
  RadioGroup->Font().SetStyle(TFontStyles{});
  for (const char16_t* Caption : ReportsListChoiceCaptions) RadioGroup->Items().Add(Caption);
  btnClose = Make<TButton>(this);
  btnClose->SetParent(this);
  btnClose->SetCaption(u"&OK");
  btnClose->SetBounds(208, 4, 75, 25);
  btnClose->SetTabOrder(1);
  btnClose->SetModalResult(mrOk);
  btnClose->SetDefault(true);
  lbTitle = Make<TLabel>(this);
  lbTitle->SetParent(this);
  lbTitle->SetCaption(u"Select Print Option");
  lbTitle->SetLeft(8);
  lbTitle->SetTop(4);
  SetPrintChoice(pcPreview);
}

TfwPrintSelector::~TfwPrintSelector() { DebugTrace(ClassName() + u" Destroy"); }

TfwPrintChoice TfwPrintSelector::PrintChoice() const {
  const int32_t Index = RadioGroup->ItemIndex();
  // The choices are 0 to 6: none selected, or 7 and above, is outside them.
  if (Index < pcDesign || Index > pcNoAction) throw Exception(u"Print choice is outside the normal range. uReports 1447");
  return static_cast<TfwPrintChoice>(Index);
}

void TfwPrintSelector::SetPrintChoice(TfwPrintChoice Value) { RadioGroup->SetItemIndex(Value); }

// Enter confirms from whichever child control has the focus, not only from the button. True means
// the key is dealt with; every other key goes to the base form.
bool TfwPrintSelector::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  if (Key == VK_RETURN) {
    SetModalResult(mrOk);
    return true;
  }
  return TfwDialogForm::ChildKeyDown(Key, Shift);
}

// ---- TfwReportPreview ----

TfwReportPreview::TfwReportPreview(TComponent* aOwner) : TComponent(aOwner) {
  // The owner doubles as the parent of the panel, so it has to be a windowed control; the check
  // comes before anything is made.
  auto* Parent = dynamic_cast<TWinControl*>(aOwner);
  if (Parent == nullptr) throw Exception(u"The report preview must be owned by a windowed control");
  HolderPanel = Make<TPanel>(aOwner);
  HolderPanel->SetParent(Parent);
  HolderPanel->SetAlign(alClient);
  HolderPanel->SetBevelOuter(bvNone);
  PreviewBox = Make<TReportPreviewBox>(aOwner);
  PreviewBox->SetParent(HolderPanel);
  PreviewBox->SetAlign(alClient);
  // Panel and box belong to aOwner and not to this preview, so they can be freed first. These
  // notifications let the preview clear its pointers in that case.
  HolderPanel->FreeNotification(this);
  PreviewBox->FreeNotification(this);
  auto* Watch = Make<TfwReportWatch>(this);
  // The pages shown belong to the report, so the box has to let go of them the moment that report
  // is freed. The comparison leaves out components other than the report now shown.
  Watch->OnFreed = [this](TComponent* Freed) {
    if (Freed != FReport) return;
    FReport = nullptr;
    if (PreviewBox != nullptr) PreviewBox->SetPages(nullptr);
  };
  FReportWatch = Watch;

  pmExport = Make<TfwPopupMenu>(this);
  struct TExportItem {
    const char16_t *Caption, *Hint, *Title, *Filter, *Ext;
    void (TfwReportPreview::*Export)(const std::u16string&);
  };
  // Static because the menu handlers keep a reference to their entry and run long after the
  // constructor has returned. Each row ties a menu text and its file dialog settings to the method
  // that writes the format.
  static const TExportItem Exports[] = {
      {u"Export Report as &Word RTF File", u"Export as RTF", u"Export as RTF", u"RTF files (*.rtf)|*.rtf", u"rtf",
       &TfwReportPreview::ExportRTF},
      {u"Export Report as &Web Page / HTML File", u"Export as HTML", u"Export as HTML", u"HTML files (*.html)|*.html",
       u"html", &TfwReportPreview::ExportHTML},
      {u"Export Report as Acrobat &PDF File", u"", u"Export as PDF", u"PDF files (*.pdf)|*.pdf", u"pdf",
       &TfwReportPreview::ExportPDF},
      {u"Export Report as &Excel Spreadsheet File", u"", u"Export as Excel", u"Excel files (*.xlsx)|*.xlsx", u"xlsx",
       &TfwReportPreview::ExportXLSX},
      {u"Export Report as &Jpg graphic File", u"", u"Export as JPEG", u"JPEG files (*.jpg)|*.jpg", u"jpg",
       &TfwReportPreview::ExportJPEG}};
  for (const TExportItem& Item : Exports)
    pmExport->AddItem(Item.Caption, [this, &Item](TObject*) {
      TFileDialogOptions Options;
      Options.Title = Item.Title;
      Options.Filter = Item.Filter;
      Options.DefaultExt = Item.Ext;
      std::u16string FileName;
      // Cancelling the dialog ends the export with nothing written.
      if (!Dialogs().SaveFile(Options, FileName)) return;
      // The export methods raise on failure. The error is shown here so that it does not leave the
      // menu handler.
      try {
        (this->*Item.Export)(FileName);
      } catch (const std::exception& E) {
        MessageDlg(fwErrorText(E), mtError, TMsgDlgButtons{mbOK});
      }
    }, Item.Hint, -1, true);
  pmEdit = Make<TfwPopupMenu>(this);
  pmEdit->AddItem(u"Edit data in this Report", [this](TObject*) { EditClick(); }, u"", -1, true);
  pmEdit->AddItem(u"Design Report", [this](TObject*) { DesignClick(); }, u"", -1, true);
  pmEdit->AddSpacer();

  // The toolbar is owned by the panel and goes with it, which is why Notification clears both
  // pointers together.
  ToolBar = Make<TfwToolbar>(HolderPanel);
  ToolBar->SetAlign(alTop);
  ToolBar->AddButton(u"Refres&h", 48, [this](TObject*) { RefreshClick(); },
                     u"Refresh data in the report with the most up-to-date information from the database");
  ToolBar->AddButton(u"&First", 113, [this](TObject*) { First(); }, u"Go to the first page of the report");
  ToolBar->AddButton(u"&Prior", 117, [this](TObject*) { Prior(); }, u"Go to the previous page of the report");
  ToolBar->AddButton(u"&Next", 119, [this](TObject*) { Next(); }, u"Go to the next page of the report");
  ToolBar->AddButton(u"&Last", 115, [this](TObject*) { Last(); }, u"Go to the last page of the report");
  // Captions of punctuation alone give no component name: these two are placed as plain buttons.
  for (const auto& [Caption, Hint, In] : {std::tuple{u"&+", u"Zoom in on the report", true},
                                          std::tuple{u"&-", u"Zoom out on the report", false}}) {
    auto* Button = Make<TToolButton>(HolderPanel);
    Button->SetCaption(Caption);
    Button->SetImageIndex(80);
    Button->SetHint(Hint);
    // The flag is copied into the handler under the name ZoomIn, which hides the method of that
    // name; the call therefore needs "this->".
    Button->OnClick = [this, ZoomIn = In](TObject*) { ZoomIn ? this->ZoomIn() : ZoomOut(); };
    ToolBar->AddButton(Button);
  }
  ToolBar->AddButtonWithWideCaption(u"Show &Thumbnails", 107,
                                    [this](TObject*) { SetThumbnailsVisible(!ThumbnailsVisible()); },
                                    u"Show/Hide band on left showing report pages as \"thumbnails\"");
  ToolBar->AddButton(u"F&ind", 28, [this](TObject*) { FindClick(); }, u"Search for any text in the report");
  ToolBar->AddDropButton(u"&Edit", 16, pmEdit, u"Edit or design the report, move and change elements on the page");
  ToolBar->AddDropButton(u"E&xport", 12, pmExport, u"Choices to export output to PDF, XLS etc ...");
  ToolBar->AddButtonWithWideCaption(u"Page &Setup", 70, [this](TObject*) { PageSetupClick(); },
                                    u"Change the print margins for the report");
  ToolBar->AddButton(u"&Print", 26, [this](TObject*) { PrintClick(); }, u"Print the report");

  // One handler serves both the box and its Desk, since either may be the control that gets the
  // key.
  const TKeyEvent KeyUp = [this](TObject*, uint16_t& Key, TShiftState) { CheckPageDown(Key); };
  PreviewBox->OnKeyUp = KeyUp;
  PreviewBox->Desk->OnKeyUp = KeyUp;
}

TfwReportPreview::~TfwReportPreview() {
  // The watch outlives this body (the base frees it): it must not call back into a preview that is gone.
  if (FReportWatch != nullptr) static_cast<TfwReportWatch*>(FReportWatch)->OnFreed = nullptr;
  // A report can outlive the preview, so it must no longer hold the watch, which is freed along
  // with this object.
  if (FReport != nullptr) FReport->RemoveFreeNotification(FReportWatch);
  if (PreviewBox != nullptr) PreviewBox->SetPages(nullptr);
  // A preview freed on its own takes its panel and the tab that held it along (nothing is freed here
  // while the owner frees them all).
  TWinControl* Sheet = HolderPanel != nullptr ? HolderPanel->Parent() : nullptr;
  // The box goes before the panel that holds it. Freeing either one calls Notification, which
  // during this body is still this class's own and sets the member to null.
  if (PreviewBox != nullptr) PreviewBox->Free();
  if (HolderPanel != nullptr) HolderPanel->Free();
  // The tab is freed only when the panel was the last control in it and the tab is not already
  // being destroyed; freeing it in that state would destroy it twice.
  if (auto* Tab = dynamic_cast<TTabSheet*>(Sheet); Tab != nullptr && Tab->ControlCount() == 0 &&
                                                   !Tab->ComponentState().Contains(csDestroying))
    Tab->Free();
}

void TfwReportPreview::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FReportWatch) FReportWatch = nullptr;
  if (AComponent == PreviewBox) PreviewBox = nullptr;
  if (AComponent == HolderPanel) HolderPanel = nullptr, ToolBar = nullptr;
}

void TfwReportPreview::SetInParent(TWinControl* aParent) {
  if (HolderPanel != nullptr) HolderPanel->SetParent(aParent);
}

std::u16string TfwReportPreview::ReportTitle() const { return ToolBar ? ToolBar->Title() : std::u16string(); }

// The name is wrapped before it reaches the toolbar: "Sales" is shown as Previewing Report:
// "Sales". ReportTitle hands back the toolbar's title, not the bare name.
void TfwReportPreview::SetReportTitle(const std::u16string& Value) {
  if (ToolBar) ToolBar->SetTitle(u"Previewing Report: \"" + Value + u"\"  ");
}

// Makes aReport the preview's current report and shows its pages, preparing them only when that
// has not been done. A caller with new data therefore has to call PrepareReport first, as
// RefreshClick and TablePrintDataset do.
void TfwReportPreview::ShowReport(TfwReport& aReport) {
  // The watch moves from the old report to the new one. Showing the same report again skips this,
  // so it is not registered a second time.
  if (FReport != &aReport) {
    if (FReport != nullptr) FReport->RemoveFreeNotification(FReportWatch);
    FReport = &aReport;
    FReport->FreeNotification(FReportWatch);
  }
  if (!aReport.Prepared() && !aReport.PrepareReport()) {
    // When preparing fails the box is emptied rather than left with earlier pages. FReport stays
    // set, so Refresh can try again.
    PreviewBox->SetPages(nullptr);
    return;
  }
  AtTop = true;
  // The box gets the address of the report's own pages, not a copy, so anything that frees or
  // changes them has to tell the box.
  PreviewBox->SetPages(&aReport.Pages());
}

int32_t TfwReportPreview::Page() const { return PreviewBox->Page(); }
int32_t TfwReportPreview::PageCount() const { return PreviewBox->PageCount(); }
void TfwReportPreview::First() { PreviewBox->SetPage(1); }
// Prior and Next pass the neighbouring number unchecked, 0 from page 1 for example; keeping to the
// range is left to the box.
void TfwReportPreview::Prior() { PreviewBox->SetPage(PreviewBox->Page() - 1); }
void TfwReportPreview::Next() { PreviewBox->SetPage(PreviewBox->Page() + 1); }
void TfwReportPreview::Last() { PreviewBox->SetPage(PreviewBox->PageCount()); }
double TfwReportPreview::Zoom() const { return PreviewBox->Zoom(); }
void TfwReportPreview::SetZoom(double Value) { PreviewBox->SetZoom(Value); }
bool TfwReportPreview::ThumbnailsVisible() const { return PreviewBox->ThumbnailsVisible(); }
void TfwReportPreview::SetThumbnailsVisible(bool Value) { PreviewBox->SetThumbnailsVisible(Value); }

// Searching starts at the top without asking when the preview is fresh, the text is new or the
// last search found nothing. Looking for "total" twice shows the course: the first search starts
// at the top and a match clears AtTop; the second asks, and No goes on from the match.
bool TfwReportPreview::Find(const std::u16string& aText) {
  bool FromTop = AtTop || aText != FLastFind;
  if (!FromTop && MessageDlg(fwStartFromTop, mtConfirmation, mbYesNo) == mrYes) FromTop = true;
  FLastFind = aText;
  const bool Found = PreviewBox->Find(aText, FromTop);
  // After a match the next search asks where to go on from; after none it starts at the top again.
  AtTop = !Found;
  return Found;
}

void TfwReportPreview::FindClick() {
  std::u16string Text = FLastFind;
  // The box opens with the last text searched for. Cancelling or leaving it empty keeps that text
  // and the search position.
  if (!InputQuery(u"Find", u"Text to find", Text) || Text.empty()) return;
  if (!Find(Text)) ShowMessage(u"\"" + Text + u"\" was not found");
}

// Prepares the report anew in every case, unlike ShowReport, which keeps pages that are ready. The
// data has to be fetched first, since RefreshData binds the rows that the preparation reads.
void TfwReportPreview::RefreshClick() {
  if (FReport == nullptr) return;
  // A report over a data set of the caller's (the table print) has no SQL of its own to run again.
  if (!FReport->SQLStr.empty()) FReport->RefreshData();
  if (FReport->PrepareReport()) PreviewBox->SetPages(&FReport->Pages());
  else PreviewBox->SetPages(nullptr);
  AtTop = true;
}

void TfwReportPreview::PrintClick() {
  if (FReport == nullptr || PageCount() == 0) return;
  // Prints the report's prepared pages as they stand, with texts changed through EditClick;
  // nothing is fetched or prepared again.
  TReportPrintJob Job(FReport->Pages());
  TPrintSettings Settings;
  Settings.Title = Job.Title();
  Settings.PaperSize = Job.PaperSize();
  Settings.Orientation = Job.Orientation();
  // The dialog starts with the printer last chosen in SelectPrinter. A different printer picked
  // here serves this job only and is not stored in the list.
  Settings.PrinterName = ReportsList().PrinterName();
  if (Dialogs().PrintDialog(Settings)) Job.PrintTo(Settings);
}

void TfwReportPreview::PageSetupClick() {
  // A template of another format prints as the automatic table, which has no page of its own to set.
  if (FReport == nullptr || FReport->ForeignTemplate()) return;
  TPrintSettings Settings;
  Settings.Title = FReport->Template().Name;
  Settings.PaperSize = FReport->Template().Page.Paper;
  Settings.Orientation = FReport->Template().Page.Orientation;
  if (!Dialogs().PrinterSetup(Settings)) return;
  // Works on a copy that is put back as a whole. Only paper size and orientation come from the
  // dialog; the other page settings stay as the template has them.
  TReportTemplate T = FReport->Template();
  T.Page.Paper = Settings.PaperSize;
  T.Page.Orientation = Settings.Orientation;
  FReport->SetTemplate(std::move(T));
  ShowReport(*FReport);
}

// Edits the text the last search landed on, so Find has to have matched first; a negative item
// means there is no match.
void TfwReportPreview::EditClick() {
  const int32_t Page = PreviewBox->FoundPage(), Item = PreviewBox->FoundItem();
  if (FReport == nullptr || Item < 0) {
    ShowMessage(fwEditFindFirst);
    return;
  }
  // Page counts from 1 and Item from 0, hence the subtraction for one of them only.
  // SetPageItemText takes both unchanged.
  std::u16string Text = PreviewBox->Pages()->Pages[static_cast<size_t>(Page - 1)][static_cast<size_t>(Item)].PageText(
      Page, PreviewBox->PageCount());
  if (!InputQuery(u"Edit data in this Report", u"Text", Text)) return;
  FReport->SetPageItemText(Page, Item, Text);
  // The box draws from the same pages and is not told of the new text by the report, so it has to
  // be notified here.
  PreviewBox->PagesChanged();
}

void TfwReportPreview::DesignClick() {
  // Design needs a level of 20 or more: 19 is still refused. The level is checked first, so the
  // message appears even with no report shown.
  if (DBObject()->SecurityLevel() <= 19) {
    ShowMessage(fwNoDesignClearance);
    return;
  }
  if (FReport == nullptr) return;
  // The pages are shown again only when the template was written back; closing the designer
  // without a successful save leaves the preview as it is.
  if (ReportsList().DesignReport(*FReport)) ShowReport(*FReport);
}

// Despite the name, these are the up and down arrow keys, each moving one whole page. Other keys
// are ignored.
void TfwReportPreview::CheckPageDown(uint16_t Key) {
  if (Key == VK_DOWN) Next();
  else if (Key == VK_UP) Prior();
}

namespace {

// The shown pages, raising when nothing is shown.
const TReportPages& ReportsListShownPages(const TReportPreviewBox* Box) {
  // Every export gets its pages through this check, so a freed box, a box without pages and a
  // report of zero pages all end in the same error before a file is touched.
  if (Box == nullptr || Box->Pages() == nullptr || Box->PageCount() == 0)
    throw EPrinter(u"There is no report in the preview to export");
  return *Box->Pages();
}

}  // namespace

void TfwReportPreview::ExportPDF(const std::u16string& aFileName) {
  TReportPrintJob Job(ReportsListShownPages(PreviewBox));
  // A report without a title takes the file name instead. This has to be set before Pdf writes the
  // document.
  if (Job.Title().empty()) Job.SetTitle(aFileName);
  Job.Pdf(aFileName);
}

void TfwReportPreview::ExportXLSX(const std::u16string& aFileName) {
  const std::vector<uint8_t> Bytes = TReportXlsxExport::Workbook(ReportsListShownPages(PreviewBox));
  // An empty result means the workbook failed. It is checked before writing so that an existing
  // file is not replaced by an empty one.
  if (Bytes.empty()) throw EPrinter(u"The spreadsheet could not be made");
  // The view carries the byte count, so zero bytes inside the workbook do not cut it short.
  OSReplaceFile(aFileName, std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
}

void TfwReportPreview::ExportJPEG(const std::u16string& aFileName) {
  const TReportPages& Pages = ReportsListShownPages(PreviewBox);
  TReportPrintJob Job(Pages);
  // Every page is encoded before any file is written, and the files written are removed again when a
  // later one fails, so that a failed export leaves none.
  std::vector<std::vector<uint8_t>> Encoded;
  for (int32_t P = 1; P <= Pages.PageCount(); ++P) {
    std::unique_ptr<TBitmap> Sheet = Job.Image(P, 96);
    TJPEGImage Jpeg;
    Jpeg.Assign(Sheet.get());
    Encoded.push_back(Jpeg.SaveToBytes());
  }
  std::vector<std::u16string> Written;
  try {
    for (int32_t P = 1; P <= Pages.PageCount(); ++P) {
      const std::u16string Name = ReportsListJpegName(aFileName, P, Pages.PageCount());
      const std::vector<uint8_t>& Bytes = Encoded[static_cast<size_t>(P - 1)];
      OSReplaceFile(Name, std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
      Written.push_back(Name);
    }
  } catch (...) {
    // A name enters Written only after its file has been replaced, so the file that failed is not
    // in it. The original error is passed on, and the export menu's handler shows it.
    for (const std::u16string& Name : Written) std::remove(Utf16ToUtf8(Name).c_str());
    throw;
  }
}

void TfwReportPreview::ExportHTML(const std::u16string& aFileName) {
  const TReportPages& Pages = ReportsListShownPages(PreviewBox);
  // The page title is the template's name, or empty when the pages carry no template.
  OSReplaceFile(aFileName, ReportsListHtml(Pages, Pages.Template ? Pages.Template->Name : std::u16string()));
}

void TfwReportPreview::ExportRTF(const std::u16string& aFileName) {
  OSReplaceFile(aFileName, ReportsListRtf(ReportsListShownPages(PreviewBox)));
}

// ---- TfwReportsList ----

TfwReportsList::TfwReportsList(TComponent* aOwner) : TComponent(aOwner) {
  // Known by name to what streams components; a class a program registered in its place stays.
  if (FindClass(u"TfwReport") == nullptr)
    RegisterClass(u"TfwReport", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
      return std::make_unique<TfwReport>(Owner);
    });
}

TfwReportsList::~TfwReportsList() {
  // Only the list that is the global one clears the pointer, so destroying another instance leaves
  // the shared list in place.
  if (GReportsList() == this) GReportsList() = nullptr;
  FPageControl = nullptr;
  FList.clear();
  // The preview is owned by the main form or the page control and can outlive the list, so it must
  // not go on notifying it.
  if (FReportPreview != nullptr) FReportPreview->RemoveFreeNotification(this);
}

void TfwReportsList::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FReportPreview) FReportPreview = nullptr;
  if (AComponent == FPageControl) FPageControl = nullptr;
  if (AComponent == FPrintSelector) FPrintSelector = nullptr;
  if (AComponent == FTablePrinter) FTablePrinter = nullptr;
  // A report freed from elsewhere drops out of the list here, so lookups do not return a dangling
  // pointer. Only addresses are compared, since the component is already being destroyed.
  std::erase_if(FList, [AComponent](const auto& Entry) { return Entry.second == AComponent; });
}

// Looks among the loaded reports first, ignoring case, and loads the resource when none fits. A
// name that cannot be loaded raises, so the result is not null.
TfwReport* TfwReportsList::ReportByName(std::u16string_view aReportName) {
  for (const auto& [Key, Report] : FList)
    if (ReportsListSameName(Key, aReportName)) return Report;
  return AddReport(aReportName);
}

TfwReport* TfwReportsList::ReportByID(int32_t aReportID) {
  // Searched from the newest entry back, so if two listed reports carry the same identity the one
  // added last is used. A report first loaded by name is found here too, as the identity is asked
  // of the report itself.
  for (auto It = FList.rbegin(); It != FList.rend(); ++It)
    if (It->second->ReportID() == aReportID) return It->second;
  return AddReport(aReportID);
}

// Both forms look only at what is already loaded and load nothing, in contrast to ReportByName and
// ReportByID.
bool TfwReportsList::IsReportPresent(std::u16string_view aReportName) const {
  return std::any_of(FList.begin(), FList.end(),
                     [&](const auto& Entry) { return ReportsListSameName(Entry.first, aReportName); });
}

bool TfwReportsList::IsReportPresent(int32_t aReportID) const {
  return std::any_of(FList.begin(), FList.end(), [&](const auto& Entry) { return Entry.second->ReportID() == aReportID; });
}

// The common last step of both AddReport methods, reached only after a successful load. Without a
// preview yet the report is just listed, and SetPageControl links it later.
TfwReport* TfwReportsList::Listed(TfwReport* aReport, const std::u16string& aKey) {
  FList.emplace_back(aKey, aReport);
  // The report links itself to the preview and hears of its end.
  if (FReportPreview != nullptr) aReport->SetPreview(FReportPreview);
  return aReport;
}

TfwReport* TfwReportsList::AddReport(std::u16string_view aReportName) {
  ShowTimedMessage(u"Fetching system-report data, please wait");
  DebugTrace(u"Adding report: %s to the ReportsList", std::u16string(aReportName));
  TfwReport* Report = Make<TfwReport>(this);
  try {
    Report->SetReportName(std::u16string(aReportName));
    // "" and "Cancel" load nothing: such a report is no report to keep under that name.
    if (Report->ReportName().empty()) throw Exception(FormatValues(fwReportNotFound, std::u16string(aReportName)));
  } catch (...) {
    // The new report is already owned by the list, so without this delete a failed load would stay
    // in memory as an empty report. It is not in FList yet.
    delete Report;
    throw;
  }
  // Listed under the name as it was asked for, while loading by identity lists it under the
  // resource's own name.
  return Listed(Report, std::u16string(aReportName));
}

TfwReport* TfwReportsList::AddReport(int32_t aReportID) {
  Application().SetHint(u"Fetching system-report data, please wait");
  DebugTrace(u"Adding report with ID: %d to the ReportsList", aReportID);
  TfwReport* Report = Make<TfwReport>(this);
  try {
    Report->SetReportID(aReportID);
  } catch (...) {
    delete Report;
    throw;
  }
  return Listed(Report, Report->ReportName());
}

TfwReport* TfwReportsList::Reports(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw ERangeError();
  return FList[static_cast<size_t>(Index)].second;
}

// The pointers are copied and the members emptied before the first delete. Each delete comes back
// through Notification, which erases from FList, and that would invalidate a loop running over it.
// The preview stays and drops the pages of the report it shows through its watch.
void TfwReportsList::ClearReports() {
  std::vector<TfwReport*> Reports;
  for (const auto& Entry : FList) Reports.push_back(Entry.second);
  if (FTablePrinter != nullptr) Reports.push_back(FTablePrinter);
  FList.clear();
  FTablePrinter = nullptr;
  for (TfwReport* Report : Reports) delete Report;
}

TfwReportPreview* TfwReportsList::AddReportPreview(const std::u16string& aTitle) {
  if (FPageControl == nullptr) throw Exception(u"The reports list has no page control to show a preview in");
  TCustomForm* MainForm = Application().MainForm();
  // The main form owns the preview when there is one; otherwise the page control does.
  TfwReportPreview* Preview = Make<TfwReportPreview>(MainForm != nullptr ? static_cast<TComponent*>(MainForm) : FPageControl);
  FPageControl->AddTab(aTitle, Preview->HolderPanel, 29, clNone, false);
  Preview->HolderPanel->FreeNotification(FPageControl);
  // The handler keeps its own copy of the pointer, so Close stays with the page control this
  // preview was made in, whatever FPageControl is set to later.
  TfwPageControl* Pages = FPageControl;
  Preview->ToolBar->AddClose([Pages](TObject* Sender) { Pages->ReturnToViewEntities(Sender); }, 0, u"&Close");
  return Preview;
}

void TfwReportsList::SetPageControl(TfwPageControl* Value) {
  if (Application().MainForm() == nullptr)
    throw Exception(u"Attempt to assign ReportsList PageControl before \"MainForm\" created. ERR uReports 1141");
  // The old page control must stop notifying before the pointer is replaced. Passing null just
  // detaches the list.
  if (FPageControl != nullptr) FPageControl->RemoveFreeNotification(this);
  FPageControl = Value;
  if (FPageControl != nullptr) FPageControl->FreeNotification(this);
  // The preview is made once, with the first page control; a later one does not get another.
  if (FPageControl == nullptr || FReportPreview != nullptr) return;
  FReportPreview = AddReportPreview(fwReportPreviewTitle);
  FReportPreview->FreeNotification(this);
  // Reports loaded before there was a preview are linked to it now.
  for (const auto& Entry : FList) Entry.second->SetPreview(FReportPreview);
  // The tab stays hidden until a report is shown in it.
  FPageControl->HidePage(fwReportPreviewTitle);
}

void TfwReportsList::ShowPreviewPage() {
  if (FPageControl == nullptr) return;
  FPageControl->ShowPage(fwReportPreviewTitle, true);
  if (FReportPreview != nullptr && FReportPreview->HolderPanel != nullptr) FReportPreview->HolderPanel->SetVisible(true);
}

// The path is worked out once and kept. While the database is not connected or has no usable
// folder the answer is empty and nothing is kept, so a later call tries again. A folder
// "/data/cfg//" gives "/data/cfg/Reports/", and "/" alone gives an empty path.
std::u16string TfwReportsList::ReportPath() {
  if (FReportPath.empty()) {
    if (!DBObject()->Connected()) return std::u16string();
    std::u16string Folder = DBObject()->ConfigFolder();
    while (!Folder.empty() && Folder.back() == u'/') Folder.pop_back();
    // Without a folder of its own the path would be the root's.
    if (Folder.empty()) return std::u16string();
    FReportPath = Folder + u"/Reports/";
  }
  if (FReportPath.back() != u'/') FReportPath += u'/';
  return FReportPath;
}

// Only builds the path and makes no folder. With the root "/data/cfg/Reports/", the table "Orders"
// and the month wanted, the result is "/data/cfg/Reports/PDFs/Orders/" followed by the year and
// month and a slash.
std::u16string TfwReportsList::PDFPath(std::u16string_view aLinkTable, bool aWithYearMonth) {
  const std::u16string Root = ReportPath();
  // Without a report folder the path would be relative to wherever the program runs.
  if (Root.empty()) throw Exception(u"The report folder is not known while the database is not connected");
  std::u16string Path = Root + u"PDFs/" + std::u16string(aLinkTable) + u"/";
  if (aWithYearMonth) Path += FrameworkFunctions()->YearMonth() + u"/";
  return Path;
}

bool TfwReportsList::DesignReport(TfwReport& aReport) {
  bool Saved = false;
  // The binding holds for this designer run only; what the report had bound comes back afterwards.
  std::function<void(const std::u16string&)> Before = std::move(aReport.OnDesignerSave);
  // The handler refers to the local Saved, so it must not outlive this call; that is why both the
  // normal and the failing way out put the earlier handler back. With several saves in one run,
  // the last one decides the answer.
  aReport.OnDesignerSave = [&aReport, &Saved](const std::u16string&) { Saved = aReport.Save(false); };
  try {
    aReport.DesignReport();
  } catch (...) {
    // Restored before the error goes on, or the report would keep a handler pointing at a local
    // variable that no longer exists.
    aReport.OnDesignerSave = std::move(Before);
    throw;
  }
  aReport.OnDesignerSave = std::move(Before);
  return Saved;
}

// Made on first use and then reused. If it is freed in between, Notification clears the pointer
// and the next call makes a new one.
TfwPrintSelector* TfwReportsList::PrintSelector() {
  if (FPrintSelector == nullptr) {
    FPrintSelector = Make<TfwPrintSelector>(this);
    FPrintSelector->FreeNotification(this);
  }
  return FPrintSelector;
}

// The selector is kept between calls and not reset here, so it opens with the choice made last;
// the first time that is the preview.
TfwPrintChoice TfwReportsList::PrintChoice() {
  TfwPrintSelector* Selector = PrintSelector();
  Selector->SetFormStyle(fsStayOnTop);
  // Closing the dialog otherwise than by OK or Enter does nothing.
  if (Selector->ShowModal() != mrOk) return pcNoAction;
  return Selector->PrintChoice();
}

void TfwReportsList::PrintFile(const std::u16string& aFileName) {
  // A name that starts with a hyphen must not reach "lp" as an option.
  std::u16string Name = aFileName;
  // For example "-list.pdf" is printed as "./-list.pdf", the same file in the current folder. The
  // error message still shows the name as it was given.
  if (!Name.empty() && Name.front() == u'-') Name = u"./" + Name;
  std::u16string Error;
  if (!OSShellPrint(Name, Error))
    ShowMessage(std::u16string(fwPrintFileFailed) + aFileName + u"\n\rSYSTEM MESSAGE: \n\r" + Error);
}

void TfwReportsList::SelectPrinter(TObject*) {
  TPrintSettings Settings;
  Settings.PrinterName = FPrinterName;
  // Cancelling keeps the printer chosen before.
  if (Dialogs().PrinterSetup(Settings)) FPrinterName = Settings.PrinterName;
}

// Prints any data set as a plain grid through one reusable report with a built-in template. The
// data set stays bound to that report afterwards and Refresh reads it again, so the caller has to
// keep it alive while the preview can show it.
void TfwReportsList::TablePrintDataset(TDataSet& aDataset) {
  if (FReportPreview == nullptr)
    throw Exception(u"No preview window has been provided to display the data-table, exiting. (ERR: ureports 547)");
  if (FTablePrinter == nullptr) {
    FTablePrinter = Make<TfwReport>(this);
    FTablePrinter->FreeNotification(this);
    FTablePrinter->ReportType = rtReport;
    FTablePrinter->SetPreview(FReportPreview);
    FTablePrinter->SetTemplate(ReportsListTableTemplate());
    // The handler belongs to this same report, so the pointer it captures lives as long as the
    // handler does.
    TfwReport* Printer = FTablePrinter;
    // One cell per field of every record: the record's number, the field's label, the field's text.
    FTablePrinter->OnFillCrossTab = [Printer](const TReportObject& CrossTab, TReportCrossTabCells& Cells) {
      // The data set is asked for at each fill and not captured, so the handler made once serves
      // every data set printed later.
      TDataSet* Data = Printer->frDB.DataSet();
      if (Data == nullptr || CrossTab.Name != u"Cross1") return;
      Cells.RowHeader = false;
      // The number keeps the rows apart even when two records hold the same values. Two records
      // with the fields Name and City give four cells: Name and City in row 0, then Name and City
      // in row 1.
      int32_t Row = 0;
      Data->WalkRecords([&](const TBookmark&) {
        for (int32_t F = 0; F < Data->FieldCount(); ++F)
          Cells.AddCell(IntToStr(Row), Data->Fields(F)->DisplayLabel(), Data->Fields(F)->DisplayText());
        ++Row;
      });
    };
  }
  TfwReport& Printer = *FTablePrinter;
  aDataset.First();
  // Earlier links are cleared before frDB is added again, so repeated prints do not pile them up.
  // The new data set has to be bound before PrepareReport, because filling the cross-tab reads it
  // from frDB.
  Printer.ClearDataSets();
  Printer.AddDataSet(Printer.frDB);
  Printer.frDB.SetDataSet(&aDataset);
  // Prepared explicitly, since ShowReport would otherwise keep the ready pages of the table
  // printed before.
  Printer.PrepareReport();
  FReportPreview->SetReportTitle(fwTablePrintTitle);
  FReportPreview->ShowReport(Printer);
  ShowPreviewPage();
}

// ---- The one list ----

TfwReportsList& ReportsList() {
  if (GReportsList() == nullptr) {
    // Owned by the database object, so the list ends with it; its destructor then resets the
    // global pointer.
    GReportsList() = Make<TfwReportsList>(DBObject());
    // The reports ran over the connection that is going; the list, its preview and page control stay.
    // Added with each list (the hooks may have been reset since the last one): running it twice is
    // harmless.
    DBHooks().FreeGlobalObjects.push_back([] {
      if (GReportsList() != nullptr) GReportsList()->ClearReports();
    });
  }
  return *GReportsList();
}

// Asks without making the list, which calling ReportsList() would do.
bool ReportsListAssigned() { return GReportsList() != nullptr; }

namespace {

// A grid window's view of the one reports list; each window makes its own under the registered name.
class TfwGridReportsLink : public TComponent, public IfwGridReports {
 public:
  explicit TfwGridReportsLink(TComponent* aOwner) : TComponent(aOwner) {}
  std::u16string ClassName() const override { return u"TfwGridReportsLink"; }

  // Answers by really loading the report when it is not listed yet, so a later ExecuteReport finds
  // it ready. A load that raises counts as not there.
  bool HasReport(int32_t aID) override {
    try {
      return ReportsList().ReportByID(aID) != nullptr;
    } catch (const std::exception&) {
      return false;
    }
  }
  std::u16string ReportByID(int32_t aID) override { return ReportsList().ReportByID(aID)->ReportName(); }
  void ExecuteReport(int32_t aID, TDataSet& aDataSet, std::optional<int32_t> aVariableID) override {
    TfwReport* Report = ReportsList().ReportByID(aID);
    // The report is shared and keeps its fields between runs: without a value, the VariableID set
    // by an earlier run stays in force.
    if (aVariableID) Report->VariableID = *aVariableID;
    Report->Execute(aDataSet, rotPreview);
  }
};

// The report of resource aID when the list has loaded one; nothing is loaded here.
TfwReport* LoadedReport(int32_t aID) {
  // Both checks come before the lookup because ReportsList() would create the list and ReportByID
  // would load the report.
  if (!ReportsListAssigned() || !ReportsList().IsReportPresent(aID)) return nullptr;
  return ReportsList().ReportByID(aID);
}

}  // namespace

void InstallReportServices() {
  RegisterClass(fwReportsListClass,
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TfwGridReportsLink>(Owner); });
  LiveQueryHooks().PrintReport = [](const std::u16string& aReportName, const std::u16string& aLinkTable, int32_t aID) {
    TfwReport* Report = ReportsList().ReportByName(aReportName);
    // The listed report is reused between calls, so its whole context is set again each time, and
    // before Execute, which runs with it.
    Report->ReportType = rtReport;
    Report->LinkTable = aLinkTable;
    Report->VariableID = aID;
    Report->Execute(rotPreview);
  };
  // The PDF worker's report: its own, over the worker's connection, written to the file asked for.
  ThreadReportHooks().RenderPDF = [](const TfwPDFJob& aJob, TDataSet& aRows) {
    // Has no owner and lives on this thread's stack, apart from the shared list and preview, and
    // is freed when the job ends.
    TfwReport Report(nullptr);
    TfwReportConnection Connection;
    Connection.DatabaseName = aJob.DatabaseName;
    Connection.SessionName = aJob.SessionName;
    Connection.AuthorID = aJob.AuthorID;
    // Has to come before the template is loaded and the report run, so that neither uses the GUI
    // thread's connection.
    Report.SetConnection(Connection);
    Report.ReportType = rtPDF;
    Report.SetFR3FileName(aJob.ReportFR3FileName);
    Report.SaveFileName = aJob.PDFFileName;
    Report.Execute(aRows, rotPrint);
    std::error_code Error;
    // Execute returns nothing, so the file itself is the sign of success. An error while looking
    // for it is taken as missing and raises as well.
    if (!std::filesystem::exists(std::filesystem::path(Utf16ToUtf8(aJob.PDFFileName)), Error))
      throw Exception(FormatValues(u"The PDF file \"%s\" was not written", aJob.PDFFileName));
  };
  TfwResourcesQHooks& Resources = ResourcesQHooks();
  // False leaves aSQL untouched and tells the caller that the report is not loaded.
  Resources.LoadedReportSQL = [](int32_t aID, std::u16string& aSQL) {
    TfwReport* Report = LoadedReport(aID);
    if (Report == nullptr) return false;
    aSQL = Report->SQLStr;
    return true;
  };
  Resources.SetLoadedReportSQL = [](int32_t aID, const std::u16string& aSQL) {
    // A report that is not loaded needs no update here and is not loaded for it.
    if (TfwReport* Report = LoadedReport(aID)) Report->SQLStr = aSQL;
  };
  Resources.ReportPath = [] { return ReportsList().ReportPath(); };
  TfwResourceReportHooks& Runner = ResourceReportHooks();
  Runner.ShowReport = [](TfwResource& aResource, const std::u16string& aSQL, const std::u16string& aTemplate) {
    if (TfwReport* Report = ReportsList().ReportByID(aResource.ID)) Report->Execute(aSQL, {}, aTemplate, rotPreview);
  };
  // The report of the resource with its record context; the failure text when the list lacks it.
  auto ResourceReport = [](TfwResource& aResource) {
    TfwReport* Report = ReportsList().ReportByID(aResource.ID);
    if (Report != nullptr) {
      Report->VariableID = aResource.VariableID();
      Report->LinkTable = aResource.LinkTable;
    }
    return Report;
  };
  // The helper is copied into the hook because the hook goes on being called after this function
  // has returned.
  Runner.SavePDF = [ResourceReport](TfwResource& aResource, const std::u16string& aFileName) {
    TfwReport* Report = ResourceReport(aResource);
    return Report != nullptr ? Report->ExecutePDF(aFileName, false) : std::u16string(fwPDFFailure);
  };
  Runner.SetPageControl = [](TfwPageControl* aPageControl) { ReportsList().SetPageControl(aPageControl); };
  Runner.SaveExcel = [ResourceReport](TfwResource& aResource, const std::u16string& aFileName) {
    TfwReport* Report = ResourceReport(aResource);
    return Report != nullptr ? Report->ExecuteExcel(aFileName) : std::u16string(fwExcelFailure);
  };
  // The help pages' PDF files and the help window's page viewer.
  HelpItemsQHooks().SaveHTMLToPDFFile = [](const std::u16string& aHTML, const std::u16string& aFileName) {
    return SaveHTMLToPDFFile(aHTML, aFileName);
  };
  TfwHelpViewerHooks& Help = HelpViewerHooks();
  Help.SetUpViewer = [](IfwHtmlEditor& aViewer, TfwRecentList* aRecentList) {
    // A viewer of another class is left as it is; the cast decides, and nothing is raised. The two
    // hooks below work the same way.
    if (auto* Editor = dynamic_cast<TfwHtmlEditor*>(&aViewer)) {
      Editor->SetUseHelpItemsLinks(true);
      Editor->SetUseDBImages(true);
      Editor->SetRecentList(aRecentList);
    }
  };
  Help.ShowPage = [](IfwHtmlEditor& aViewer, int32_t aID) {
    if (auto* Editor = dynamic_cast<TfwDataHtmlEditor*>(&aViewer)) Editor->SetID(aID);
  };
  Help.BindViewer = [](IfwHtmlEditor& aViewer, const std::u16string& aSessionName, const std::u16string& aDatabaseName) {
    if (auto* Editor = dynamic_cast<TfwDataHtmlEditor*>(&aViewer); Editor != nullptr && Editor->LocalQ != nullptr) {
      // The query is closed and unprepared before its session and database change, as an open or
      // prepared statement belongs to the connection it was made on.
      Editor->LocalQ->CloseUnprepare();
      Editor->LocalQ->SetSessionName(aSessionName);
      Editor->LocalQ->SetDatabaseName(aDatabaseName);
    }
  };
  Help.BindConverterQuery = [](const std::u16string& aSessionName, const std::u16string& aDatabaseName) {
    BindHTMLConverterQuery(aSessionName, aDatabaseName);
  };
}

}  // namespace kvr
