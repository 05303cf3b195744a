/*
 * Keeps the global settings in two forms: an INI text held in memory and plain fields that callers
 * read and change. Loading fills the text from the settings store or the built-in default and then
 * copies it into the fields; saving copies the fields back and writes the text out. Changes to the
 * fields therefore last only once SaveSettings() has run. Style sheets are handled apart from the
 * rest: each is taken from the text when first asked for and then cached. One shared instance is
 * created and loaded on demand, and it lives until it is freed explicitly.
 */
#include "framework/data/fwsystemsettings.h"

#include "framework/data/fwregsettings.h"
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwsecrets.h"
#include "platform/os/osfile.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// Sole owner of the shared instance; null before first use and again after
// FreeSystemSettingsObject().
std::unique_ptr<TfwSystemSettingsObject> GSettings;

constexpr std::u16string_view SGlobals = u"Globals";
constexpr std::u16string_view SLayout = fwLayoutSettingsSection;

// A multi-line value as one INI value and back.
std::u16string Escaped(std::u16string_view Text) { return EscapeLineField(Text); }
// When the text can't be unescaped, any partial result is dropped and the stored text is returned
// as it stands.
std::u16string Unescaped(const std::u16string& Text) {
  std::u16string Result;
  return UnescapeLineField(Text, Result) ? Result : Text;
}

}  // namespace

// Serves as the whole settings text when nothing is stored. A key absent here, such as
// ReadOnlyColor, gets the fallback given in LoadSettings(), so a new setting works without being
// added to this text.
std::u16string_view fwDefaultSettingsText() {
  return u"[Globals] \rGUICurrencyFormat=#,##0.00 \rGUIApplicationHelp=Quorra General User Guide.pdf \rGUIFontName=Segoe "
         u"UI \rGUIFontSize=10 \rGUIReportingManual=FastReportUserManual4.6.pdf \rGUINumberFormat=#,##0.## "
         u"\rGUILargeFontSize=11 \rDialogFormsColor=$00AFDDF3\rListFormsColor=$00D5DADD\rBusinessObjectsColor=$"
         u"00FDDBEB\rApplicationShowHint=0\r \r";
}

// A complete style block, tags included. It holds no backslash, which matters because StyleSheet()
// passes a built-in sheet through Unescaped() when the key is missing.
std::u16string_view fwStandardStyleSheet() {
  return u"<!-- STANDARD THEME -->\n<style>\n"
         u"@font-face { font-family: Wingdings; } @font-face { font-family: \"Cambria Math\"; } @font-face { "
         u"font-family: Calibri; }\n"
         u"* { font-family: Tahoma; font-size: 12px; line-height: 140%; max-width: 800px; margin: 0 8px 8px 12px; }\n"
         u"h1 { color: white; font-weight: bold; font-size: 20px; background: #664422; border-top-right-radius: 20px; "
         u"margin-top: 40px; }\n"
         u"h2 { color: #664422; font-weight: bold; font-size: 18px; }\n"
         u"h3, h4 { color: #553311; font-weight: bold; font-size: 14px; }\n"
         u"h4 { display: block; border-left: 8px solid #664422; }\n"
         u"ul, ol, li { background: #F1D1B1; border-left: 8px solid #AA9977; list-style-type: square; }\n"
         u"hr { border: 4px solid #AA9977; border-radius: 4px; }\n"
         u"img { width: 100%; border-radius: 8px; max-width: 760px; }\n"
         u".imgCaption { text-align: center; font-weight: bold; font-size: 11px; }\n"
         u".twoColTable { border-collapse: collapse; } .twoColTable th { font-weight: bold; color: #F1D1B1; "
         u"background: #664422; } .twoColTable td { border-top: 6px solid #664422; } .twoColTable tr { background: "
         u"#F1D1B1; } .twoColTable img { max-width: 380px; }\n"
         u".TOCList { list-style-type: none; } .TOCList a { color: #0000FF; font-size: 12px; } .TOCList a:hover { "
         u"font-weight: bold; }\n"
         u".tip { color: white; font-weight: bold; font-size: 12px; background: #664422; border-radius: 8px; padding: "
         u"12px; }\n"
         u".SQLScript { font-family: \"Courier New\"; color: black; background: #F1D1B1; }\n"
         u"a:hover { font-weight: bold; }\n</style>";
}

