// The help system window: the tree of HelpItems pages beside a read-only page viewer. The pages come
// from the program's own database or, when a help server is configured, from the on-line help
// database reached through a remote session of the window's own. The viewer and the HTML converter
// live with the documents, which hang themselves into TfwHelpViewerHooks. GUI thread only; connecting
// blocks the GUI thread until the session connects or fails.
//
// Help server settings: the current user's registry key "SOFTWARE\Quorra\HelpServer" with the strings
// Address (none: the local pages, no connection tried), Signature, User, EncryptionPassword and Password
// (both sealed, fwsecrets.h), IndexAddress (the web page of the full help index) and the integers Port
// and CharacterSet.
#pragma once

#include "framework/shell/uForms.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class IfwHtmlEditor;
class TfwHelpTree;
class TfwRecentList;
class TfwSplitter;
class TKVRSession;
class TPanel;

inline constexpr int32_t fwHelpServerPort = 12011;
inline constexpr std::u16string_view fwHelpServerKey = u"SOFTWARE\\Quorra\\HelpServer";
inline constexpr std::u16string_view fwHelpSessionName = u"HelpSession";
inline constexpr std::u16string_view fwHelpDatabaseName = u"Data";
inline constexpr std::u16string_view fwHelpSystemFormName = u"HelpSystemForm";
inline constexpr char16_t SfwCreatingHelpSystem[] = u"Creating help system, please wait";
inline constexpr char16_t SfwConnectingToHelp[] =
    u"Connecting to the Web-database for Help, help data will be downloaded from the internet, may take some time.";
inline constexpr char16_t SfwNoHelpConnection[] =
    u"Sorry, it has not been possible to connect to the On-line Help Database for Quorra\rPlease try again when you "
    u"have an internet connection";
inline constexpr char16_t SfwHelpConnectionError[] =
    u"Unable to connect to the internet to link to the help system. Sorry.\rPlease try to reach %s \rWhere a full "
    u"list of help documentation is available";

// The on-line help database's connection, secrets in the clear in memory only.
struct TfwHelpServerSettings {
  std::u16string Address;
  int32_t Port = fwHelpServerPort;
  std::u16string Signature;
  std::u16string EncryptionPassword;
  std::u16string User;
  std::u16string Password;
  std::u16string IndexAddress;
  // The server's character set: 0 ANSI, 1 Unicode.
  int32_t CharacterSet = 0;
};
// The stored settings; the signature and encryption password default to the engine's own, the user
// to "Administrator"; nothing else has a default.
TfwHelpServerSettings ReadHelpServerSettings();
// Stores them, the two passwords sealed. Raises EfwSecretError (nothing stored) without a key.
void SaveHelpServerSettings(const TfwHelpServerSettings& aSettings);

// What the document layer hangs in for the page viewer; each optional.
struct TfwHelpViewerHooks {
  // Numeric links open help pages, database pictures on, the recent list given.
  std::function<void(IfwHtmlEditor& aViewer, TfwRecentList* aRecentList)> SetUpViewer;
  // Shows page aID (0 and below: an empty page).
  std::function<void(IfwHtmlEditor& aViewer, int32_t aID)> ShowPage;
  // The viewer reads its pages through session aSessionName, database aDatabaseName.
  std::function<void(IfwHtmlEditor& aViewer, const std::u16string& aSessionName, const std::u16string& aDatabaseName)>
      BindViewer;
  // The HTML converter's shared query reads through that session and database; empty names bind it
  // back to the database object's.
  std::function<void(const std::u16string& aSessionName, const std::u16string& aDatabaseName)> BindConverterQuery;
};
TfwHelpViewerHooks& HelpViewerHooks();

class TfwHelpSystemForm : public TfwForm {
 public:
  // Builds the tree, splitter and viewer, chooses the source of the pages and fills the tree.
  TfwHelpSystemForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwHelpSystemForm() override;
  std::u16string ClassName() const override { return u"TfwHelpSystemForm"; }

  // Selects the node of page aID ("x<id>") and shows the window when hidden.
  void FindNodeID(int32_t aID);
  // The viewer shows the focused node's page, which becomes CurrentID.
  void HelpTreeChange(TObject* Sender);
  // Binds the converter's query back (on-line source) or stores the tree's recent list for the user
  // (local source), then closes.
  void tbCloseClick(TObject* Sender) override;

  // The session to the on-line help database; nullptr until one was tried.
  TKVRSession* HelpSession() const { return FHelpSession.get(); }

  bool AWSConnected = false;
  TfwSplitter* Splitter = nullptr;
  IfwHtmlEditor* HtmlEditor = nullptr;
  TfwHelpTree* HelpTree = nullptr;
  int32_t CurrentID = 0;
  TPanel* TreePanel = nullptr;
  TfwToolbar* HtmlEdToolbar = nullptr;

 protected:
  // While on-line, the converter's query reads the help database.
  void DoShow() override;

 private:
  void ChooseSource();
  // Connects the help session; false when it did not connect.
  bool ConnectHelpSession(const TfwHelpServerSettings& aSettings);
  void BindToHelpDatabase();
  std::unique_ptr<TKVRSession> FHelpSession;
};

// The one help window, made on first use (owned by the main form, settings name "HelpSystemForm").
TfwHelpSystemForm* HelpSystemForm();
// Frees it, if made; the next use makes a new one.
void FreeHelpSystemForm();

}  // namespace kvr
