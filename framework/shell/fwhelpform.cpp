/*
 * Builds the single help window, a tree beside a page viewer, and decides whether its pages come
 * from the local database or a remote session. The constructor makes the controls and then reads
 * the server settings from the registry. With no server the tree is filled at once; otherwise a
 * session is connected, the tree's query, the viewer and the converter are pointed at it, and only
 * then is the tree filled. Selecting a node hands its id to the viewer hook. AWSConnected records
 * that the remote source is in use, and showing, closing and destroying the window all depend on
 * it.
 */
#include "framework/shell/fwhelpform.h"

#include "platform/ui/uimenus.h"  // before the toolbars, which use its menu items
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompsession.h"
#include "framework/controls/fwframeworktrees.h"
#include "framework/controls/fwhtmleditorseam.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwregsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwsecrets.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "platform/settings/setregistry.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"

#include <exception>

namespace kvr {

namespace {

constexpr int32_t HelpFormWidth = 1070;
constexpr int32_t HelpTreePanelWidth = 580;
// Lies 5 past the tree panel's width of 580, so the left-aligned splitter takes its place after
// the panel and not before it.
constexpr int32_t HelpSplitterLeft = 585;

// The help window, forgotten when its owner frees it.
class THelpFormWatch : public TComponent {
 public:
  THelpFormWatch() : TComponent(nullptr) {}
  TfwHelpSystemForm* Form = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // Clearing the pointer here makes the next HelpSystemForm call build a new window instead of
    // returning a freed one.
    if (Operation == opRemove && AComponent == Form) Form = nullptr;
    TComponent::Notification(AComponent, Operation);
  }
};

THelpFormWatch& HelpFormWatch() {
  static THelpFormWatch Watch;
  return Watch;
}

// Only a missing value gives aDefault; a value stored as empty text comes back empty and so
// overrides the default.
std::u16string RegistryText(TRegistry& aRegistry, const std::u16string& aName, std::u16string_view aDefault) {
  return aRegistry.ValueExists(aName) ? aRegistry.ReadString(aName) : std::u16string(aDefault);
}

bool BillingProgram() {
  // Upper-casing the title makes the test ignore case, and a match anywhere in it is enough.
  return (u" " + UpperCaseStr(Application().Title())).find(u"QUORRABILLING") != std::u16string::npos;
}

}  // namespace

TfwHelpServerSettings ReadHelpServerSettings() {
  TfwHelpServerSettings Settings;
  Settings.Signature = fwBuiltInSignature;
  Settings.EncryptionPassword = KVRDefaultEncryptionPassword;
  Settings.User = u"Administrator";
  TRegistry Registry;
  // Without the key the defaults go back with an empty Address, which ChooseSource takes as the
  // local source.
  if (!Registry.OpenKeyReadOnly(std::u16string(fwHelpServerKey))) return Settings;
  // Trimmed so that an address of nothing but spaces counts as no server.
  Settings.Address = std::u16string(Trim(RegistryText(Registry, u"Address", u"")));
  if (Registry.ValueExists(u"Port")) Settings.Port = Registry.ReadInteger(u"Port");
  if (Registry.ValueExists(u"CharacterSet")) Settings.CharacterSet = Registry.ReadInteger(u"CharacterSet");
  Settings.Signature = RegistryText(Registry, u"Signature", Settings.Signature);
  Settings.User = RegistryText(Registry, u"User", Settings.User);
  // Read only when present, because the default is already plain text and must not go through
  // RevealSecret, which expects a sealed value.
  if (Registry.ValueExists(u"EncryptionPassword"))
    Settings.EncryptionPassword = RevealSecret(Registry.ReadString(u"EncryptionPassword"));
  Settings.Password = RevealSecret(RegistryText(Registry, u"Password", u""));
  Settings.IndexAddress = RegistryText(Registry, u"IndexAddress", u"");
  Registry.CloseKey();
  return Settings;
}

void SaveHelpServerSettings(const TfwHelpServerSettings& aSettings) {
  // Sealed first: without a key nothing is written.
  const std::u16string EncryptionPassword = ProtectSecret(aSettings.EncryptionPassword);
  const std::u16string Password = ProtectSecret(aSettings.Password);
  TRegistry Registry;
  // The key is created when absent. If it cannot be opened, the call ends with nothing written and
  // no error raised.
  if (!Registry.OpenKey(std::u16string(fwHelpServerKey), true)) return;
  Registry.WriteString(u"Address", aSettings.Address);
  Registry.WriteInteger(u"Port", aSettings.Port);
  Registry.WriteInteger(u"CharacterSet", aSettings.CharacterSet);
  Registry.WriteString(u"Signature", aSettings.Signature);
  Registry.WriteString(u"User", aSettings.User);
  Registry.WriteString(u"EncryptionPassword", EncryptionPassword);
  Registry.WriteString(u"Password", Password);
  Registry.WriteString(u"IndexAddress", aSettings.IndexAddress);
  Registry.CloseKey();
}