std::u16string_view fwDataviewerStyleSheet() {
  return u"<!-- STANDARD THEME -->\n<style>\n"
         u"* { font-family: Calibri; font-size: 14px; line-height: 120%; max-width: 900px; margin: 2px 8px 4px 8px; }\n"
         u"h1, .heading { color: white; font-weight: bold; font-size: 18px; background: #444444; border-radius: 6px; }\n"
         u"h2, .subheading { color: #444444; font-weight: bold; font-size: 16px; }\n"
         u"h3, h4 { color: #444444; font-size: 14px; } h4 { border-left: 8px solid #664422; }\n"
         u"hr { color: #AAAAAA; max-width: 700px; }\n"
         u".SQL { font-family: \"Courier New\"; color: black; background: #F1D1B1; }\n"
         u".visited { font-weight: bold; color: darkred; }\n"
         u"a:hover { font-weight: bold; }\n</style>";
}

// Sets fonts and margins as well as colours, because StyleSheet() returns a single sheet and
// merges nothing from the standard one.
std::u16string_view fwDarkStyleSheet() {
  return u"<!--  DARK THEME: -->\n<style>\n"
         u"* { font-family: consolas; font-size: 13px; color: white; background: #442200; line-height: 140%; "
         u"max-width: 800px; margin: 0 8px 8px 12px; }\n"
         u"h1 { color: black; background: #F1D1B1; font-size: 21px; font-weight: bold; border-top-right-radius: 20px; }\n"
         u"h2, h3, h4, b { color: #F1D1B1; }\n"
         u"ul, ol, li, .twoColTable td { background: #664422; border-left: 8px solid #F1D1B1; }\n"
         u".TOCList a { color: #8888FF; background: #664422; }\n"
         u"a { color: #9999FF; } a:hover { font-weight: bold; }\n"
         u".SQLScript { color: white; background: black; }\n"
         u".tip { color: #442200; background: #F1D1B1; border-radius: 8px; padding: 12px; }\n"
         u".button { border: none; color: white; font-weight: bold; font-size: 16px; padding: 16px 32px; margin: 4px "
         u"2px; transition: 0.4s; } .button:hover { background: #664422; }\n</style>";
}

// Only prepares the empty INI text and names the place where it is stored; section and element
// match the row that LoadSettings() reads. The settings fields hold no loaded values until
// LoadSettings() is called.
TfwSystemSettingsObject::TfwSystemSettingsObject(TComponent* aOwner)
    : TComponent(aOwner), FIni(std::make_unique<TfwMemIni>()) {
  FIni->SectionName = SGlobals;
  FIni->ElementName = u"SystemSettings";
  FIni->FrameworkSaveType = fstConfigurationSettings;
}

// Replaces the text only. The fields and cached style sheets are not reread, and a later
// LoadSettings() overwrites the adopted text with the stored or default one.
void TfwSystemSettingsObject::SetIni(std::unique_ptr<TfwSettingsIni> Value) {
  AdoptSettingsIni(FIni, std::move(Value));
}

// Trimming serves only the blank test; a text that was set is returned with its spaces intact.
std::u16string TfwSystemSettingsObject::DefaultSettings() const {
  return Trim(FDefaultSettings).empty() ? std::u16string(fwDefaultSettingsText()) : FDefaultSettings;
}

