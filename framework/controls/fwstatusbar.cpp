/*
 * Builds the status bar's six panes and keeps their captions, widths and menus up to date. A
 * comment goes to the message pane and into a history list, which that pane's menu shows. The pane
 * menus are filled when they pop up: the message menu is rebuilt each time, the resource menu is
 * made once and recaptioned, and the version menu is made once and kept. Names and versions come
 * from DBObject(), which must already give an object when the bar is constructed, because the
 * constructor ends in Resized.
 */
#include "framework/controls/fwstatusbar.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompdatabase.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"

#include <algorithm>

namespace kvr {

namespace {

// SetComment compares against this text through the pane's hint, so showing the hint as a comment
// leaves no trace in the history.
constexpr std::u16string_view SMessagePaneHint = u"right click for list of recent messages";
constexpr std::u16string_view SVersionHint =
    u"Click here to check whether there is an update available for this program";

std::u16string FileVersionText() { return std::u16string(fwFileVersion) + u" (64bit)"; }

std::u16string EngineVersionText() {
  // Without an engine the version is empty, and the menu line and the details text show only their
  // label.
  TfwQraServerEngine* Engine = DBObject()->Engine();
  return Engine != nullptr ? Engine->EngineVersion() : std::u16string();
}

}  // namespace

TfwStatusBar::TfwStatusBar(TComponent* aOwner) : TStatusBar(aOwner) {
  if (auto* Window = dynamic_cast<TWinControl*>(aOwner)) SetParent(Window);
  SetAlign(alBottom);
  SetPopupMenu(this, Make<TfwPopupMenu>(this));

  // Left to right; the menus of the message, version and resource panes are built each time they pop.
  RzStatusPane = AddPane<TStatusPane>();
  // The widths set in this constructor are provisional; the Resized call at its end replaces all
  // six.
  RzStatusPane->SetWidth(0);
  RzStatusPane->SetHint(std::u16string(SMessagePaneHint));
  auto* MessageMenu = Make<TfwPopupMenu>(this);
  MessageMenu->OnPopup = [this, MessageMenu](TObject*) { BuildMessageMenu(*MessageMenu); };
  RzStatusPane->SetPopupMenu(MessageMenu);

  RzVersionInfoStatus = AddPane<TVersionPane>();
  RzVersionInfoStatus->SetWidth(180);
  RzVersionInfoStatus->SetHint(u"Click to show details of the version of this program");
  auto* VersionMenu = Make<TfwPopupMenu>(this);
  VersionMenu->OnPopup = [this, VersionMenu](TObject*) { BuildVersionMenu(*VersionMenu); };
  RzVersionInfoStatus->SetPopupMenu(VersionMenu);
  // A left click opens the same menu as a right click, and popping it up runs OnPopup, which fills
  // it first.
  RzVersionInfoStatus->OnClick = [this](TObject*) { PopupPaneMenu(RzVersionInfoStatus); };

  RzProgressStatus = AddPane<TProgressPane>();
  RzProgressStatus->SetWidth(100);
  RzProgressStatus->SetHint(u"Shows progress of fetching data from database");

  RzStatusPaneAuthor = AddPane<TStatusPane>();
  RzStatusPaneAuthor->SetWidth(180);
  RzStatusPaneAuthor->SetHint(u"Name of user currently logged on");

  RzResourceStatus = AddPane<TResourcePane>();
  RzResourceStatus->SetWidth(120);
  RzResourceStatus->SetAlignment(taRightJustify);
  RzResourceStatus->SetHint(u"Shows current system resource usage, i.e. how busy the computer is");
  auto* ResourceMenu = Make<TfwPopupMenu>(this);
  ResourceMenu->OnPopup = [this, ResourceMenu](TObject*) { BuildResourceMenu(*ResourceMenu); };
  RzResourceStatus->SetPopupMenu(ResourceMenu);
  RzResourceStatus->OnClick = [this](TObject*) { PopupPaneMenu(RzResourceStatus); };

  RzClockStatus = AddPane<TClockPane>();
  RzClockStatus->SetWidth(125);
  RzClockStatus->SetAlignment(taRightJustify);
  // Must come after the last AddPane, since Resized does nothing until the clock pane exists.
  Resized();
}

TfwStatusBar::~TfwStatusBar() { FHistoryList.reset(); }

void TfwStatusBar::Resized() {
  TStatusBar::Resized();
  // A resize can arrive while the constructor is still adding panes. The clock pane is added last,
  // so once it is set the others are too.
  if (RzClockStatus == nullptr) return;
  // The five fixed widths add up to 30 + 170 + 110 + 100 + 120 = 530, and the message pane gets
  // the bar's width less 554, which keeps 24 pixels spare: a bar of 1000 gives it 446. A change to
  // a fixed width needs the same change to 554.
  RzResourceStatus->SetWidth(30);
  RzClockStatus->SetWidth(170);
  RzVersionInfoStatus->SetWidth(110);
  RzProgressStatus->SetWidth(100);
  RzStatusPaneAuthor->SetWidth(120);
  // A bar narrower than the fixed panes leaves the message pane one pixel rather than the spare room.
  RzStatusPane->SetWidth(std::max(1, Width() - 554));
  // Read afresh from the database object at each resize, replacing the caption SetAuthor last put
  // there.
  RzStatusPaneAuthor->SetCaption(DBObject()->AuthorName());
}

void TfwStatusBar::SetComment(const std::u16string& Value) {
  FComment = Value;
  // Made at the first comment, even an empty one; until then BuildMessageMenu finds no list.
  if (FHistoryList == nullptr) FHistoryList = std::make_unique<TfwHistoryList>(fwStatusHistoryCount);
  RzStatusPane->SetCaption(Value);
  // An empty text, a single blank and the hint change the pane but are not kept as messages.
  if (!Value.empty() && Value != u" " && Value != RzStatusPane->Hint()) FHistoryList->AddToHistory(Value);
}

void TfwStatusBar::SetAuthor(const std::u16string& Value) {
  FAuthor = Value;
  RzStatusPaneAuthor->SetCaption(Value);
  RzStatusPaneAuthor->SetHint(RzStatusPaneAuthor->Hint() + u"\n\r" + Value);
}

void TfwStatusBar::Progress(int32_t aProgress) {
  // The argument is a step, not a position: at 40 percent a step of 25 gives 65. The clamp limits
  // the step to 100 either way, not the sum, which goes to SetPercent as it is.
  RzProgressStatus->SetPercent(RzProgressStatus->Percent() + std::clamp(aProgress, -100, 100));
}

void TfwStatusBar::ResetProgress() { RzProgressStatus->SetPercent(0); }

void TfwStatusBar::UpdateVersionInfo() { RzVersionInfoStatus->SetCaption(std::u16string(fwFileVersion)); }

// The pane is looked up by index because PaneRect needs one. Its lower left corner is turned from
// bar to screen coordinates for the menu. The pane must have a popup menu; a pane that is not on
// this bar is ignored.
void TfwStatusBar::PopupPaneMenu(TStatusPane* aPane) {
  for (int32_t I = 0; I < PaneCount(); ++I) {
    if (Panes(I) != aPane) continue;
    const TRect R = PaneRect(I);
    const TPoint At = ClientToScreen(TPoint{R.Left, R.Bottom});
    aPane->PopupMenu()->SetPopupComponent(this);
    aPane->PopupMenu()->Popup(At.X, At.Y);
    return;
  }
}

void TfwStatusBar::BuildMessageMenu(TfwPopupMenu& aMenu) {
  // The old items are freed from the end. Freeing an item takes it out of the menu, which is what
  // lets the loop finish.
  TMenuItem& Items = aMenu.Items();
  while (Items.Count() > 0) Items.Items(Items.Count() - 1)->Free();
  aMenu.AddItem(u"RECENT MESSAGES: ", nullptr, u"", 174, true);
  aMenu.AddSpacer();
  // Before the first comment the menu holds just its heading and the spacer.
  if (FHistoryList == nullptr) return;
  for (int32_t I = 0; I < FHistoryList->Count(); ++I) aMenu.AddItem(FHistoryList->Strings(I), nullptr, u"", 138, true);
}

void TfwStatusBar::BuildResourceMenu(TfwPopupMenu& aMenu) {
  // The two item pointers are kept for later popups, which change only the captions. Emptying this
  // menu elsewhere would leave them dangling.
  if (aMenu.Items().Count() == 0) {
    aMenu.AddItem(u"CURRENT SYSTEM RESOURCES", nullptr, u"", 198, true);
    aMenu.AddSpacer();
    mItemResourcePercent = aMenu.AddItem(u"", nullptr, u"", -1, true);
    mItemResourceMemory = aMenu.AddItem(u"", nullptr, u"", -1, true);
  }
  const TMemoryFigures Figures = TResourcePane::MemoryFigures();
  mItemResourcePercent->SetCaption(FormatValues(u"Current resource usage: %d percent free", Figures.FreePercent()));
  // A negative figure is shown as -1 instead of being divided, since -1 / 1000 is 0 and would read
  // as no memory free. Otherwise the division drops the remainder: 1999 KB shows as 1mb.
  mItemResourceMemory->SetCaption(
      FormatValues(u"Current memory usage: %dmb free", Figures.AvailableKB < 0 ? -1 : Figures.AvailableKB / 1000));
}

void TfwStatusBar::BuildVersionMenu(TfwPopupMenu& aMenu) {
  // Built at the first popup and then kept, so the database name, engine version and connection
  // shown are those of that moment.
  if (aMenu.Items().Count() > 0) return;
  // One handler serves all the version lines; the database name and connection lines get none and
  // only inform.
  const TNotifyEvent Details = [this](TObject* Sender) { ShowVersionDetails(Sender); };
  const std::u16string Hint(SVersionHint);
  aMenu.AddItem(u"DBName: " + UpperCaseStr(DBObject()->DatabaseName()), nullptr,
                u"Name of the currently running database", 198, true);
  aMenu.AddItem(u"VERSION INFO", Details, Hint, -1, true);
  aMenu.AddItem(u"Built by: Quorra", Details, Hint, 289, true);
  aMenu.AddItem(u"Version Number: " + FileVersionText(), Details, Hint, -1, true);
  aMenu.AddItem(u"DB Engine Number: " + EngineVersionText(), Details, Hint, -1, true);
  aMenu.AddItem(u"Exe Location: " + OSModuleFileName(), Details, Hint, 58, true);
  aMenu.AddItem(u"Author: " + std::u16string(fwProgramAuthor), Details, Hint, 97, true);
  aMenu.AddItem(DBObject()->ConnectionDetails(), nullptr, u"Location of the database", 204, true);
}

// Everything is read at the time of the call, unlike the captions of the version menu. With no
// session the address is blank and the port is 0.
std::u16string TfwStatusBar::VersionDetailsText() const {
  TfwDBObject* DB = DBObject();
  TfwSession* Session = DB->Sess();
  std::u16string Text = u"CURRENT LOCAL SYSTEM VERSION INFO  \n\rDBName: ";
  Text += UpperCaseStr(DB->DatabaseName());
  Text += u"\r\n";
  Text += fwVersionCompanyName;
  Text += u"  \n\rBuild: " + FileVersionText() + u"  \n\r";
  // Under this one profile only the label is left out; the path itself is still added.
  if (FrameworkServices().ProgramProfile() != ppBrisaSys) Text += u"Executable location: ";
  Text += OSModuleFileName() + u".  \n\r";
  Text += u"Database: " + DB->DatabaseName() + u"\n\r";
  Text += u"Database Build: " + EngineVersionText() + u"\n\r";
  Text += u"IP Address: " + (Session != nullptr ? Session->RemoteAddress() : std::u16string());
  Text += u" Port: " + IntToStr(Session != nullptr ? Session->RemotePort() : 0) + u"\n\r";
  Text += u"Config Folder: " + DB->ConfigFolder();
  return Text;
}

void TfwStatusBar::ShowVersionDetails(TObject* Sender) {
  (void)Sender;
  ShowMessage(VersionDetailsText());
}

}  // namespace kvr
