// The names of a small lookup table (rows of ID, Name, LinkTable and an optional LinkField) edited in
// place in a list: Insert and F2 open a box over an item, Delete removes the selection, Save writes
// the changed names back as INSERTs and UPDATEs with every value a parameter. The list runs its
// statements on a query of its own from the framework's services. GUI thread only.
#pragma once

#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwstores.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TCustomForm;

class TfwLinkTableLinkFieldList : public TListBox {
 public:
  // Placed in aOwner (a windowed control); the query comes from FrameworkServices().NewQuery().
  explicit TfwLinkTableLinkFieldList(TComponent* aOwner);
  ~TfwLinkTableLinkFieldList() override;
  std::u16string ClassName() const override { return u"TfwLinkTableLinkFieldList"; }

  // Appends an item whose record has identity aID.
  void Add(const std::u16string& aValue, int32_t aID);
  // Loads the names of LinkTable (and LinkFieldValue when not blank) from TableName, replacing the
  // items, also by none when the table holds none for this link.
  void Fetch();
  // Opens the edit box over the current item.
  void Edit();
  // Commits any open box, then opens the insert box over a new first item of identity -1.
  void Insert();
  // Removes the selected items: a stored one after "Delete item from Database?" with its row, an
  // inserted one without asking.
  void Delete();
  // Commits any open box, then writes every changed item (INSERT for identities below 1, else UPDATE)
  // and fetches again; nothing unless Modified.
  void Save();
  int32_t SelCount() const;
  // The selected items' texts, and their identities, joined by ", ".
  std::u16string SelectedItems() const;
  std::u16string SelectedIDs() const;
  // The current item's identity (-1 for none); written, the first item of that identity becomes current.
  int32_t ID() const;
  void SetID(int32_t Value);
  bool Modified() const { return FModified; }
  void SetModified(bool Value);
  // The record of item Index.
  TfwStringObject& Record(int32_t Index) const;

  TNotifyEvent OnModified;

  std::u16string TableName;
  std::u16string LinkTable;
  std::u16string LinkFieldValue;
  int32_t EditPos = 0;
  bool Inserting = false;
  bool Editing = false;
  std::unique_ptr<TfwQueryRunner> LocalQuery;
  TCustomForm* OwningForm = nullptr;
  TEdit* edtEdit = nullptr;
  TEdit* edtInsert = nullptr;

 protected:
  void Resized() override;
  void Moved() override;

 private:
  void CreateEditors();
  void ListKeyDown(uint16_t& Key);
  void EditKeyDown(uint16_t& Key);
  void InsertKeyDown(uint16_t& Key);
  // The keys both boxes share: Tab, Return and Escape post the edit, Insert posts it and inserts a
  // row. False, doing nothing, for any other key.
  bool BoxKeyDown(uint16_t Key);
  // Writes the open box's text into its item and closes it (PostEdit).
  void PostEdit();
  void PlaceEditors();
  int32_t ItemHeight() const;
  void InsertItem(int32_t Index, const std::u16string& aValue, int32_t aID);
  void RemoveItem(int32_t Index);
  void ClearItems();
  std::u16string QuotedTable() const;
  void Run(const std::u16string& SQL, const std::vector<TfwQueryParam>& Params);
  bool FModified = false;
};

}  // namespace kvr
