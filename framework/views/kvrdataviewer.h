// The framework's HTML panel (a page with a style sheet, pictures from the Images table or the
// framework icons, a saved zoom and a small popup menu) and the data viewer built on it: the rows of a
// SQL statement as a page whose links are commands. A link opens a record, inserts one, runs a
// resource, opens a dashboard or opens a file; the link language is read by ReadDataviewerLink.
// GUI thread only.
#pragma once

#include "framework/controls/fwdataviewerseam.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/ui/html/uihtmlpanel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TfwBusinessObject;
class TfwPopupMenu;
class TfwSysIni;

// An HTML panel that keeps its zoom per user under the settings section IniName and offers "Save
// contents to File" and "Zoom In or Out" in its popup menu.
class TfwBaseHtPanel : public THtmlPanel {
 public:
  // Placed on aOwner when that is a control, aligned aAlign. The component name is aIniName without
  // blanks, punctuation and symbols; the class name and a unique suffix when that is empty or taken.
  TfwBaseHtPanel(TComponent* aOwner, std::u16string_view aIniName = {}, TAlign aAlign = alNone,
                 TDataviewerImageType aImageManagementType = ditImagesDB);
  ~TfwBaseHtPanel() override;
  std::u16string ClassName() const override { return u"TfwBaseHtPanel"; }

  // The style sheet, two carriage returns, then the HTML text.
  std::u16string Content() const;
  // Replaces the HTML text (the style sheet stays).
  void SetContent(std::u16string_view aHTML);
  const std::u16string& IniName() const { return FIniName; }
  // Stores the section and renames the component after it.
  void SetIniName(std::u16string_view aIniName);

  TDataviewerImageType ImageManagementType() const { return FImageManagementType; }
  // Pictures of the page: an img source, without its first "ID=" (any case), naming a whole number
  // above 0 is that row's Image of the Images table (ditImagesDB) or that framework image (ditIcon);
  // any other source shows nothing.
  void SetImageManagementType(TDataviewerImageType Value);

  // The settings store of the panel, made on first use; raises while the database is not connected.
  TfwSysIni& Ini();
  void SetIni(std::unique_ptr<TfwSysIni> Value);

  // The scale becomes the user's "PanelScale" of section IniName (the current scale when none is
  // stored). A panel without a style sheet takes the user's "StyleSheet" of the section, defaulting
  // to the program's data-viewer style sheet; any other panel, or any panel while not connected, the
  // program's data-viewer style sheet itself.
  virtual void LoadSettings();
  // Stores nothing: the style sheet comes from the settings and the scale is stored as it changes.
  virtual void SaveSettings();

  // The popup menu's commands.
  void SaveContentsClick(TObject* Sender);
  void ZoomClick(TObject* Sender);

  TfwPopupMenu* PopupMenu = nullptr;
  // The page layout the data viewer asks of the converter.
  TDataviewerContentType ContentType = dctSingleLine;
  // The title handed to the converter.
  std::u16string Title;

 private:
  void ImageRequest(const std::u16string& aSource, std::vector<uint8_t>& aBytes);

  TDataviewerImageType FImageManagementType = ditImagesDB;
  std::unique_ptr<TfwSysIni> FIni;
  std::u16string FIniName;
};

// What a link of a data-viewer page asks for. The record identity N is the link's decimal digits read
// as one number, and the table T the link without digits, blanks, control characters, commas, colons,
// semicolons and equals signs; a link holding a comma splits there instead: the side that is all
// digits (blanks around it ignored) is N and the other side, cleaned the same way but keeping its
// digits, is T (neither side all digits: no N, no T). N is -1 when there is none (no digit, a number
// beyond 32 bits, an empty link, a file link or a link holding the character 20), T empty for file
// links and links holding character 20.
struct TfwDataviewerLink {
  int32_t N = -1;
  std::u16string T;
};
TfwDataviewerLink ReadDataviewerLink(std::u16string_view aHref);

