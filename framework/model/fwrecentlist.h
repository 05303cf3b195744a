// The records a user recently opened: per business object (TfwRecentList, kept per user in the settings
// table) and for the whole program (an action list of at most 30 records). GUI thread only.
//
// Stored form of a TfwRecentList: one ConfigurationSettings row of the current user, section SaveName
// (the table name), element SectionName ("EntityRecentList"), whose value is INI text with one section:
//   "[RecentList]\r\nMaize=12\r\n[DELETED] Beans=7\r\n"
// one "name=identity" line per entry, oldest first, at most 20. Names never hold "=", CR or LF.
#pragma once

#include "framework/data/fwmemini.h"
#include "framework/model/fwboactions.h"
#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TCustomIniFile;
class TPopupMenu;

inline constexpr int32_t fwRecentListMax = 20;
inline constexpr int32_t fwRecentlyOpenedMax = 30;
inline constexpr std::u16string_view fwRecentListHeader = u"[RecentList]\r\n";
inline constexpr std::u16string_view fwEntityRecentList = u"EntityRecentList";
inline constexpr std::u16string_view fwDeletedPrefix = u"[DELETED] ";

class TfwRecentList : public TComponent, public ISaveable {
 public:
  // An empty list with its own settings text; with a table name, TableName and SaveName are it and
  // SectionName is "EntityRecentList".
  explicit TfwRecentList(TComponent* AOwner, const std::u16string& aTableName = {});
  ~TfwRecentList() override;
  std::u16string ClassName() const override { return u"TfwRecentList"; }

  // Remembers a record as the newest entry: an entry of the same identity goes first, then the oldest
  // until 19 remain; "=", CR and LF of the name become blanks. Changed := aChanged.
  void Add(const std::u16string& aName, int32_t aID, bool aChanged = true);
  // Adds the entries of keys Item0 to Item20 of section "RecentList" of aIni: "name;identity", the
  // identity an integer other than -1; others are skipped.
  void AddRecentItems(TCustomIniFile& aIni);
  // Adds to aPopupMenu (cleared first when aClearFirst) one item per entry with an identity above 0,
  // newest first; the items are owned by this list, their Tag the identity.
  void AssignList(TPopupMenu& aPopupMenu, bool aClearFirst);
  // The stored form; empty for an empty list.
  std::u16string AsString() const;
  // Every name followed by ", ".
  std::u16string Captions() const;
  void Clear();
  // Removes the first entry of that identity; sets Changed.
  void Delete(int32_t aID);
  // Opens the record whose identity is Sender's Tag in the table's business object.
  void Execute(TObject* Sender);
  // Whether an entry's whole text "name=identity" is aName, ignoring case.
  bool Exists(std::u16string_view aName) const;
  bool Exists(int32_t aID) const;
  // Gives every entry of that identity the name prefix "[DELETED] ".
  void MarkDeleted(int32_t aID);

  // Reads the entries from Ini(); a text that is not the stored form resets the user's stored row to
  // "[RecentList]\r\n" (and empties the list).
  void LoadSettings() override;
  // When the list is not empty and Changed: Ini() becomes AsString and is saved for the current user
  // under SaveName / SectionName. Changed stays set.
  void SaveSettings() override;
  TfwSettingsIni& Ini() override;
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;

  int32_t Count() const { return static_cast<int32_t>(FNameIDList.size()); }
  int32_t GetCount() const { return Count(); }
  // The entry's identity; -1 for a position outside the list or an entry without one.
  int32_t GetID(int32_t Index) const;
  int32_t ID(int32_t Index) const { return GetID(Index); }
  // The entry's name; empty outside the list.
  std::u16string GetName(int32_t Index) const;
  std::u16string Name(int32_t Index) const { return GetName(Index); }
  // Replaces the entry's name ("=", CR and LF as blanks), keeping its identity.
  void SetName(int32_t Index, const std::u16string& aText);
  const std::u16string& TableName() const { return FTableName; }

  // Runs instead of Execute for the menu items, when set.
  TNotifyEvent OnExecute;
  bool Changed = false;
  std::u16string SaveName;
  std::u16string SectionName;

 private:
  // Ini() becomes aText, which is written as the current user's row.
  void Store(std::u16string_view aSection, std::u16string_view aElement, std::u16string_view aText);
  std::vector<std::u16string> FNameIDList;
  std::u16string FTableName;
  std::unique_ptr<TfwMemIni> FIni;
};

// The program-wide list of recently opened records: aID (the ResourceID) of table aLinkTable becomes
// the newest entry, an earlier entry of that identity removed, the oldest dropped beyond 30. Answers the
// new action (type atAction, target atEntity, level 0), whose click runs ExecuteRecentRecord.
TfwAction* AddToRecentlyOpened(TfwActionList& aList, int32_t aID, const std::u16string& aCaption,
                               const std::u16string& aLinkTable, int32_t aImageIndex);
// The click of an entry of that list: shows the table's business object when it holds the record,
// otherwise drops the entry and loads the record (which adds it again as the newest).
void ExecuteRecentRecord(TfwActionList& aList, TObject* Sender);

}  // namespace kvr
