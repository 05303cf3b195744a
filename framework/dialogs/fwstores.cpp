/*
 * Keeps string lists whose entries carry record objects, and caches lookup lists filled from SQL.
 * The named stores add records made by NewRecord and read them back through RecordAt. The list
 * store maps each SQL text to an inner list; both of its public methods go through Fill, which
 * answers the cached list or refills it from the shared query, while small guard objects undo the
 * temporary states on every way out. The process-wide store is made on demand, and FreeListIDStore
 * ends the lists and records handed out.
 */
#include "framework/dialogs/fwstores.h"

#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uidialogs.h"

#include <memory>
#include <unordered_map>

namespace kvr {

namespace {

std::unique_ptr<TfwListIDStore> GListIDStore;

// The cast is unchecked, so it holds only for lists whose entries all carry a TfwStringObject.
const TfwStringObject& RecordAt(const TStringList& List, int32_t Index) {
  return *static_cast<const TfwStringObject*>(List.Objects(Index));
}

TfwStringObject* NewRecord(int32_t ID, const std::u16string& Content = {}) {
  auto* Record = new TfwStringObject;
  Record->ID = ID;
  Record->Content = Content;
  return Record;
}

// Each character is replaced singly, so a CR LF pair becomes two blanks and the length stays the
// same.
std::u16string LineBreaksToBlanks(std::u16string Text) {
  for (char16_t& C : Text)
    if (C == u'\r' || C == u'\n') C = u' ';
  return Text;
}

// Closes the shared query on every way out of a fill.
class TQueryClose {
 public:
  // The query is borrowed, not owned, and may be null when the services supply none.
  explicit TQueryClose(TfwQueryRunner* Query) : FQuery(Query) {}
  ~TQueryClose() {
    if (FQuery != nullptr) FQuery->Close();
  }
  TQueryClose(const TQueryClose&) = delete;
  TQueryClose& operator=(const TQueryClose&) = delete;

 private:
  TfwQueryRunner* FQuery;
};

// Pairs BeginUpdate with EndUpdate even when an exception leaves the fill; the list must outlive
// the guard.
class TListUpdate {
 public:
  explicit TListUpdate(TStrings& List) : FList(List) { FList.BeginUpdate(); }
  ~TListUpdate() { FList.EndUpdate(); }
  TListUpdate(const TListUpdate&) = delete;
  TListUpdate& operator=(const TListUpdate&) = delete;

