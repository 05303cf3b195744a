// The data-aware memo of long texts: the code editors' font size, the framework's find and replace
// actions, speech, and the bracketed tags of its text listed in its menu, where a selected tag naming a
// record ("[Farmers 123]" or "[Farmers \"Anna\"]") opens that record. The speech player comes by
// registered class name. GUI thread only.
#pragma once

#include "platform/ui/editors/uidbeditors.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TfwPopupMenu;
class TMenuItem;

// A bracketed tag of a text: its text, cut to fwMaxTagLength characters, and the 1-based position of
// its "[".
struct TfwTextTag {
  std::u16string Text;
  int32_t Position = 0;
  bool operator==(const TfwTextTag&) const = default;
};
inline constexpr int32_t fwMaxTagLength = 120;

// One tag for every "[" of aText (one inside another tag too), running to the first "]" at or after
// it; a "[" without a "]" after it gives none, and a text holding "<html>" (case as written) none at all.
std::vector<TfwTextTag> ScanTags(std::u16string_view aText);

// What a selected record link names: a table and an identity or a quoted search text.
struct TfwRecordLink {
  std::u16string TableName;
  int32_t ID = 0;
  std::u16string SearchText;
};
enum TfwLinkParse : uint8_t { lpNoLink, lpRecordLink, lpBadIdentity };

// Reads aSelection as a record link: the selection less its first "[" and first "]", a table name up
// to the first blank and, for the table of a business object (BusObjExists of the framework services),
// a search text between the
// selection's first two double quotes or else a whole number after the blank. lpBadIdentity when that
// number is none; lpRecordLink when an identity above 0 or a search text was found. Link's table name
// is set whenever a blank was found.
TfwLinkParse ParseRecordLink(std::u16string_view aSelection, TfwRecordLink& Link);

// The speech player window, made by registered class name fwSpeechPlayerClass as a form implementing
// this.
class IfwSpeechPlayer {
 public:
  IfwSpeechPlayer() = default;
  IfwSpeechPlayer(const IfwSpeechPlayer&) = delete;
  IfwSpeechPlayer& operator=(const IfwSpeechPlayer&) = delete;
  virtual ~IfwSpeechPlayer() = default;
  // Pauses what is being spoken and keeps Text for PlaySpeech.
  virtual void SetTextToSpeak(const std::u16string& Text) = 0;
  // Starts or resumes speaking the kept text.
  virtual void PlaySpeech() = 0;
};
inline constexpr char16_t fwSpeechPlayerClass[] = u"TfrmSpeechPlayer";
// The one player, owned by the application and made on first use; nullptr when no class is registered
// or the registered one is no speech player.
IfwSpeechPlayer* SpeechPlayer();

class TfwDBCLOBEditor : public TDBMemoEdit {
 public:
  // Font GUIFontName in GUILargeFontSize, then, while connected, MemoFontSize (GUIFontSize when none is
  // stored); its own menu; tag searching on.
  explicit TfwDBCLOBEditor(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwDBCLOBEditor"; }

  // Read-only also greys the memo ($00DDDDDD, else white).
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  // On: each pop-up of the menu rebuilds it, with the tags of the text at that moment and, for a
  // selected record link, the item that opens it. Off: the menu keeps the items it was built with.
  bool TagSearching() const { return FTagSearching; }
  void SetTagSearching(bool Value);
  // Selects the tag of the menu item Sender (its tag number is the tag's position, its caption the
  // tag's text).
  void FindTag(TObject* Sender);

  // The tags found at the last pop-up.
  const std::vector<TfwTextTag>& TagsList() const { return FTagsList; }
  // The record link found at the last pop-up.
  const TfwRecordLink& DynamicLink() const { return FDynamicLink; }
  TfwPopupMenu* Menu() const { return FMenu; }
  // The item that opens the selected record link; nullptr while the menu offers none.
  TMenuItem* miOpenLink = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void BuildMenu();
  void MenuPopup();
  void PickFontSizeClick();
  void SpeakClick();
  void OpenLinkClick();

  TfwPopupMenu* FMenu = nullptr;
  std::vector<TfwTextTag> FTagsList;
  TfwRecordLink FDynamicLink;
  bool FReadOnly = false;
  bool FTagSearching = false;
};

}  // namespace kvr
