/*
 * Keeps a list box in step with the rows of a lookup table and lets the user edit the names in
 * place. Fetch fills the list, and each item carries a TfwStringObject holding the row's identity
 * and a changed flag. Key presses open one of two edit boxes laid over the list, PostEdit copies
 * the box's text into the item and flags its record, and Save turns flagged records into
 * statements and fetches again. Delete works on the table at once, without waiting for Save.
 * Inserting, Editing and EditPos say which box is open and for which item, so code that shifts or
 * replaces items must settle them first.
 */
#include "framework/dialogs/fwlinklist.h"

#include "engine/sql/kvrsqlbuild.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <algorithm>

namespace kvr {

namespace {

constexpr int32_t kScrollBarRoom = 23;
constexpr int32_t kPlainItemHeight = 16;

// Closes the list's query on every way out of a statement.
class TQueryDone {
 public:
  explicit TQueryDone(TfwQueryRunner& Query) : FQuery(Query) {}
  ~TQueryDone() { FQuery.Close(); }
  TQueryDone(const TQueryDone&) = delete;
  TQueryDone& operator=(const TQueryDone&) = delete;

 private:
  TfwQueryRunner& FQuery;
};

}  // namespace

TfwLinkTableLinkFieldList::TfwLinkTableLinkFieldList(TComponent* aOwner) : TListBox(aOwner) {
  // The parent is set before CreateEditors runs, because the edit boxes are placed in the list's
  // own parent.
  SetParent(&WindowedOwner(aOwner));
  LocalQuery = FrameworkServices().NewQuery();
  UseGUIFont(Font());
  // The search starts at aOwner itself and climbs the owner chain, stopping at the nearest form.
  // OwningForm stays null when the chain holds none.
  for (TComponent* Up = aOwner; Up != nullptr && OwningForm == nullptr; Up = Up->Owner())
    OwningForm = dynamic_cast<TCustomForm*>(Up);
  CreateEditors();
}

TfwLinkTableLinkFieldList::~TfwLinkTableLinkFieldList() {
  // The records hang on the items as plain pointers and belong to this class, so they are freed
  // here as in ClearItems and RemoveItem.
  for (int32_t I = 0; I < Items().Count(); ++I) delete Items().Objects(I);
}

void TfwLinkTableLinkFieldList::CreateEditors() {
  SetShowHint(true);
  SetHint(u"INS to Insert, \rF2 to Edit, \rDEL to delete");
  SetMultiSelect(true);
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) { ListKeyDown(Key); };
  // The boxes are owned by the list but are its siblings on screen. Their bounds are therefore in
  // the parent's coordinates, which is why every placement adds the list's Left and Top.
  const auto MakeBox = [this](TEdit*& Box) {
    Box = Make<TEdit>(this);
    Box->SetParent(Parent());
    Box->SetText(u"");
    Box->SetAnchors(TAnchors{akLeft, akTop, akRight});
    Box->SetVisible(false);
    Box->SetBounds(Left(), Top() + Height() - 17, Width(), Box->Height());
  };
  MakeBox(edtEdit);
  edtEdit->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) { EditKeyDown(Key); };
  edtEdit->OnExit = [this](TObject*) {
    if (!Editing || EditPos < 0 || EditPos >= Count()) return;
    Items().SetStrings(EditPos, edtEdit->Text());
    edtEdit->SetVisible(false);
  };
  MakeBox(edtInsert);
  edtInsert->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) { InsertKeyDown(Key); };
  edtInsert->OnExit = [this](TObject*) {
    if (!Inserting || Count() == 0) return;
    Items().SetStrings(0, edtInsert->Text());
    edtInsert->SetVisible(false);
  };
  SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
}

// The cast is unchecked: Index must be in range and the item must have come in through InsertItem,
// which attaches the record. The const_cast is there only to reach Items() from const methods.
TfwStringObject& TfwLinkTableLinkFieldList::Record(int32_t Index) const {
  return *static_cast<TfwStringObject*>(const_cast<TfwLinkTableLinkFieldList*>(this)->Items().Objects(Index));
}

void TfwLinkTableLinkFieldList::InsertItem(int32_t Index, const std::u16string& aValue, int32_t aID) {
  // The smart pointer frees the record if the insertion throws. It lets go only once the item
  // holds the pointer.
  auto Record = std::make_unique<TfwStringObject>();
  Record->ID = aID;
  Items().Insert(Index, aValue, Record.get());
  (void)Record.release();
}

