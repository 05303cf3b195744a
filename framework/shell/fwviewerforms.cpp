/*
 * Builds small viewer and utility windows in code on top of TfwForm, which brings the toolbar, the
 * Close button and the stored geometry. Constructors create and place the controls; content
 * arrives afterwards through setters or an Execute call, which also shows the window. The HTML
 * editor and the data viewer come from factory functions that may return nullptr, so later uses
 * test the pointer first. The diagram navigator is shared through GNavigator and watches its
 * diagram by free notification, while the database picker leaves the real work to a handler set by
 * its caller.
 */
#include "framework/shell/fwviewerforms.h"

#include "platform/ui/uimenus.h"  // before the toolbars, which use its menu items
#include "framework/controls/fwcursorkeeper.h"
#include "framework/controls/fwdataviewerseam.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwhints.h"
#include "framework/dialogs/uImageResources.h"
#include "platform/ui/diagram/uidiagram.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

// ---- TfwHtmlViewer ----

TfwHtmlViewer::TfwHtmlViewer(TComponent* AOwner, std::u16string_view aIniName) : TfwForm(AOwner, aIniName) {
  HTMLViewer = Make<THtmlPanel>(this);
  HTMLViewer->SetParent(this);
  HTMLViewer->SetAlign(alClient);
}

std::u16string TfwHtmlViewer::Content() const { return HTMLViewer->Content(); }
void TfwHtmlViewer::SetContent(const std::u16string& Value) { HTMLViewer->SetContent(Value); }
std::u16string TfwHtmlViewer::StyleSheet() const { return HTMLViewer->StyleSheet(); }
void TfwHtmlViewer::SetStyleSheet(const std::u16string& Value) { HTMLViewer->SetStyleSheet(Value); }

// ---- TfwHTMLEditorForm ----

TfwHTMLEditorForm::TfwHTMLEditorForm(TComponent* AOwner, std::u16string_view aIniName,
                                     const TfwHtmlEditorFormProperties& aProperties)
    : TfwForm(AOwner, aIniName) {
  // The base constructor has already made a plain toolbar with its own Close button. It is freed
  // before the pointer moves to the editor toolbar, and Close is added again because the first one
  // belonged to the old toolbar.
  if (TfwToolbar* EdToolbar = fwMakeHtmlEdToolbar(this)) {
    MainToolbar->Free();
    MainToolbar = EdToolbar;
    MainToolbar->AddClose([this](TObject* Sender) { tbCloseClick(Sender); }, 0, u"&Close");
  }
  HtmlEditor = fwMakeHtmlEditor(aProperties.EditorClass, this);
  if (HtmlEditor != nullptr) {
    TWinControl* Editor = HtmlEditor->Control();
    Editor->SetParent(this);
    Editor->SetAlign(alClient);
    // MainToolbar may still be the plain one from the base; the cast then gives nullptr, and both
    // the binding and the choice of buttons below are skipped.
    auto* Toolbar = dynamic_cast<IfwHtmlEdToolbar*>(MainToolbar);
    if (Toolbar != nullptr) Toolbar->SetHtmlEditor(HtmlEditor);
    HtmlEditor->RemoveEditorFormAccess();
    HtmlEditor->SetReadOnly(aProperties.ReadOnly);
    // The two data interfaces are tested separately: an editor with neither is shown unbound, and
    // one with both gets its field from both blocks.
    if (auto* Data = dynamic_cast<IfwDataHtmlEditor*>(HtmlEditor)) {
      Data->SetDataField(aProperties.DataField);
      Data->SetTableName(aProperties.TableName);
      Data->SetPostDirectToDatabase(aProperties.PostDirectToDatabase);
    }
    if (auto* DB = dynamic_cast<IfwDBHtmlEditor*>(HtmlEditor)) {
      DB->SetDataField(aProperties.DataField);
      DB->SetDataSource(aProperties.Datasource);
    }
    // Asked of the editor: a table-field editor stays read-only unless it posts to the database.
    if (Toolbar != nullptr) {
      if (HtmlEditor->ReadOnly())
        Toolbar->CreateReadOnlyUI();
      else
        Toolbar->CreateReadWriteUI();
    }
  }
  // Only a starting width: LoadSettings replaces it when one is stored under this window's
  // settings name.
  SetWidth(970);
}

