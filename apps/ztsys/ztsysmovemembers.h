// The window of ZTSys that moves members from one society to another: the user picks a source depot
// and society and a destination depot and society, fetches the source society's people, ticks those to
// move and posts; the ticked people and their current memberships then belong to the destination
// society, all in one transaction. GUI thread only.
#pragma once

#include "apps/ztsys/ztsysrapidentry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

inline constexpr std::u16string_view ZTSysMoveMembersSettings = u"SocietiesMoveMembersForm";
inline constexpr std::u16string_view ZTSysMoveMembersCaption =
    u"Move members from One Source Society to a New Destination Society";
inline constexpr std::u16string_view ZTSysMoveMembersGridResource = u"SocietiesMoveMembersSQL";
inline constexpr std::u16string_view ZTSysSocietiesWithDepotResource = u"SocietiesWithDepotLUList";
inline constexpr std::u16string_view ZTSysTickAllHint = u"Go through the list ticking / unticking all";
inline constexpr std::u16string_view ZTSysActivateBeforeTickAll = u"Please activate data before trying to tick all";
inline constexpr std::u16string_view ZTSysCannotMove =
    u"No Source / Destination Society picked, or data not yet active cannot update";
inline constexpr std::u16string_view ZTSysMoveQuestion = u"Move selected Members to the second society?";
inline constexpr std::u16string_view ZTSysMoveCancelled = u"Cancelled";
inline constexpr std::u16string_view ZTSysDataMoved =
    u"Data moved %d People and Membership records from society: %s to society %s.";
inline constexpr std::u16string_view ZTSysDataMovedLog = u"Data moved %d Membership records from society: %s to society %s.";

class TfmSocietiesMoveMembers : public TZTSysRapidEntryForm {
 public:
  // Ini name "SocietiesMoveMembersForm", the caption, the panel of depot and society pickers, and the
  // buttons "Fetch", "Show Log" and "Tick All"; 880 by 700.
  explicit TfmSocietiesMoveMembers(TComponent* AOwner);
  ~TfmSocietiesMoveMembers() override;
  std::u16string ClassName() const override { return u"TfmSocietiesMoveMembers"; }

  // The base step, the caption and the summary panel with its pickers.
  void CreateGUI() override;
  // Nothing: the window keeps the size it is made with.
  void LoadSettings() override {}
  // Leaving the source depot box: the source societies of that depot, the destination depot set to it
  // and its societies listed too.
  void SourceDepotChange(TObject* Sender);
  // Leaving the destination depot box: the destination societies of that depot.
  void DestDepotChange(TObject* Sender);
  // The source society's people (a society other than the list's first entry picked); Post disabled
  // until a tick changes; every column but the tick read-only.
  void FetchClick(TObject* Sender) override;
  // Inverts every row's tick, keeping the current row; the message box
  // ZTSysActivateBeforeTickAll while nothing is fetched.
  void TickAllClick(TObject* Sender);
  // Checks the two societies, asks, then moves the ticked people and their current memberships to
  // the destination in one transaction, tells the count, logs "UPDATE" on the source society and
  // closes the grid. A failure is shown and moves nothing.
  void tbPostClick(TObject* Sender) override;

  TfwComboBox* SourceDepotsLookup = nullptr;
  TLabel* SourceDepotsLabel = nullptr;
  TLabel* SourceSocietiesLabel = nullptr;
  TfwComboBox* SourceSocietiesLookup = nullptr;
  TfwComboBox* DestDepotsLookup = nullptr;
  TLabel* DestDepotsLabel = nullptr;
  TLabel* DestSocietiesLabel = nullptr;
  TfwComboBox* DestSocietiesLookup = nullptr;
  TToolButton* tbTickAll = nullptr;
  // The text of "SocietiesWithDepotLUList", read on first use and kept.
  std::u16string SocietiesLookupSQLStr;

 protected:
  // Post disabled only: the controls exist from construction and the stored position is not applied.
  void DoShow() override;

 private:
  const std::u16string& SocietiesOfDepotSQL();
  // The source society's name as picked for the fetch.
  std::u16string FSourceSociety;
};

}  // namespace kvr