TfwHelpViewerHooks& HelpViewerHooks() {
  static TfwHelpViewerHooks Hooks;
  return Hooks;
}

TfwHelpSystemForm::TfwHelpSystemForm(TComponent* AOwner, std::u16string_view aIniName) : TfwForm(AOwner, aIniName) {
  SetWidth(HelpFormWidth);
  MainToolbar->SetVisible(false);

  TreePanel = Make<TPanel>(this);
  TreePanel->SetParent(this);
  TreePanel->SetAlign(alLeft);
  TreePanel->SetWidth(HelpTreePanelWidth);
  TreePanel->SetCaption(u"");
  HelpTree = TfwHelpTree::Create(TreePanel);
  HelpTree->SetAlign(alClient);
  HelpTree->OnChange = [this](TObject* Sender) { HelpTreeChange(Sender); };
  HelpTree->ToolBar->AddClose([this](TObject* Sender) { tbCloseClick(Sender); }, 0, u"&Close");
  HelpTree->ToolBar->MoveToStart(u"Close");

  Splitter = Make<TfwSplitter>(this, alLeft);
  Splitter->SetLeft(HelpSplitterLeft);

  // The field is reused: from here TreePanel is the right-hand panel that holds the viewer and its
  // toolbar, while the tree stays in the first panel, which the form owns.
  TreePanel = Make<TPanel>(this);
  TreePanel->SetParent(this);
  TreePanel->SetAlign(alClient);
  TreePanel->SetCaption(u"");
  HtmlEditor = fwMakeHtmlEditor(fwDataHtmlEditorClass, TreePanel);
  // The editor can be null, and the window then works as a tree alone; later uses of HtmlEditor
  // make the same test.
  if (HtmlEditor != nullptr) {
    TWinControl* Viewer = HtmlEditor->Control();
    Viewer->SetParent(TreePanel);
    Viewer->SetAlign(alClient);
    // Integer division comes first, so a client width of 1000 gives 333 and then 666.
    Viewer->SetWidth(ClientWidth() / 3 * 2);
    if (auto* Data = dynamic_cast<IfwDataHtmlEditor*>(HtmlEditor)) {
      Data->SetDataField(u"Content");
      Data->SetTableName(u"HelpItems");
      Data->SetPostDirectToDatabase(false);
    }
    HtmlEditor->SetReadOnly(true);
    HtmlEditor->RemoveEditorFormAccess();
    if (HelpViewerHooks().SetUpViewer) HelpViewerHooks().SetUpViewer(*HtmlEditor, HelpTree->RecentList);
  }

  // Has to follow the creation of both tree and viewer, since a remote source binds the two of
  // them and filling the tree may already select a page.
  ChooseSource();

  HtmlEdToolbar = fwMakeHtmlEdToolbar(TreePanel);
  if (auto* Toolbar = dynamic_cast<IfwHtmlEdToolbar*>(HtmlEdToolbar); Toolbar != nullptr && HtmlEditor != nullptr) {
    Toolbar->SetHtmlEditor(HtmlEditor);
    Toolbar->CreateReadOnlyUI();
  }
}

TfwHelpSystemForm::~TfwHelpSystemForm() {
  // Nothing may stay bound to the help session once it goes.
  if (AWSConnected && HelpViewerHooks().BindConverterQuery) HelpViewerHooks().BindConverterQuery(u"", u"");
  // The query belongs to the tree, which is freed only after this body and after FHelpSession, so
  // it must let go of the session here, before the session closes.
  if (HelpTree != nullptr && HelpTree->LocalQ != nullptr) HelpTree->LocalQ->CloseUnprepare();
  if (FHelpSession) FHelpSession->Close();
}

bool TfwHelpSystemForm::ConnectHelpSession(const TfwHelpServerSettings& aSettings) {
  // Replaces any earlier session. The new one is kept even when connecting fails, so HelpSession()
  // can return a session that is not connected.
  FHelpSession = std::make_unique<TKVRSession>(nullptr);
  TKVRSession& Session = *FHelpSession;
  Session.SetName(std::u16string(fwHelpSessionName));
  Session.SetSessionName(fwHelpSessionName);
  Session.SetSessionType(TKVRSessionType::stRemote);
  Session.SetCharacterSet(aSettings.CharacterSet);
  Session.SetRemoteAddress(aSettings.Address);
  Session.SetRemotePort(aSettings.Port);
  Session.SetRemoteSignature(aSettings.Signature);
  Session.SetRemoteEncryptionPassword(aSettings.EncryptionPassword);
  Session.SetLoginUser(aSettings.User);
  Session.SetLoginPassword(aSettings.Password);
  try {
    // Name, address, signature and login are all set before this line because connecting uses
    // them. A failure raised as a standard exception is swallowed, and the caller learns of it
    // from the false result.
    Session.SetConnected(true);
  } catch (const std::exception&) {
    // Told to the user below; the settings hold secrets, so nothing of them is logged.
  }
  return Session.Connected();
}

