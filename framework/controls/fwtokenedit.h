// The token edit of a record: a list of values kept in one text field as the values each followed by
// "," ("a,b,c,"), shown and typed as tokens separated by ";". Its lookup list comes from an SQL text
// with one %d for the identity chosen in a master lookup, reloaded only when that identity changes;
// a full list can be picked from a check-list window. GUI thread only.
#pragma once

#include "platform/rtl/rtlpersistent.h"
#include "platform/ui/editors/uieditors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvr {

class TDataSource;
class TFieldDataLink;
class TfwPopupMenu;
class TfwSearchableCheckListForm;

// Answers the identity the master lookup shows now.
using TfwMasterIDSource = std::function<int32_t()>;

class TfwTokenEdit : public TTokenEdit {
 public:
  // aSQLStr: the lookup statement with one %d; aMasterLU: the master's identity (empty: no master,
  // and the lookup list stays empty).
  TfwTokenEdit(TComponent* aOwner, const std::u16string& aSQLStr, TfwMasterIDSource aMasterLU);
  ~TfwTokenEdit() override;
  std::u16string ClassName() const override { return u"TfwTokenEdit"; }

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);

  // The statement of the full list to pick from; setting it offers "Pick items from full list".
  const std::u16string& FullListSQLStr() const { return FFullListSQLStr; }
  void SetFullListSQLStr(const std::u16string& Value);
  // Replaces the full-list pick by this event (also offered as "Pick items from full list").
  void SetOnShowFullList(TNotifyEvent Value);

  // Adds a lookup pair shown as aName whose value is aValue.
  void AddPair(const std::u16string& aName, const std::u16string& aValue);
  // Nothing while the master shows MasterID; else loads the lookup list for its new identity.
  virtual void RefreshLookup();
  // Picks from the full list: the checked texts are added as tokens and written.
  void PickFromFullList();
  // Writes a pending change to the field; an error returns the focus here and keeps it pending.
  void Save();
  TfwPopupMenu* Menu() const { return FMenu; }

  bool DataModified = false;
  int32_t MasterID = 0;
  TfwMasterIDSource MasterLU;
  std::u16string SQLStr;
  // The full-list picker, made on first use.
  TfwSearchableCheckListForm* SearchableCheckListForm = nullptr;

 protected:
  void TokensChanged() override;
  void DoExit() override;

 private:
  void StartEditing();
  void Load();
  // The tokens in the stored form: each value followed by ",".
  std::u16string StoredText() const;
  void AddFullListItem();
  std::unique_ptr<TFieldDataLink> FDataLink;
  TfwPopupMenu* FMenu = nullptr;
  std::u16string FFullListSQLStr;
  TNotifyEvent FOnShowFullList;
  bool FFullListItemAdded = false;
  bool FLoading = false;
};

}  // namespace kvr