void TfwLinkTableLinkFieldList::RemoveItem(int32_t Index) {
  // Taking the pointer before the item is deleted keeps the record reachable; it is freed when the
  // method returns.
  std::unique_ptr<TObject> Gone(Items().Objects(Index));
  Items().Delete(Index);
}

void TfwLinkTableLinkFieldList::ClearItems() {
  for (int32_t I = 0; I < Items().Count(); ++I) delete Items().Objects(I);
  Items().Clear();
}

void TfwLinkTableLinkFieldList::Add(const std::u16string& aValue, int32_t aID) { InsertItem(Items().Count(), aValue, aID); }

// A table name cannot be bound as a parameter, so it enters the statement text as a quoted
// identifier.
std::u16string TfwLinkTableLinkFieldList::QuotedTable() const { return QuoteIdentifier(Trim(TableName)); }

void TfwLinkTableLinkFieldList::Run(const std::u16string& SQL, const std::vector<TfwQueryParam>& Params) {
  TQueryDone Done(*LocalQuery);
  LocalQuery->Execute(SQL, Params);
}

void TfwLinkTableLinkFieldList::Fetch() {
  if (Trim(TableName).empty()) {
    ShowMessage(u"TableName not set, cannot run");
    return;
  }
  if (!LocalQuery) return;
  // Both link columns are compared without regard to case. The column order matters, as the loop
  // below reads ID as column 0 and Name as column 1.
  std::u16string SQL = u"SELECT ID, Name FROM " + QuotedTable() + u" WHERE UPPER(LinkTable) = UPPER(:LinkTable)";
  std::vector<TfwQueryParam> Params{{u"LinkTable", LinkTable}};
  if (!Trim(LinkFieldValue).empty()) {
    SQL += u" AND UPPER(LinkField) = UPPER(:LinkField)";
    Params.push_back({u"LinkField", LinkFieldValue});
  }
  TQueryDone Done(*LocalQuery);
  const bool Opened = LocalQuery->Execute(SQL, Params);
  // The items are this link's rows, none included: items left from another link would have their
  // rows renamed by the next save.
  Editing = Inserting = false;
  EditPos = -1;
  edtEdit->SetVisible(false);
  edtInsert->SetVisible(false);
  Items().BeginUpdate();
  // The old items go whether or not the statement succeeded, so a failed one leaves the list
  // empty.
  ClearItems();
  if (Opened)
    for (; !LocalQuery->Eof(); LocalQuery->Next()) Add(LocalQuery->AsString(1), LocalQuery->AsInteger(0));
  Items().EndUpdate();
}

// The result is always above zero, which the division in ListKeyDown relies on. An empty list, or
// one whose first row has no height yet, counts as 16 pixels a row.
int32_t TfwLinkTableLinkFieldList::ItemHeight() const {
  if (Count() > 0) {
    const int32_t Height = ItemRect(0).Height();
    if (Height > 0) return Height;
  }
  return kPlainItemHeight;
}

void TfwLinkTableLinkFieldList::Edit() {
  const int32_t Current = ItemIndex();
  if (Current < 0) return;
  EditPos = Current;
  // The box is laid over its row by multiplication: with rows of 16 pixels, item 3 puts it 48
  // pixels below the list's top.
  edtEdit->SetBounds(Left(), Top() + EditPos * ItemHeight(), edtEdit->Width(), edtEdit->Height());
  edtEdit->SetVisible(true);
  edtEdit->SetText(Items().Strings(EditPos));
  edtEdit->SetFocus();
  Editing = true;
  SetModified(true);
}

void TfwLinkTableLinkFieldList::Insert() {
  // An open box must be posted before the new item goes in at 0, since that moves the others down:
  // text meant for item 2 would otherwise land on the item that was at 1.
  PostEdit();
  InsertItem(0, u"", -1);
  SetItemIndex(0);
  edtInsert->SetBounds(Left(), Top(), edtInsert->Width(), edtInsert->Height());
  edtInsert->SetText(u"");
  edtInsert->SetVisible(true);
  edtInsert->SetFocus();
  Inserting = true;
}