void TfwHelpSystemForm::BindToHelpDatabase() {
  const std::u16string SessionName(fwHelpSessionName), DatabaseName(fwHelpDatabaseName);
  // Closed first so that the query is not open on its old source while its session and database
  // names change.
  HelpTree->LocalQ->CloseUnprepare();
  HelpTree->LocalQ->SetSessionName(SessionName);
  HelpTree->LocalQ->SetDatabaseName(DatabaseName);
  if (HtmlEditor != nullptr && HelpViewerHooks().BindViewer)
    HelpViewerHooks().BindViewer(*HtmlEditor, SessionName, DatabaseName);
  if (HelpViewerHooks().BindConverterQuery) HelpViewerHooks().BindConverterQuery(SessionName, DatabaseName);
}

void TfwHelpSystemForm::ChooseSource() {
  const TfwHelpServerSettings Settings = ReadHelpServerSettings();
  // The billing program documents itself, and without a help server there is nothing to reach.
  if (BillingProgram() || Settings.Address.empty()) {
    HelpTree->Refresh();
    return;
  }
  try {
    ShowTimedMessage(SfwConnectingToHelp);
    if (!ConnectHelpSession(Settings)) {
      ShowMessage(SfwNoHelpConnection);
      HelpTree->Refresh();
      return;
    }
    BindToHelpDatabase();
    // Set only after binding has succeeded, so an exception in BindToHelpDatabase leaves the
    // window marked as local. The tree is refreshed afterwards because its query must already read
    // the help database.
    AWSConnected = true;
    HelpTree->Refresh();
  } catch (const std::exception&) {
    // A failed connection has normally been reported through the false result above; this handles
    // exceptions from later steps such as binding. The index address fills the %s of the message.
    ShowMessage(FormatValues(SfwHelpConnectionError, Settings.IndexAddress));
  }
}

void TfwHelpSystemForm::DoShow() {
  TfwForm::DoShow();
  // The close button gives the converter's query back, so a window that is shown again has to
  // claim it anew. On the first show this repeats the binding made during construction.
  if (AWSConnected && HelpViewerHooks().BindConverterQuery)
    HelpViewerHooks().BindConverterQuery(std::u16string(fwHelpSessionName), std::u16string(fwHelpDatabaseName));
}

void TfwHelpSystemForm::FindNodeID(int32_t aID) {
  // Page 42, for example, is looked up as node "x42".
  HelpTree->FindAndSelectNode(FormatValues(u"x%d", aID));
  if (!Visible()) Show();
}

void TfwHelpSystemForm::HelpTreeChange(TObject*) {
  // CurrentID follows the tree even when there is no viewer or ShowPage hook to display the page.
  CurrentID = HelpTree->NodeBOID();
  if (HtmlEditor != nullptr && HelpViewerHooks().ShowPage) HelpViewerHooks().ShowPage(*HtmlEditor, CurrentID);
}

void TfwHelpSystemForm::tbCloseClick(TObject* Sender) {
  if (AWSConnected) {
    if (HelpViewerHooks().BindConverterQuery) HelpViewerHooks().BindConverterQuery(u"", u"");
  } else {
    HelpTree->CloseClick(Sender);
  }
  Close();
}

TfwHelpSystemForm* HelpSystemForm() {
  THelpFormWatch& Watch = HelpFormWatch();
  if (Watch.Form == nullptr) {
    ShowTimedMessage(SfwCreatingHelpSystem);
    TComponent* Owner = Application().MainForm();
    // With no main form yet, the application object owns the window, so it still has an owner to
    // free it.
    if (Owner == nullptr) Owner = &Application();
    // Assigned only once construction has finished: if the constructor throws, Form stays null and
    // the next call tries again.
    Watch.Form = Make<TfwHelpSystemForm>(Owner, fwHelpSystemFormName);
    Watch.Form->FreeNotification(&Watch);
  }
  return Watch.Form;
}

void FreeHelpSystemForm() {
  // Form is not reset here, because freeing the window notifies the watch, which clears the
  // pointer.
  if (TfwHelpSystemForm* Form = HelpFormWatch().Form) Form->Free();
}

}  // namespace kvr