void TfwHTMLEditorForm::CreateGUI() {
  TfwForm::CreateGUI();
  if (HtmlEditor != nullptr && HtmlEditor->Control()->CanFocus()) SetActiveControl(HtmlEditor->Control());
}

// ---- TfwDataviewerForm ----

std::u16string_view fwDataviewerFormStyleSheet() {
  // The view refers to one string literal, joined from these pieces at compile time, so it stays
  // valid for the whole run of the program.
  return
    u"<style>\r\n"
    u"@font-face {font-family:Wingdings; panose-1:5 0 0 0 0 0 0 0 0 0;}\r\n"
    u"@font-face {font-family:\"Cambria Math\"; panose-1:2 4 5 3 5 4 6 3 2 4;}\r\n"
    u"@font-face {font-family:Calibri; panose-1:2 15 5 2 2 2 4 3 2 4;}\r\n"
    u"* {font-family:Calibri; background-color:#FFFFFF; max-width:900px; line-height:120%; font-size:14px; "
    u"margin:5px;}\r\n"
    u"hr {max-width:900px; background-color:#AAAAAA; border-radius:2px;}\r\n"
    u"a {padding:0px; margin:-2px;}\r\n"
    u"b {padding:-2px; margin:0px;}\r\n"
    u"a:hover {font-weight:bold;}\r\n"
    u".SQL {font-family:\"Courier New\"; font-weight:14px; color:#000000; background-color:#F1D1B1;}\r\n"
    u".heading {font-size:17px; color:#FFFFFF; margin-top:10px; font-weight:bold; background-color:#555555;}\r\n"
    u".subheading {font-size:14px; margin-top:10px; font-weight:bold;}\r\n"
    u"h1 {font-size:17px; color:#FFFFFF; font-weight:bold; padding:4px; margin-top:10px; margin-bottom:10px; "
    u"background-color:#555555;}\r\n"
    u"h2, h4 {font-size:14px; margin-top:10px; font-weight:bold;}\r\n"
    u"</style>";
}

TfwDataviewerForm::TfwDataviewerForm(TComponent* AOwner)
    : TfwForm(AOwner, u"Dataviewer" + FrameworkFunctions()->GetUniqueName()) {
  Dataviewer = fwMakeDataviewer(this, this, u"", alClient, ditIcon);
  if (Dataviewer != nullptr) Dataviewer->SetStyleSheet(fwDataviewerFormStyleSheet());
  // The popup parent keeps this non-modal window in front of the main form. The second test covers
  // the case that this window is itself the main form, which can't be its own popup parent.
  TCustomForm* Main = Application().MainForm();
  if (Main != nullptr && Main != this) SetPopupParent(Main);
}

void TfwDataviewerForm::Execute(std::u16string_view aSQLOrContent) {
  {
    // The inner block ends before Show, so the hourglass covers the loading of the viewer and is
    // gone when the window appears.
    TCursorKeeper Cursor(crHourGlass);
    // Letter case as written: a lower-case statement is shown as text.
    const std::u16string Text = u" " + std::u16string(aSQLOrContent);
    // Both words must occur, anywhere and in either order: "SELECT Name FROM Users" runs, "Select
    // Name From Users" is displayed. HTML that may hold both words belongs in the two-argument
    // Execute, which doesn't look at the text.
    const bool IsSQL = Text.find(u"SELECT") != std::u16string::npos && Text.find(u"FROM") != std::u16string::npos;
    if (Dataviewer != nullptr) {
      if (IsSQL)
        Dataviewer->Execute(aSQLOrContent);
      else
        Dataviewer->SetContent(aSQLOrContent);
    }
  }
  Show();
}