// Works in two steps: first the whole INI text is replaced, then each field is read from it with
// its own fallback. Unsaved changes in the text or in the fields read here are lost.
void TfwSystemSettingsObject::LoadSettings() {
  if (DBObject()->Connected())
    FIni->SetAsString(SysIni()->ReadString(SGlobals, u"SystemSettings", DefaultSettings(), false));
  else
    FIni->SetAsString(DefaultSettings());
  const std::u16string G(SGlobals);
  TfwMemIni& I = *FIni;
  GUICurrencyFormat = I.ReadString(G, u"GUICurrencyFormat", u"#,##0.00");
  GUIApplicationHelp = I.ReadString(G, u"GUIApplicationHelp", u"Quorra General User Guide.pdf");
  GUIFontName = I.ReadString(G, u"GUIFontName", u"Segoe UI");
  GUIFontSize = I.ReadInteger(G, u"GUIFontSize", 10);
  GUIReportingManual = I.ReadString(G, u"GUIReportingManual", u"FastReportUserManual4.6.pdf");
  GUINumberFormat = I.ReadString(G, u"GUINumberFormat", u"#,##0.##");
  GUILargeFontSize = I.ReadInteger(G, u"GUILargeFontSize", 11);
  // The same value as $00AFDDF3 in the default text, repeated for a stored text that lacks the
  // key.
  DialogFormsColor = I.ReadInteger(G, u"DialogFormsColor", 0xAFDDF3);
  ListFormsColor = I.ReadInteger(G, u"ListFormsColor", 0xD5DADD);
  BusinessObjectsColor = I.ReadInteger(G, u"BusinessObjectsColor", 0xFFDDEE);
  ReadOnlyColor = I.ReadInteger(G, u"ReadOnlyColor", 0xCCBBAA);
  ApplicationShowHint = I.ReadBool(G, u"ApplicationShowHint", false);
  // Kept plain or sealed; never written back from here, nor traced.
  InitialStaffPassword = RevealSecret(I.ReadString(G, u"InitialStaffPassword", u""));
  // A blank value takes the one a freshly constructed TfwSystemSettings carries, so a reload does
  // not keep an earlier value.
  if (InitialStaffPassword.empty()) InitialStaffPassword = TfwSystemSettings().InitialStaffPassword;
  const std::u16string L(SLayout);
  LayoutSettings.BackgroundColor = I.ReadInteger(L, u"BackgroundColor", 0xCCBBAA);
  LayoutSettings.EditFontColor = I.ReadInteger(L, u"EditFontColor", 0);
  LayoutSettings.GroupFontColor = I.ReadInteger(L, u"GroupFontColor", 0xCCBBAA);
  // Derived from GUIFontSize, which must be read before this point: a size of 10 gives group size
  // 11 and label size 8. SaveSettings() writes these as plain numbers, after which they no longer
  // follow GUIFontSize.
  LayoutSettings.GroupFontSize = I.ReadInteger(L, u"GroupFontSize", GUIFontSize + 1);
  LayoutSettings.LabelFontColor = I.ReadInteger(L, u"LabelFontColor", 0xCCBBAA);
  // The key spellings here and for the bottom padding must stay identical to those in
  // SaveSettings(), or stored values would no longer be found.
  LayoutSettings.LabelFontSize = I.ReadInteger(L, u"LabelFontSizer", GUIFontSize - 2);
  LayoutSettings.PadBottom = I.ReadInteger(L, u"PadBottomr", 0);
  LayoutSettings.PadLeft = I.ReadInteger(L, u"PadLeft", 0);
  LayoutSettings.PadRight = I.ReadInteger(L, u"PadRight", 0);
  LayoutSettings.PadTop = I.ReadInteger(L, u"PadTop", 0);
  // Fields and text agree at this point, so the freshly loaded text is marked as having nothing to
  // save.
  FIni->Saved = true;
}

// Writes into the existing text instead of building a new one, so keys not written here, such as
// InitialStaffPassword, keep what the text already holds.
void TfwSystemSettingsObject::SaveSettings() {
  const std::u16string G(SGlobals);
  TfwMemIni& I = *FIni;
  I.WriteString(G, u"GUICurrencyFormat", GUICurrencyFormat);
  I.WriteString(G, u"GUIApplicationHelp", GUIApplicationHelp);
  I.WriteString(G, u"GUIFontName", GUIFontName);
  I.WriteInteger(G, u"GUIFontSize", GUIFontSize);
  I.WriteString(G, u"GUIReportingManual", GUIReportingManual);
  I.WriteString(G, u"GUINumberFormat", GUINumberFormat);
  I.WriteInteger(G, u"GUILargeFontSize", GUILargeFontSize);
  I.WriteInteger(G, u"DialogFormsColor", DialogFormsColor);
  I.WriteInteger(G, u"ListFormsColor", ListFormsColor);
  I.WriteInteger(G, u"BusinessObjectsColor", BusinessObjectsColor);
  I.WriteBool(G, u"ApplicationShowHint", ApplicationShowHint);
  // A raw line break would end the INI value, and the rest of the sheet would be read as separate
  // lines.
  I.WriteString(G, u"HTMLStyleSheetDark", Escaped(FHTMLStyleSheetDark));
  I.WriteString(G, u"HTMLStyleSheet", Escaped(FHTMLStyleSheet));
  const std::u16string L(SLayout);
  I.WriteInteger(L, u"BackgroundColor", LayoutSettings.BackgroundColor);
  I.WriteInteger(L, u"EditFontColor", LayoutSettings.EditFontColor);
  I.WriteInteger(L, u"GroupFontColor", LayoutSettings.GroupFontColor);
  I.WriteInteger(L, u"GroupFontSize", LayoutSettings.GroupFontSize);
  I.WriteInteger(L, u"LabelFontColor", LayoutSettings.LabelFontColor);
  I.WriteInteger(L, u"LabelFontSizer", LayoutSettings.LabelFontSize);
  I.WriteInteger(L, u"PadBottomr", LayoutSettings.PadBottom);
  I.WriteInteger(L, u"PadLeft", LayoutSettings.PadLeft);
  I.WriteInteger(L, u"PadRight", LayoutSettings.PadRight);
  I.WriteInteger(L, u"PadTop", LayoutSettings.PadTop);
  if (DBObject()->Connected())
    FIni->Save();
  else
    {
    std::u16string Folder = OSDocumentsDirectory();
    // Adds the separator only where it is missing: "/home/docs" and "/home/docs/" lead to the same
    // file. An empty folder gets none, which leaves a bare file name relative to the current
    // directory.
    if (!Folder.empty() && Folder.back() != u'/') Folder += u'/';
    FIni->SaveToFile(Folder + u"FrameworkSettings.ini");
  }
}