void TfwLinkTableLinkFieldList::PostEdit() {
  SetModified(true);
  // Writes the box's text into the item at Row while there is one, and hides the box.
  const auto Post = [this](TEdit* Box, int32_t Row) {
    if (Row < Count()) {
      Items().SetStrings(Row, Box->Text());
      Record(Row).Modified = true;
    }
    Box->SetVisible(false);
    if (CanFocus()) SetFocus();
  };
  if (Inserting) {
    Post(edtInsert, 0);
    Inserting = false;
  }
  // EditPos goes back to -1 only after the text is written, because Post needs it as the row.
  if (Editing && EditPos != -1) {
    Post(edtEdit, EditPos);
    Editing = false;
    EditPos = -1;
  }
}

bool TfwLinkTableLinkFieldList::BoxKeyDown(uint16_t Key) {
  switch (Key) {
    case VK_TAB:
    case VK_RETURN:
    case VK_ESCAPE: PostEdit(); return true;
    case VK_INSERT:
      // Insert posts again, but by then both flags are cleared, so no text is written twice.
      PostEdit();
      Insert();
      return true;
    default: return false;
  }
}

void TfwLinkTableLinkFieldList::EditKeyDown(uint16_t& Key) {
  SetModified(true);
  if (BoxKeyDown(Key)) {
    Key = 0;
    return;
  }
  switch (Key) {
    case VK_UP:
      if (ItemIndex() > 0) {
        // The neighbour is selected before PostEdit, which resets EditPos to -1. Going down from
        // item 2 selects 3; with the order reversed it would select 0. On the first item Up leaves
        // the box open.
        SetItemIndex(EditPos - 1);
        PostEdit();
      }
      break;
    case VK_DOWN:
      if (EditPos + 1 < Count()) SetItemIndex(EditPos + 1);
      PostEdit();
      break;
    default: return;
  }
  Key = 0;
}

void TfwLinkTableLinkFieldList::InsertKeyDown(uint16_t& Key) {
  SetModified(true);
  if (BoxKeyDown(Key)) {
    Key = 0;
    return;
  }
  switch (Key) {
    case VK_DOWN:
      PostEdit();
      // The new item sits at 0, so the one below it is 1, if the list held any before.
      if (Count() > 1) SetItemIndex(1);
      break;
    default: return;
  }
  Key = 0;
}

void TfwLinkTableLinkFieldList::ListKeyDown(uint16_t& Key) {
  const int32_t Current = ItemIndex();
  // Rows per page, at least one even when the list is lower than a row. A height of 160 with rows
  // of 16 gives 10, so Page Down from item 4 of 12 would reach 14 and is held at 11.
  const int32_t Page = std::max(1, Height() / ItemHeight());
  switch (Key) {
    case VK_DELETE:
      if (Current >= 0 && Selected(Current) && GlobalDialogs()->SimpleCheck(u"Delete Selected?")) Delete();
      break;
    case VK_INSERT: Insert(); break;
    case VK_F2:
      if (Count() > 0 && Current >= 0)
        Edit();
      else
        Insert();
      break;
    case VK_END:
      if (Count() > 0) SetItemIndex(Count() - 1);
      break;
    case VK_HOME:
      if (Count() > 0 && Current != 0) SetItemIndex(0);
      break;
    case VK_NEXT:
      if (Count() > 0) SetItemIndex(std::min(Count() - 1, std::max(0, Current) + Page));
      break;
    case VK_PRIOR:
      if (Count() > 0) SetItemIndex(std::max(0, Current - Page));
      break;
    default: return;
  }
  Key = 0;
}

void TfwLinkTableLinkFieldList::Delete() {
  SetModified(true);
  // An open box would write into whichever item takes its place.
  edtEdit->SetText(u"");
  edtInsert->SetText(u"");
  edtEdit->SetVisible(false);
  edtInsert->SetVisible(false);
  Editing = Inserting = false;
  EditPos = -1;
  // Taken first: removing an item resets the view's selection.
  std::vector<int32_t> Chosen;
  for (int32_t I = 0; I < Count(); ++I)
    if (Selected(I)) Chosen.push_back(I);
  // Removal runs from the highest index down so that the remaining indexes stay valid. With 1 and
  // 3 chosen, removing 1 first would turn 3 into 2. Refusing one stored item skips only that item.
  for (auto It = Chosen.rbegin(); It != Chosen.rend(); ++It) {
    const int32_t I = *It;
    const int32_t Identity = Record(I).ID;
    if (Identity > 0) {
      if (!GlobalDialogs()->SimpleCheck(u"Delete item from Database?")) continue;
      if (LocalQuery) Run(u"DELETE FROM " + QuotedTable() + u" WHERE ID = :ID", {{u"ID", Identity}});
      RemoveItem(I);
    } else if (Identity < 0) {
      RemoveItem(I);
    }
  }
}