// Caption and content are set first because ShowModal returns only after the window is closed.
void TfwDataviewerForm::Execute(std::u16string_view aTitle, std::u16string_view aContent) {
  SetCaption(std::u16string(aTitle));
  if (Dataviewer != nullptr) Dataviewer->SetContent(aContent);
  ShowModal();
}

void TfwDataviewerForm::SetTableName(std::u16string_view Value) {
  // Kept here as well, so TableName() answers even when no viewer could be made.
  FTableName = std::u16string(Value);
  if (Dataviewer != nullptr) Dataviewer->SetTableName(Value);
}

// ---- TfwAboutForm ----

TfwAboutForm::TfwAboutForm(TComponent* AOwner) : TfwForm(AOwner, u"AboutForm") {
  // The OK button closes this dialog, so the toolbar from the base is hidden rather than freed;
  // the pointer stays valid for TfwForm::DoShow.
  MainToolbar->SetVisible(false);
  SetBorderStyle(bsDialog);
  SetCaption(u"About");
  SetClientWidth(300);
  SetClientHeight(250);
  SetColor(clBtnFace);
  Font().SetName(u"Calibri");
  Font().SetSize(11);
  MainPanel = Place<TPanel>(this, 8, 8, 281, 141);
  MainPanel->SetBevelOuter(bvLowered);
  MainPanel->SetColor(clBtnFace);
  MainPanel->SetTabOrder(0);
  ProgramIcon = Place<TImage>(MainPanel, 8, 12, 64, 64);
  // The label takes what the icon leaves: 281 - 96 = 185 wide from 80, ending at 265, 16 short of
  // the panel's edge. Automatic sizing is off so that a long version text wraps inside this box.
  ProductName = Place<TLabel>(MainPanel, 80, 16, MainPanel->Width() - 96, 60);
  ProductName->SetAutoSize(false);
  ProductName->SetWordWrap(true);
  lblNotice = Place<TLabel>(MainPanel, 8, 104, 100, 16);
  lblNotice->SetAutoSize(true);
  lblNotice->Font().SetStyle(TFontStyles{fsBold});
  lblNotice->SetCaption(u"Licensed for use with this installation only.");
  Comments = Place<TLabel>(this, 16, 160, 274, 60);
  Comments->SetAutoSize(false);
  Comments->SetWordWrap(true);
  OKButton = Place<TButton>(this, 108, 210, 80, 30);
  OKButton->SetCaption(u"OK");
  OKButton->SetDefault(true);
  OKButton->SetModalResult(mrOk);
  OKButton->SetTabOrder(1);
}

void TfwAboutForm::ShowAbout(std::u16string_view aComments) {
  auto* About = Make<TfwAboutForm>(Application().MainForm() != nullptr
                                       ? static_cast<TComponent*>(Application().MainForm())
                                       : static_cast<TComponent*>(&Application()));
  // Without a picture at index 0 the icon stays empty and the box is shown all the same.
  if (TJPEGImage* Picture = ImageResources().ImageCollectionJPG(0)) About->ProgramIcon->Picture().Assign(Picture);
  About->ProductName->SetCaption(GlobalDialogs()->ApplicationVersion());
  About->Comments->SetCaption(std::u16string(aComments));
  About->ShowModal();
  About->Free();
}

// ---- TfwDiagramNavigatorForm ----

namespace {
// Doesn't own the window: its owner, the main form or the application, may free it, and the
// destructor then resets this pointer.
TfwDiagramNavigatorForm* GNavigator = nullptr;
}  // namespace