// The data viewer: runs SQLStr (a format text: "%d" takes the record identity, "[BO <table>]" the
// current record of that table) through the HTML converter and answers the clicks on its links.
class TfwDataviewer : public TfwBaseHtPanel, public IfwDataviewer {
 public:
  explicit TfwDataviewer(TComponent* aOwner, std::u16string_view aIniName = {}, TAlign aAlign = alNone,
                         TDataviewerImageType aImageManagementType = ditImagesDB);
  ~TfwDataviewer() override;
  std::u16string ClassName() const override { return u"TfwDataviewer"; }

  // ---- IfwDataviewer ----
  TWinControl* Control() override { return this; }
  void SetIniName(std::u16string_view aIniName) override { TfwBaseHtPanel::SetIniName(aIniName); }
  void SetImageManagementType(TDataviewerImageType aType) override {
    TfwBaseHtPanel::SetImageManagementType(aType);
  }
  void SetContentType(TDataviewerContentType aType) override { ContentType = aType; }
  std::u16string Content() const override { return TfwBaseHtPanel::Content(); }
  void SetContent(std::u16string_view aHTML) override { TfwBaseHtPanel::SetContent(aHTML); }
  std::u16string StyleSheet() const override { return THtmlPanel::StyleSheet(); }
  void SetStyleSheet(std::u16string_view aStyleSheet) override {
    THtmlPanel::SetStyleSheet(std::u16string(aStyleSheet));
  }
  void SetTitle(std::u16string_view aTitle) override { Title = aTitle; }
  // Only a name the business-object registry holds exactly is taken; each time it appends the
  // object's entity actions of the kinds new, action, report and dashboard to the popup menu, each
  // group after a separator.
  void SetTableName(std::u16string_view aTableName) override;
  void SetLink(std::u16string_view aLinkTableName, int32_t aLinkID) override;
  // A text without "SELECT" (upper case) shows "SQL Str incorrectly formatted:\r" and the text, and
  // nothing changes. Otherwise SQLStr becomes aSQLStr and the page is rendered from it.
  void Execute(std::u16string_view aSQLStr) override;
  // The base, then a "Refresh" item once SQLStr holds "SELECT".
  void LoadSettings() override;
  void SaveSettings() override {}

  // aSQLStr filled with the values ("%s", "%d"), then Execute.
  template <class... A>
  void ExecuteFmt(std::u16string_view aSQLStr, const A&... Args);

  const std::u16string& TableName() const { return FTableName; }
  int32_t ID() const { return FID; }
  // Values not above 0 are ignored; otherwise shows SQLStr with "%d" filled by Value ("No SQL Str"
  // when there is none), SQLStr staying the template.
  void SetID(int32_t Value);
  // "no SQL to use to refresh" (timed) without SQLStr; else renders SQLStr again, for ID when set.
  void Refresh(TObject* Sender);
  // The content becomes the SQLStr of the resource named aName, which then holds HTML.
  void LoadRawContentFromResources(std::u16string_view aName);
  // Runs the command of a link (see the rules in the source); an empty one does nothing.
  virtual void URLClick(const std::u16string& aHref);

  bool SettingsLoaded = false;
  std::u16string CurrentlyOpenTableName;
  int32_t LinkID = 0;
  std::u16string LinkTableName;
  int32_t SaveID = 0;
  std::u16string SQLStr;

 private:
  // The steps of Execute over aSQLStr; SQLStr is stored only when aDirect.
  void Render(std::u16string_view aSQLStr, bool aDirect);
  // The identity the page of aTableName's records refers to: LinkID when set, else that business
  // object's current record; 0 when there is none.
  int32_t LinkedIdentity(const std::u16string& aTableName) const;
  void PrepareLinkTable(TfwBusinessObject& aBO);
  void OpenRecord(TfwBusinessObject& aBO, int32_t aID);
  void OpenFile(const std::u16string& aHref);
  void ShowDashboard(const std::u16string& aHref);

  int32_t FID = 0;
  std::u16string FTableName;
};

template <class... A>
void TfwDataviewer::ExecuteFmt(std::u16string_view aSQLStr, const A&... Args) {
  Execute(std::u16string_view(FormatValues(aSQLStr, Args...)));
}

// Registers TfwDataviewer under the class name the lower layers make it by.
void RegisterDataviewerClasses();

}  // namespace kvr