void TfwLinkTableLinkFieldList::Save() {
  // FModified has to be tested before PostEdit, which sets it.
  if (!LocalQuery || !FModified) return;
  PostEdit();
  const bool WithLinkField = !LinkFieldValue.empty();
  for (int32_t I = 0; I < Count(); ++I) {
    TfwStringObject& Item = Record(I);
    if (!Item.Modified) continue;
    if (Item.ID < 1) {
      std::vector<TfwQueryParam> Params{{u"Name", Items().Strings(I)}, {u"LinkTable", LinkTable}};
      std::u16string SQL = u"INSERT INTO " + QuotedTable() + u" (Name, LinkTable";
      if (WithLinkField) {
        SQL += u", LinkField) VALUES (:Name, :LinkTable, :LinkField)";
        Params.push_back({u"LinkField", LinkFieldValue});
      } else {
        SQL += u") VALUES (:Name, :LinkTable)";
      }
      Run(SQL, Params);
    } else {
      Run(u"UPDATE " + QuotedTable() + u" SET Name = :Name WHERE ID = :ID", {{u"Name", Items().Strings(I)}, {u"ID", Item.ID}});
    }
    Item.Modified = false;
  }
  SetModified(false);
  // Fetching again gives inserted items their real identities. Left at -1, a later change to one
  // would be written as a second INSERT.
  Fetch();
}

int32_t TfwLinkTableLinkFieldList::SelCount() const {
  int32_t Selection = 0;
  for (int32_t I = 0; I < Count(); ++I)
    if (Selected(I)) ++Selection;
  return Selection;
}

std::u16string TfwLinkTableLinkFieldList::SelectedItems() const {
  std::vector<std::u16string> Parts;
  for (int32_t I = 0; I < Count(); ++I)
    if (Selected(I)) Parts.push_back(ItemText(I));
  return JoinWithCommas(Parts);
}

// The identities come in list order, and an item not yet saved contributes -1: a new item above
// row 7, both selected, gives "-1, 7".
std::u16string TfwLinkTableLinkFieldList::SelectedIDs() const {
  std::vector<std::u16string> Parts;
  for (int32_t I = 0; I < Count(); ++I)
    if (Selected(I)) Parts.push_back(IntToStr(Record(I).ID));
  return JoinWithCommas(Parts);
}

int32_t TfwLinkTableLinkFieldList::ID() const {
  const int32_t Current = ItemIndex();
  return Current < 0 || Current >= Count() ? -1 : Record(Current).ID;
}

void TfwLinkTableLinkFieldList::SetID(int32_t Value) {
  // When no item has the identity, the current item stays as it was.
  for (int32_t I = 0; I < Count(); ++I) {
    if (Record(I).ID == Value) {
      SetItemIndex(I);
      return;
    }
  }
}

void TfwLinkTableLinkFieldList::SetModified(bool Value) {
  FModified = Value;
  // The event runs on every call, also when the value is unchanged or becomes false, so a handler
  // should read Modified() for the state.
  if (OnModified) OnModified(this);
}

void TfwLinkTableLinkFieldList::PlaceEditors() {
  // A resize or move can arrive before CreateEditors has made both boxes.
  if (edtEdit == nullptr || edtInsert == nullptr) return;
  // Room is left for the scroll bar once the rows overflow: 12 rows of 16 need 192 pixels, so in a
  // list 160 high and 200 wide the boxes become 177 wide.
  const int32_t BoxWidth = Width() - (Count() * ItemHeight() > Height() ? kScrollBarRoom : 0);
  edtInsert->SetBounds(Left(), Top(), BoxWidth, edtInsert->Height());
  edtEdit->SetBounds(Left(), Top() + std::max(0, EditPos) * ItemHeight(), BoxWidth, edtEdit->Height());
}

void TfwLinkTableLinkFieldList::Resized() {
  TListBox::Resized();
  PlaceEditors();
}

void TfwLinkTableLinkFieldList::Moved() {
  TListBox::Moved();
  PlaceEditors();
}

}  // namespace kvr