TfwDiagramNavigatorForm::TfwDiagramNavigatorForm(TComponent* AOwner) : TfwForm(AOwner, u"DiagramNavigator") {
  DiagramNavigator = Place<TImage>(this, 0, 0, 300, 200);
  DiagramNavigator->SetAlign(alClient);
  DiagramNavigator->SetStretch(true);
  DiagramNavigator->SetProportional(true);
  DiagramNavigator->SetCenter(true);
  pMenu = Make<TfwPopupMenu>(this);
  // Passing the diagram already set skips the change of notification in SetDiagram and goes
  // straight to the drawing.
  pMenu->AddItem(u"Refresh View", [this](TObject*) { SetDiagram(FDiagram); }, u"", 48, true);
  kvr::SetPopupMenu(DiagramNavigator, pMenu);
  SetHeight(200);
  SetWidth(300);
}

TfwDiagramNavigatorForm::~TfwDiagramNavigatorForm() {
  // The test matters for a navigator made directly rather than by Execute: destroying that one
  // must leave the shared pointer alone.
  if (GNavigator == this) GNavigator = nullptr;
}

TfwDiagramNavigatorForm* TfwDiagramNavigatorForm::Instance() { return GNavigator; }

void TfwDiagramNavigatorForm::CreateGUI() {
  TfwForm::CreateGUI();
  // Has to follow the base, which gives the window a new popup menu of its own and would otherwise
  // replace pMenu.
  kvr::SetPopupMenu(this, pMenu);
}

void TfwDiagramNavigatorForm::Execute(TDiagram* aDiagram) {
  if (GNavigator == nullptr) {
    TCustomForm* Main = Application().MainForm();
    GNavigator = Make<TfwDiagramNavigatorForm>(Main != nullptr ? static_cast<TComponent*>(Main)
                                                               : static_cast<TComponent*>(&Application()));
  }
  GNavigator->SetDiagram(aDiagram);
  GNavigator->Show();
}

void TfwDiagramNavigatorForm::SetDiagram(TDiagram* aDiagram) {
  if (FDiagram != aDiagram) {
    // Notification is cancelled on the old diagram and asked for on the new one, so the window
    // hears of the freeing of the diagram it shows.
    if (FDiagram != nullptr) RemoveFreeNotification(FDiagram);
    FDiagram = aDiagram;
    if (FDiagram != nullptr) FreeNotification(FDiagram);
  }
  if (FDiagram == nullptr) {
    DiagramNavigator->Picture().Assign(nullptr);
    return;
  }
  SetColor(FDiagram->BackgroundColor());
  // The picture is a snapshot; later changes to the diagram show up only when SetDiagram runs
  // again, as Refresh View makes it do.
  std::unique_ptr<TBitmap> Picture = FDiagram->ExportBitmap(100);
  DiagramNavigator->Picture().Assign(Picture.get());
}

void TfwDiagramNavigatorForm::Notification(TComponent* AComponent, TOperation Operation) {
  // Arrives while the diagram is being destroyed, so FDiagram is only compared and cleared, not
  // used. Refresh View then finds nullptr and leaves the image blank.
  if (Operation == opRemove && AComponent == FDiagram) {
    FDiagram = nullptr;
    if (DiagramNavigator != nullptr) DiagramNavigator->Picture().Assign(nullptr);
  }
  TfwForm::Notification(AComponent, Operation);
}

// ---- TfwCompareDatabasesForm ----