 private:
  TStrings& FList;
};

}  // namespace

// ---- TfwStringStore ----

void TfwStringStore::AddStringPair(const std::u16string& aIndexString, const std::u16string& aStoredString) {
  if (IndexOf(aIndexString) >= 0) return;
  Add(aIndexString, NewRecord(0, aStoredString));
}

std::u16string TfwStringStore::ReturnContent(const std::u16string& aIndexString) const {
  const int32_t Index = IndexOf(aIndexString);
  return Index < 0 ? std::u16string() : RecordAt(*this, Index).Content;
}

std::u16string TfwStringStore::GetContent(int32_t Index) const { return RecordAt(*this, Index).Content; }

std::u16string TfwStringStore::AllResources() const {
  std::u16string Result = u"<html><body>";
  for (int32_t I = 0; I < Count(); ++I) {
    Result += u" <b> " + Strings(I) + u"</b><br> SQL: " + HtmlLineBreaks(RecordAt(*this, I).Content) + u"<hr></p>";
  }
  Result += u"</body></html>";
  return Result;
}

// ---- TfwIDTableNameResStrStore ----

void TfwIDTableNameResStrStore::AddIDTableNameContent(int32_t aID, const std::u16string& aTableName,
                                                      const std::u16string& aStr) {
  Add(aTableName, NewRecord(aID, aStr));
}

void TfwIDTableNameResStrStore::AddPair(const std::u16string& aTableName, int32_t aID) { Add(aTableName, NewRecord(aID)); }

int32_t TfwIDTableNameResStrStore::GetID(int32_t Index) const { return RecordAt(*this, Index).ID; }

std::u16string TfwIDTableNameResStrStore::GetTableName(int32_t Index) const { return Strings(Index); }

std::u16string TfwIDTableNameResStrStore::GetContent(int32_t Index) const { return RecordAt(*this, Index).Content; }

// ---- TfwExplainOnce ----

void TfwExplainOnce::Check(const std::u16string& aRef, const std::u16string& aMessage) {
  if (IndexOf(aRef) >= 0) return;
  // The reference is recorded before the message shows: ShowTimedMessage processes messages, and a
  // handler that checks the same reference meanwhile must find it already explained.
  Add(aRef);
  ShowTimedMessage(aMessage, 0);
  Clock().Sleep(1000);
}

// ---- TfwListIDStore ----

TStringList& TfwListIDStore::ReturnStore(const std::u16string& aSQLStr, bool aNewData) {
  return Fill(aSQLStr, aNewData, false);
}

TStringList& TfwListIDStore::ReturnStoreWithObjectIDs(const std::u16string& aSQLStr, bool aNewData) {
  return Fill(aSQLStr, aNewData, true);
}

// Chooses the layout by column count and aWithObjects. With one column the lines carry no record,
// even when objects were asked for.
TStringList& TfwListIDStore::Fill(const std::u16string& aSQLStr, bool aNewData, bool aWithObjects) {
  // The two shapes of one text are lists of their own: a list box must never get the check list's
  // lines, which carry no "=identity".
  const std::u16string Key = aWithObjects ? u"\u0001" + aSQLStr : aSQLStr;
  int32_t Index = IndexOf(Key);
  if (Index < 0) {
    Index = Add(Key, new TStringList(true));
    // A list just made has no rows yet, so it is filled even if the caller would accept cached
    // data.
    aNewData = true;
  }
  TStringList& List = *static_cast<TStringList*>(Objects(Index));
  if (!aNewData) return List;
  // Tested before the list is emptied, so that a refused text leaves the earlier lines in place.
  if (!HoldsSelect(aSQLStr)) {
    ShowMessage(u"No SQL supplied to fill list ...");
    return List;
  }
  // The records of the list before this refresh, by identity, for the rows that are listed again.
  std::unordered_multimap<int32_t, TfwStringObject*> Kept;
  if (aWithObjects) {
    for (int32_t I = 0; I < List.Count(); ++I)
      if (auto* Record = static_cast<TfwStringObject*>(List.Objects(I))) Kept.emplace(Record->ID, Record);
    // With ownership off, Clear drops the lines but not their records, which combo boxes may still
    // point to. It is switched on again before new lines are added, so that the list owns those
    // records.
    List.SetOwnsObjects(false);
  }
  List.Clear();
  List.SetOwnsObjects(true);
  auto Record = [&Kept](int32_t aID) -> TfwStringObject* {
    const auto Found = Kept.find(aID);
    if (Found == Kept.end()) return NewRecord(aID);
    TfwStringObject* Same = Found->second;
    // Each kept record is given out once: if two rows carry identity 5 and one old record has it,
    // the first row takes that record and the second gets a new one.
    Kept.erase(Found);
    return Same;
  };
  // Whatever no row has claimed moves to FRetired when Fill ends, also by an exception. Those
  // records then live as long as the store instead of leaking or leaving stale pointers in a combo
  // box.
  struct TRetire {
    std::unordered_multimap<int32_t, TfwStringObject*>& Kept;
    std::vector<std::unique_ptr<TObject>>& Retired;
    ~TRetire() {
      for (const auto& Entry : Kept) Retired.emplace_back(Entry.second);
    }
  } Retire{Kept, FRetired};
  TListUpdate Update(List);
  TfwQueryRunner* Query = FrameworkServices().ExecQ();
  // Declared after Update, so it is destroyed first: the query closes before the list ends its
  // update.
  TQueryClose Closing(Query);
  const bool Opened = Query != nullptr && Query->Refresh(aSQLStr);
  // A query that is missing or did not open counts as 0 columns and so ends in the message branch
  // below.
  const int32_t Fields = Opened ? Query->FieldCount() : 0;
  if (Fields == 1) {
    List.Add(u"     ");
    for (; !Query->Eof(); Query->Next()) List.Add(Query->AsString(0));
  } else if (aWithObjects && Fields >= 2) {
    List.Add(u"     ", Record(-1));
    for (; !Query->Eof(); Query->Next()) List.Add(Query->AsString(0), Record(Query->AsInteger(1)));
  } else if (!aWithObjects && Fields == 2) {
    List.SetNameValueSeparator(u'=');
    List.Add(u"     =-1");
    for (; !Query->Eof(); Query->Next()) {
      const int32_t ID = Query->AsInteger(1);
      // A row with "Oak", CR LF, "Tree" and 7 becomes "Oak  Tree=7"; a row with identity 0 is left
      // out.
      if (ID > 0) List.Add(LineBreaksToBlanks(Query->AsString(0)) + u"=" + IntToStr(ID));
    }
  } else {
    ShowTimedMessage(u"No SQL to create lookup list, or error in SQL formatting. ERR uFrameworkFunctions 2083.", 0);
  }
  return List;
}

// This is a substring test, not a parse: the word may stand anywhere, so a text that opens with a
// "with" clause passes too.
bool HoldsSelect(const std::u16string& aSQLStr) {
  // Case is ignored: a lookup list's SQL is often written in lower case.
  return FoldCase(aSQLStr).find(u"select") != std::u16string::npos;
}

TfwListIDStore* ListIDStore() {
  // Comes before the creation, so that a late call during shutdown does not build the store again
  // after it was freed.
  if (AppExiting()) return nullptr;
  if (!GListIDStore) GListIDStore = std::make_unique<TfwListIDStore>();
  return GListIDStore.get();
}

// Ends the retired records as well, so references from ReturnStore must not be used afterwards. A
// call without a store does nothing.
void FreeListIDStore() { GListIDStore.reset(); }

}  // namespace kvr