// Returns the cached sheet, filling the cache from the INI text first if it is empty. The result
// refers to the member itself, so it changes with a later Set call and must not outlive the
// object. Setting a sheet to empty text makes the next call read the INI text again.
const std::u16string& TfwSystemSettingsObject::StyleSheet(std::u16string& aField, std::u16string_view aKey,
                                                          std::u16string_view aBuiltIn) {
  if (aField.empty()) {
    aField = Unescaped(FIni->ReadString(std::u16string(SGlobals), std::u16string(aKey), std::u16string(aBuiltIn)));
    // The default passed to ReadString() covers a missing key; this covers a key that is present
    // but has an empty value.
    if (aField.empty()) aField = aBuiltIn;
  }
  return aField;
}

const std::u16string& TfwSystemSettingsObject::HTMLStyleSheet() {
  return StyleSheet(FHTMLStyleSheet, u"HTMLStyleSheet", fwStandardStyleSheet());
}
const std::u16string& TfwSystemSettingsObject::DataviewerStyleSheet() {
  return StyleSheet(FDataviewerStyleSheet, u"DataviewerStyleSheet", fwDataviewerStyleSheet());
}
const std::u16string& TfwSystemSettingsObject::HTMLStyleSheetDark() {
  return StyleSheet(FHTMLStyleSheetDark, u"HTMLStyleSheetDark", fwDarkStyleSheet());
}

// Has no field behind it: every call reads the INI text, so a text loaded or adopted later takes
// effect at once.
std::u16string TfwSystemSettingsObject::RootEmailFolder() {
  return FIni->ReadString(u"EmailSettings", u"RootEmailFolder", u"c:\\EmailDownloads\\");
}

// Changes the text held by FIni; SaveSettings() is the step that saves it.
void TfwSystemSettingsObject::SetRootEmailFolder(std::u16string_view Value) {
  FIni->WriteString(u"EmailSettings", u"RootEmailFolder", std::u16string(Value));
}

// Fills in the built-in values when the server name is blank, overwriting description, signature
// and password along with it. The caller gets a copy, so changing the result does not change the
// settings.
TQuorraDatabaseSettings TfwSystemSettingsObject::QuorraDatabaseSettings() {
  if (Trim(FQuorraDatabaseSettings.ServerName).empty()) {
    FQuorraDatabaseSettings.ServerName = u"quorraserver";
    FQuorraDatabaseSettings.ServerDescription = u"Quorra Database Server";
    FQuorraDatabaseSettings.Signature = fwBuiltInSignature;
    FQuorraDatabaseSettings.EncryptionPassword = fwDefaultEncryptionPassword;
  }
  return FQuorraDatabaseSettings;
}

// The comma always goes first, which relies on the list starting out non-empty: adding "TMyForm"
// gives "TfwFrameworkForm,TMyForm". Duplicates are not filtered out.
void TfwSystemSettingsObject::AddHelpClass(std::u16string_view aHelpClassName) {
  HelpContextClassNames += u",";
  HelpContextClassNames += aHelpClassName;
}

// The pointer is set before loading starts, so a call that comes back here during the load gets
// the same object instead of making a second one.
TfwSystemSettingsObject& SystemSettingsObject() {
  if (!GSettings) {
    GSettings = std::make_unique<TfwSystemSettingsObject>(nullptr);
    GSettings->LoadSettings();
  }
  return *GSettings;
}

// References obtained earlier from SystemSettingsObject() dangle after this, so callers should
// fetch the object anew and not keep it.
void FreeSystemSettingsObject() { GSettings.reset(); }

}  // namespace kvr