TfwCompareDatabasesForm::TfwCompareDatabasesForm(TComponent* AOwner, std::u16string_view aIniName)
    : TfwForm(AOwner, aIniName) {
  MainToolbar->SetVisible(false);
  SetCaption(u"Create \"ALTER SQL\" to transform Target database to match schema of Source");
  SetWidth(636);
  SetHeight(260);
  lblSourceDB = Place<TLabel>(this, 15, 26, 158, 18);
  lblSourceDB->SetCaption(u"Name of Source Database");
  lblTargetDB = Place<TLabel>(this, 17, 60, 154, 18);
  lblTargetDB->SetCaption(u"Name of Target Database");
  cbSourceDatabase = Place<TComboBox>(this, 198, 23, 229, 26);
  cbSourceDatabase->SetTabOrder(0);
  cbSourceDatabase->SetText(u"DevDB");
  cbTargetDatabase = Place<TComboBox>(this, 198, 61, 229, 26);
  cbTargetDatabase->SetTabOrder(1);
  cbTargetDatabase->SetText(u"Data");
  btnCreateScript = Place<TButton>(this, 488, 16, 120, 50);
  btnCreateScript->SetCaption(u"Create Script");
  btnCreateScript->SetTabOrder(3);
  btnCreateScript->OnClick = [this](TObject* Sender) { btnCreateScriptClick(Sender); };
  btnCancel = Place<TButton>(this, 489, 77, 120, 50);
  btnCancel->SetCaption(u"Cancel");
  btnCancel->SetTabOrder(2);
  btnCancel->OnClick = [this](TObject* /*Sender*/) { Close(); };
  Panel1 = Place<TPanel>(this, 0, ClientHeight() - 90, ClientWidth(), 90);
  Panel1->SetAlign(alBottom);
  Panel1->SetColor(15196615);
  Panel1->SetTabOrder(4);
  lblHint = Place<TLabel>(Panel1, 15, 8, 604, 73);
  lblHint->SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
  lblHint->SetAutoSize(false);
  lblHint->SetWordWrap(true);
  const std::u16string General =
      u"Use this screen to pick databases to use when creating an \"Alter / Upgrade\" SQL Script.\rNote that both "
      u"databases must exist prior to running this process.\rThe script generated, when run, will transform the "
      u"second database to match the structure of the first.";
  // Set directly as well as passed to the hint manager, which is switched on only in DoShow.
  lblHint->SetCaption(General);
  HintManager = Make<TfwHintManager>(this, lblHint, General);
  HintManager->AddHintLink({lblSourceDB, cbSourceDatabase},
                           u"This should display the name of the database that has been upgraded and contains the "
                           u"schema changes you want to make in the target.");
  HintManager->AddHintLink({lblTargetDB, cbTargetDatabase},
                           u"This should display the name of the database that you want to change / upgrade.");
  HintManager->AddHintLink(btnCreateScript,
                           u"Click here to create the \"AlterSQL\". Note that because it is computer generated it "
                           u"will require review by a Developer to correct some issues.");
  HintManager->AddHintLink(btnCancel, u"Click here to exit with no action taken.");
}

void TfwCompareDatabasesForm::SetDatabaseNamesCommaText(std::u16string_view Value) {
  FDatabaseNamesCommaText = std::u16string(Value);
  // Filling a list must not lose the names shown.
  const std::u16string Source = cbSourceDatabase->Text();
  const std::u16string Target = cbTargetDatabase->Text();
  cbSourceDatabase->Items().SetCommaText(Value);
  cbTargetDatabase->Items().SetCommaText(Value);
  // With "Data" shown and the list "Alpha,Beta" set, the box offers the two names but still reads
  // "Data", even though it isn't among them.
  cbSourceDatabase->SetText(Source);
  cbTargetDatabase->SetText(Target);
}

std::u16string TfwCompareDatabasesForm::SourceDBName() const { return cbSourceDatabase->Text(); }
std::u16string TfwCompareDatabasesForm::TargetDBName() const { return cbTargetDatabase->Text(); }

void TfwCompareDatabasesForm::btnCreateScriptClick(TObject* /*Sender*/) {
  if (!OnCreateScript) {
    ShowMessage(u"No \"On Create Script event\" assigned, cannot continue, sorry. ");
    return;
  }
  // Runs while the window is still open, so the handler can read SourceDBName and TargetDBName; if
  // it throws, Close isn't reached and the choices remain.
  OnCreateScript(this);
  Close();
}

void TfwCompareDatabasesForm::DoShow() {
  TfwForm::DoShow();
  HintManager->SetActive(true);
}

void TfwCompareDatabasesForm::DoCloseQuery(TObject* Sender, bool& CanClose) {
  // Hints run from DoShow to here. The base call is needed to store the window's position and
  // size.
  HintManager->SetActive(false);
  TfwForm::DoCloseQuery(Sender, CanClose);
}

}  // namespace kvr
