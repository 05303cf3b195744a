/*
 * Remembers opened records, as text entries or as actions, and turns a click on one back into
 * loading that record. A TfwRecentList entry is one string, name=identity, in a vector with the
 * oldest in front; small helpers build and split these strings. Loading parses the settings text
 * into the vector, menus are filled from its end backwards, and saving renders it again under a
 * header. The program-wide list holds actions instead, whose click either shows the record already
 * loaded or drops the entry and loads it. Both reach business objects through FindBusObjFacts and
 * the hooks, each of which is tested before it is called.
 */
#include "framework/model/fwrecentlist.h"

#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/settings/setinifile.h"
#include "platform/ui/uimenus.h"

#include <algorithm>
#include <stdexcept>

namespace kvr {

namespace {

constexpr std::u16string_view SRecentItemHint = u"Show the edit-window for the record listed here";

// "=", CR and LF would split an entry or its line.
std::u16string CleanRecentName(std::u16string aName) {
  std::replace_if(
      aName.begin(), aName.end(), [](char16_t C) { return C == u'=' || C == u'\r' || C == u'\n'; }, u' ');
  return aName;
}

// Without an equals sign the whole entry is the name, since substr accepts npos as a length. The
// answer is a view into aEntry and must not outlive it.
std::u16string_view EntryName(std::u16string_view aEntry) { return aEntry.substr(0, aEntry.find(u'=')); }

// The first equals sign is the separator, which works because names are cleaned of that character:
// "Maize=12" gives "12". An entry without the sign gives an empty view.
std::u16string_view EntryIDText(std::u16string_view aEntry) {
  const size_t Equals = aEntry.find(u'=');
  return Equals == std::u16string_view::npos ? std::u16string_view() : aEntry.substr(Equals + 1);
}

// Both "Maize" and "Maize=x" answer -1, so callers cannot tell a missing identity from an
// unreadable one.
int32_t EntryID(std::u16string_view aEntry) {
  int32_t Value = 0;
  return TryStrToInt(EntryIDText(aEntry), Value) ? Value : -1;
}

std::u16string RecentEntry(std::u16string_view aName, int32_t aID) {
  return std::u16string(aName) + u"=" + IntToStr(aID);
}

// The entries of a stored text after its header; raises for a line that is not "name=identity".
std::vector<std::u16string> ParseRecentEntries(std::u16string_view aText) {
  std::vector<std::u16string> Result;
  size_t At = 0;
  // The last line ends at the text's size, which puts At one past it and stops the loop. An empty
  // text passes through once as a blank line and yields no entries.
  while (At <= aText.size()) {
    size_t End = aText.find_first_of(u"\r\n", At);
    if (End == std::u16string_view::npos) End = aText.size();
    const std::u16string_view Line = aText.substr(At, End - At);
    // The INI text ends its section with an empty line.
    if (!Trim(Line).empty()) {
      int32_t ID = 0;
      if (Line.find(u'=') == std::u16string_view::npos || !TryStrToInt(EntryIDText(Line), ID))
        throw std::runtime_error("not a recent-list entry");
      // Once 20 entries are held, further lines are still checked and can still raise, but are not
      // kept.
      if (static_cast<int32_t>(Result.size()) < fwRecentListMax) Result.emplace_back(Line);
    }
    // CR LF counts as one break. After "Maize=12" the CR is at 8 and the LF at 9, so End moves to
    // 9 and the next line starts at 10.
    if (End < aText.size() && aText[End] == u'\r' && End + 1 < aText.size() && aText[End + 1] == u'\n') ++End;
    At = End + 1;
  }
  return Result;
}

}  // namespace

TfwRecentList::TfwRecentList(TComponent* AOwner, const std::u16string& aTableName)
    : TComponent(AOwner), FIni(std::make_unique<TfwMemIni>()) {
  if (!aTableName.empty()) {
    FTableName = aTableName;
    SaveName = aTableName;
    SectionName = fwEntityRecentList;
  }
}

TfwRecentList::~TfwRecentList() = default;

void TfwRecentList::Add(const std::u16string& aName, int32_t aID, bool aChanged) {
  // Done before the size check: adding a record again to a full list first brings it down to 19,
  // so no other entry is pushed out.
  Delete(aID);
  while (Count() >= fwRecentListMax) FNameIDList.erase(FNameIDList.begin());
  FNameIDList.push_back(RecentEntry(CleanRecentName(aName), aID));
  // Assigned last because Delete has just set Changed, which would otherwise override a caller's
  // false.
  Changed = aChanged;
}

void TfwRecentList::AddRecentItems(TCustomIniFile& aIni) {
  // These are 21 keys, one more than the list holds. If all are valid with different identities,
  // Add pushes out the one from Item0.
  for (int32_t N = 0; N <= fwRecentListMax; ++N) {
    const std::u16string Item = aIni.ReadString(u"RecentList", u"Item" + IntToStr(N), u"");
    if (Item.empty()) continue;
    const size_t Semicolon = Item.find(u';');
    if (Semicolon == std::u16string::npos) continue;
    int32_t ID = 0;
    // Everything after the first semicolon must be a number: "Maize;12" is accepted, "Maize;x;12"
    // is skipped.
    if (!TryStrToInt(std::u16string_view(Item).substr(Semicolon + 1), ID) || ID == -1) continue;
    Add(Item.substr(0, Semicolon), ID);
  }
}

void TfwRecentList::AssignList(TPopupMenu& aPopupMenu, bool aClearFirst) {
  TMenuItem& Root = aPopupMenu.Items();
  if (aClearFirst) {
    // Taking items from the end keeps the remaining positions valid. Each is detached from the
    // menu before it is freed, and one without an owner is only detached.
    while (Root.Count() > 0) {
      TMenuItem* Item = Root.Items(Root.Count() - 1);
      Root.Remove(Item);
      if (Item->Owner() != nullptr) Item->Free();
    }
  }
  TfwBusObjFacts Facts;
  const bool HasBusObj = !FTableName.empty() && FindBusObjFacts(FTableName, Facts);
  // Without a business object the level is not asked for, and the items keep their default image
  // and enabled state.
  const int32_t UserLevel = HasBusObj ? ActionUserSecurityLevel() : 0;
  int32_t Visited = 0;
  // Visited counts the entries looked at, not the items added, so an entry skipped for its
  // identity uses up one of the 20 as well.
  for (int32_t I = Count() - 1; I >= 0 && Visited < fwRecentListMax; --I, ++Visited) {
    const int32_t ID = GetID(I);
    if (ID <= 0) continue;
    const std::u16string Name = GetName(I);
    TMenuItem* Item = Make<TMenuItem>(this);
    Item->SetCaption(Name);
    // Execute reads the record's identity back from this tag.
    Item->SetTag(ID);
    Item->SetHint(std::u16string(SRecentItemHint));
    // The choice is made while the menu is filled, so setting OnExecute later does not change
    // items already there. The default handler captures this list, which also owns the items.
    if (OnExecute)
      Item->OnClick = OnExecute;
    else
      Item->OnClick = [this](TObject* Sender) { Execute(Sender); };
    if (HasBusObj) {
      Item->SetImageIndex(Facts.ImageIndex);
      // A record marked as deleted stays visible but disabled, whatever the user's level. The mark
      // is looked for anywhere in the name.
      Item->SetEnabled(UserLevel >= Facts.SecurityLevel && Name.find(u"[DELETED]") == std::u16string::npos);
    }
    Root.Add(Item);
  }
}

std::u16string TfwRecentList::AsString() const {
  if (FNameIDList.empty()) return {};
  std::u16string Result(fwRecentListHeader);
  for (const std::u16string& E : FNameIDList) {
    std::u16string Line = E;
    // A line break inside an entry would be read back as two lines. The equals sign has to stay
    // here, since it separates name and identity.
    std::replace_if(Line.begin(), Line.end(), [](char16_t C) { return C == u'\r' || C == u'\n'; }, u' ');
    Result += Line + u"\r\n";
  }
  return Result;
}

std::u16string TfwRecentList::Captions() const {
  std::u16string Result;
  for (const std::u16string& E : FNameIDList) Result += std::u16string(EntryName(E)) + u", ";
  return Result;
}

void TfwRecentList::Clear() { FNameIDList.clear(); }

void TfwRecentList::Delete(int32_t aID) {
  const auto Found = std::find_if(FNameIDList.begin(), FNameIDList.end(),
                                  [aID](const std::u16string& E) { return EntryID(E) == aID; });
  if (Found != FNameIDList.end()) FNameIDList.erase(Found);
  Changed = true;
}

void TfwRecentList::Execute(TObject* Sender) {
  auto* Clicked = dynamic_cast<TComponent*>(Sender);
  if (Clicked == nullptr) return;
  TfwBusObjFacts Facts;
  if (!FindBusObjFacts(FTableName, Facts)) return;
  // Copies: loading the record may rebuild the menu whose item was clicked.
  const std::u16string Table = FTableName;
  const auto ID = static_cast<int32_t>(Clicked->Tag());
  // The record is loaded before its window is floated.
  if (BusObjHooks().LoadRecord) BusObjHooks().LoadRecord(Table, ID);
  if (BusObjHooks().FloatUnlessFocusable) BusObjHooks().FloatUnlessFocusable(Table);
}

bool TfwRecentList::Exists(std::u16string_view aName) const {
  return std::any_of(FNameIDList.begin(), FNameIDList.end(),
                     [aName](const std::u16string& E) { return CompareText(E, aName) == 0; });
}

bool TfwRecentList::Exists(int32_t aID) const {
  return std::any_of(FNameIDList.begin(), FNameIDList.end(), [aID](const std::u16string& E) { return EntryID(E) == aID; });
}

void TfwRecentList::MarkDeleted(int32_t aID) {
  for (std::u16string& E : FNameIDList) {
    // The prefix goes in front of the whole entry, so the identity after the equals sign is still
    // found: "Beans=7" becomes "[DELETED] Beans=7".
    if (EntryID(E) == aID) E = std::u16string(fwDeletedPrefix) + E;
  }
}

void TfwRecentList::LoadSettings() {
  const std::u16string Text = FIni->AsString();
  // With no stored text the entries already in the list are left as they are.
  if (Trim(Text).empty()) return;
  try {
    std::u16string Body = Text;
    // The parser accepts only name=identity lines; left in, the header has no equals sign and
    // would make the whole text count as unreadable.
    if (const size_t Header = Body.find(fwRecentListHeader); Header != std::u16string::npos)
      Body.erase(Header, fwRecentListHeader.size());
    FNameIDList = ParseRecentEntries(Body);
  } catch (const std::exception&) {
    // The stored list is unreadable: it starts again empty, for good.
    FNameIDList.clear();
    Store(FTableName, fwEntityRecentList, fwRecentListHeader);
  }
}

void TfwRecentList::SaveSettings() {
  if (FNameIDList.empty() || !Changed) return;
  DebugTrace(u"Saving list of recently viewed records for %s %d records ", SaveName, Count());
  Store(SaveName, SectionName, AsString());
}

void TfwRecentList::Store(std::u16string_view aSection, std::u16string_view aElement, std::u16string_view aText) {
  // Set apart from the database write, so the settings text matches the list even without a
  // connection, when no row is written.
  FIni->SetAsString(aText);
  // The row holds the list's own text, not the INI writer's rendering of it.
  if (DBObject()->Connected()) SysIni()->WriteString(aSection, aElement, aText, true);
  FIni->Saved = true;
}

TfwSettingsIni& TfwRecentList::Ini() { return *FIni; }

void TfwRecentList::SetIni(std::unique_ptr<TfwSettingsIni> Value) { AdoptSettingsIni(FIni, std::move(Value)); }

int32_t TfwRecentList::GetID(int32_t Index) const {
  if (Index < 0 || Index >= Count()) return -1;
  return EntryID(FNameIDList[static_cast<size_t>(Index)]);
}

std::u16string TfwRecentList::GetName(int32_t Index) const {
  if (Index < 0 || Index >= Count()) return {};
  return std::u16string(EntryName(FNameIDList[static_cast<size_t>(Index)]));
}

void TfwRecentList::SetName(int32_t Index, const std::u16string& aText) {
  if (Index < 0 || Index >= Count()) return;
  std::u16string& E = FNameIDList[static_cast<size_t>(Index)];
  // The new text is complete before it is assigned, so the views into E are still valid while they
  // are read. An entry without an identity gets no equals sign.
  E = CleanRecentName(aText) + std::u16string(EntryIDText(E).empty() ? u"" : u"=") + std::u16string(EntryIDText(E));
}

// ---- The program-wide list ----

TfwAction* AddToRecentlyOpened(TfwActionList& aList, int32_t aID, const std::u16string& aCaption,
                               const std::u16string& aLinkTable, int32_t aImageIndex) {
  if (aList.Exists(aID)) aList.Delete(aID);
  // The click handler keeps this pointer, so the list must outlive its actions.
  TfwActionList* List = &aList;
  TfwAction* A = aList.AddAction(
      aCaption, aID, [List](TObject* Sender) { ExecuteRecentRecord(*List, Sender); }, atAction, atEntity, 0,
      aImageIndex);
  // The identity alone does not name a record; the click handler needs the table as well.
  A->LinkTable = aLinkTable;
  while (aList.ActionCount() > fwRecentlyOpenedMax) aList.Actions(0)->Free();
  return A;
}

void ExecuteRecentRecord(TfwActionList& aList, TObject* Sender) {
  TfwAction* A = aList.ActionOf(Sender);
  if (A == nullptr) return;
  // Identity and table are copied because the action is released before the record is loaded.
  const int32_t ID = A->ResourceID;
  const std::u16string Table = A->LinkTable;
  TfwBusObjFacts Facts;
  if (!FindBusObjFacts(Table, Facts)) return;
  // The record is already loaded, so showing it is enough and the entry keeps its place.
  if (Facts.ID == ID) {
    if (BusObjHooks().ShowBusObj) BusObjHooks().ShowBusObj(Table);
    return;
  }
  // The entry leaves the list now, but its action runs this handler: it is freed once the click is done.
  A->SetActionList(nullptr);
  A->Release();
  // Called after the old entry has left the list, so an entry added by the load does not meet its
  // predecessor.
  if (BusObjHooks().LoadRecord) BusObjHooks().LoadRecord(Table, ID);
}

}  // namespace kvr
