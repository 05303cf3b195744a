/*
 * Turns rows of HelpItems into HTML and PDF. Free functions build the listings, parse ID lists and
 * pick the pages for the index from plain values, while the query class around them reads rows,
 * asks the user and writes the result back. Most reads go through one private query that is closed
 * each time it is asked for, so rows are copied into vectors or maps before the next step runs.
 * Writing a PDF depends on a function set in the hooks, and the two windows are made on demand and
 * forgotten again when they are removed.
 */
#include "framework/model/fwhelpitemsq.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwlistforms.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/uListForms.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwresourcesq.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/os/osfile.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

namespace kvr {

namespace {

constexpr char16_t HelpListOpen[] = u"<ul class=\"TOCList\">";
// Bounds the climb from a page to its ancestors, which also makes the climb end when ParentID
// values form a loop. It caps the depth of an index entry at 4.
constexpr int32_t HelpIndexAncestors = 4;
constexpr int32_t ReOrderFormWidth = 750;

// The link target is the bare ID of the page. The title is escaped because it is plain text, so a
// title such as A<B must not open a tag in the list.
std::u16string HelpListItem(const THelpIndexEntry& aEntry) {
  return FormatValues(u"<li><a href=\"%d\">%d. %s</a></li>\r", aEntry.ID, aEntry.Order, HtmlEscape(aEntry.Title));
}

// aText without its first occurrence of aTag, compared ignoring ASCII case.
void RemoveFirstTag(std::u16string& aText, std::u16string_view aTag) {
  // The position found in the upper-cased copy is applied to aText itself, so this relies on
  // UpperCaseStr leaving each character at its place.
  const std::u16string Upper = UpperCaseStr(aText);
  const size_t At = Upper.find(UpperCaseStr(aTag));
  if (At != std::u16string::npos) aText.erase(At, aTag.size());
}

// The title test is exact, but the tags are searched as plain text in any case: a page tagged
// "Website help index", as the index page is when it is inserted, counts as WEBSITE.
bool HiddenFromIndex(const THelpPageRow& aRow) {
  if (!aRow.HasTitle || aRow.Title == fwFullHelpIndexTitle) return true;
  const std::u16string Tags = UpperCaseStr(aRow.Tags);
  return Tags.find(u"HIDDEN") != std::u16string::npos || Tags.find(u"WEBSITE") != std::u16string::npos;
}

// Pads for text comparison: 2 becomes "02" and so sorts before "10", which a bare "2" would not.
// This holds for 0 to 99, as a longer number is left at its full width.
std::u16string TwoDigits(int32_t aValue) { return FormatValues(aValue < 10 ? u"0%d" : u"%d", aValue); }

bool ConfirmedYes(const std::u16string& aQuestion) {
  return MessageDlg(aQuestion, mtConfirmation, mbYesNo) == mrYes;
}

}  // namespace

// One set of hooks for the whole program, made at the first call. The reference is writable, so
// assigning SaveHTMLToPDFFile through it is how a writer gets installed.
THelpItemsQHooks& HelpItemsQHooks() {
  static THelpItemsQHooks Hooks;
  return Hooks;
}

// The text ends the whole page, not just the list, which is why PageWithContentListing strips the
// closing tags of content it keeps.
std::u16string ChildContentListing(const std::vector<THelpIndexEntry>& aChildren) {
  std::u16string Result = HelpListOpen;
  Result += u"\r";
  for (const THelpIndexEntry& Child : aChildren) Result += HelpListItem(Child);
  Result += u"</ul>\r<p>&nbsp;</p>\r</body></html>";
  return Result;
}

std::u16string PageWithContentListing(const std::u16string& aContent, const std::u16string& aTitle,
                                      const std::u16string& aListing, bool aKeep) {
  if (!aKeep) return u"<body><h1>" + HtmlEscape(aTitle) + u"</h1>\r" + aListing;
  std::u16string Result = aContent;
  // The listing is appended behind the kept content and brings its own closing tags, so the old
  // ones have to go or the list would stand after the end of the document.
  RemoveFirstTag(Result, u"</body>");
  RemoveFirstTag(Result, u"</html>");
  return Result + aListing;
}

// Depth changes between neighbours drive the tags. For depths 0, 1, 0 the first page opens a
// section and a list, the second opens a nested list, and the third closes the nested list, then
// the section's list, and starts a new section. The pages must therefore come in tree order, as
// HelpIndexPages gives them.
std::u16string FullHelpIndexListing(const std::vector<THelpIndexEntry>& aPages) {
  std::u16string Result;
  int32_t Previous = 0;
  for (const THelpIndexEntry& Page : aPages) {
    // Runs once per level climbed: going from depth 2 to depth 0 writes two closing tags here, and
    // the section's own list is closed by the branch below.
    for (int32_t Level = Page.Indent; Level < Previous; ++Level) Result += u"</ul>\r";
    if (Page.Indent == 0) {
      // An empty result means this is the first section, so there is no earlier list to close.
      Result += Result.empty() ? u"<hr/><br/>\r" : u"</ul><hr/><br/>\r";
      Result += HelpListOpen;
      Result += u"\r";
    }
    if (Page.Indent > Previous) {
      Result += HelpListOpen;
      Result += u"\r";
    }
    Result += HelpListItem(Page);
    Previous = Page.Indent;
  }
  return Result;
}

std::u16string FullHelpIndexContent(const std::u16string& aDateText, const std::u16string& aListing) {
  return u"<body><h1>Full Documentation Index</h1>\r<h4>The following is a full, indexed list of Quorra help "
         u"documentation generated on: " +
         aDateText +
         u". </h4>\r<h4>Please remember that your Quorra system does not need to incorporate all, or even many of "
         u"the features detailed here. Quorra is a well-developed, mature framework, but individual Apps will often "
         u"focus on a single simple function. Features such as email, reporting, kanban-boards, charting and so on, "
         u"may not be relevant for your needs. In that case these features would not be added to your App.</h4>\r" +
         aListing + u"\r</body>";
}

// Gives each page a sort key made of the orders on its path. A page of order 3 under one of order
// 2 under a top page of order 1 gets "x01x02x03" and depth 2. The parent's key "x01x02" is a
// prefix of it, so a parent sorts ahead of its children.
std::vector<THelpIndexEntry> HelpIndexPages(const std::vector<THelpPageRow>& aRows) {
  // Holds pointers into aRows, which must stay unchanged while the keys are built. Pages hidden
  // from the index are in the map too, so their children still find their place through them.
  std::map<int32_t, const THelpPageRow*> ByID;
  for (const THelpPageRow& Row : aRows) ByID.emplace(Row.ID, &Row);
  struct TKeyed {
    std::u16string Key;
    std::u16string Title;
    THelpIndexEntry Entry;
  };
  std::vector<TKeyed> Pages;
  for (const THelpPageRow& Row : aRows) {
    if (HiddenFromIndex(Row)) continue;
    // The key runs from the highest ancestor found (at most four up) down to the page itself.
    std::u16string Key = u"x" + TwoDigits(Row.Order);
    int32_t Indent = 0;
    const THelpPageRow* Current = &Row;
    for (int32_t Level = 0; Level < HelpIndexAncestors && Current != nullptr; ++Level) {
      if (Current->ParentID <= 0) break;
      // Counted before the parent is looked up, so a page whose parent is not among the rows still
      // has depth 1, but its key holds nothing for that parent.
      ++Indent;
      auto Parent = ByID.find(Current->ParentID);
      Current = Parent == ByID.end() ? nullptr : Parent->second;
      if (Current != nullptr) Key = u"x" + TwoDigits(Current->Order) + Key;
    }
    Pages.push_back({Key, Row.Title, {Row.ID, Row.Order, Row.Title, Indent}});
  }
  // Pages with equal keys are ordered by title, and pages equal in both keep the order of aRows.
  std::stable_sort(Pages.begin(), Pages.end(), [](const TKeyed& A, const TKeyed& B) {
    if (A.Key != B.Key) return A.Key < B.Key;
    return A.Title < B.Title;
  });
  std::vector<THelpIndexEntry> Result;
  Result.reserve(Pages.size());
  for (TKeyed& Page : Pages) Result.push_back(std::move(Page.Entry));
  return Result;
}

// "3, 5,,7" gives 3, 5 and 7, while "3,x" gives false and an empty list. An empty text, or one of
// commas alone, succeeds with no numbers, so callers must tell that case from a failure by the
// result. Duplicates are kept.
bool ParseHelpIDList(std::u16string_view aText, std::vector<int32_t>& aIDs) {
  aIDs.clear();
  for (std::u16string_view Part : SplitOn(aText, u',')) {
    const std::u16string_view Entry = Trim(Part);
    if (Entry.empty()) continue;
    int32_t Value = 0;
    // Admits digits only, so an entry with a sign such as "-4", or with a blank inside such as "1
    // 2", fails the whole list.
    const bool Digits = std::all_of(Entry.begin(), Entry.end(), [](char16_t C) { return C >= u'0' && C <= u'9'; });
    if (!Digits || !TryStrToInt(Entry, Value)) {
      aIDs.clear();
      return false;
    }
    aIDs.push_back(Value);
  }
  return true;
}

std::vector<std::u16string> UndocumentedClasses(const std::vector<std::u16string>& aCandidates,
                                                const std::u16string& aDocumented) {
  // The set both sorts the names and drops duplicates across the candidate lists.
  std::set<std::u16string> Names;
  for (const std::u16string& List : aCandidates)
    for (std::u16string_view Part : SplitOn(List, u',')) {
      const std::u16string_view Name = Trim(Part);
      if (!Name.empty()) Names.emplace(Name);
    }
  // With a comma on both sides of the list and of the name, only whole names match: "TForm" is not
  // found in ",TFormEx,". The comparison respects case, and blanks around a documented name would
  // prevent a match.
  const std::u16string Documented = u"," + aDocumented + u",";
  std::vector<std::u16string> Result;
  for (const std::u16string& Name : Names)
    if (Documented.find(u"," + Name + u",") == std::u16string::npos) Result.push_back(Name);
  return Result;
}

// The folder is put directly in front of "PDFs", so it must end with its own separator: "reports/"
// and 12 give "reports/PDFs/HelpItems/12.pdf".
std::u16string HelpItemPDFFileName(int32_t aID) {
  const auto& ReportPath = ResourcesQHooks().ReportPath;
  const std::u16string Folder = ReportPath ? ReportPath() : std::u16string();
  return FormatValues(u"%sPDFs/HelpItems/%d.pdf", Folder, aID);
}

// ---- THelpItemsQ ----

THelpItemsQ::THelpItemsQ(TComponent* AOwner) : TfwLiveQuery(AOwner, fwHelpItemsTable) {}

THelpItemsQ::~THelpItemsQ() = default;

// Drops the pointer to a window or query that is being removed. Each is tested for nullptr before
// use, so the next command makes a new one instead of touching a freed object.
void THelpItemsQ::Notification(TComponent* AComponent, TOperation Operation) {
  TfwLiveQuery::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FClassesListForm) FClassesListForm = nullptr;
  if (AComponent == FReOrderChildItemsForm) FReOrderChildItemsForm = nullptr;
  if (AComponent == FOwnQuery) FOwnQuery = nullptr;
}

// The PDF actions hang on the business object of this table and not on the record commands, so
// without such an object they are simply not offered.
void THelpItemsQ::AfterCreate() {
  TfwLiveQuery::AfterCreate();
  TfwBusinessObject* BO = BusObjByName(TableName());
  if (BO == nullptr) return;
  BO->AddAction(SfwPDFRecordAction, [this](TObject* Sender) { ConvertRecordToPDF(Sender); }, atReport, atRecord, 0,
                fwHelpActionImage);
  BO->AddAction(SfwPDFListAction, [this](TObject* Sender) { CreatePDFsForIDList(Sender); }, atReport, atRecord, 0,
                fwHelpActionImage);
  BO->AddAction(SfwPDFMergeAction, [this](TObject* Sender) { CreateMergedPDF(Sender); }, atReport, atRecord, 0,
                fwHelpActionImage);
}

void THelpItemsQ::OnAfterOpen(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterOpen(DataSet);
  // The handler reads one field and writes the other, so it is attached only when the opened rows
  // have both.
  if (FindField(u"ParentID") != nullptr && FindField(fwHelpOrderField) != nullptr)
    AddValidation(u"ParentID", [this](TField& Sender) { ParentIDChange(Sender); });
}

// Places a page last under its new parent: with three children already stored there it gets order
// 4. A cleared or zero parent means a top-level page and leaves the order as it is. The count
// comes from the table, so a new row that is not yet posted is not included.
void THelpItemsQ::ParentIDChange(TField& Sender) {
  if (Sender.IsNull() || Sender.AsInteger() <= 0) return;
  TfwQuery* Q = ExecQ();
  Q->RefreshData(FormatValues(u"SELECT COUNT(*) FROM HelpItems WHERE ParentID = %d", Sender.AsInteger()));
  const int32_t Siblings = Q->DataPresent() ? Q->Fields(0)->AsInteger() : 0;
  Q->CloseUnprepare();
  FieldByName(fwHelpOrderField)->SetAsInteger(Siblings + 1);
}

// Every caller shares this one query, and asking for it closes whatever it had open. Rows must be
// read out before anything else that calls this, and a reference kept from earlier points to the
// same query.
TfwQuery& THelpItemsQ::OwnQuery() {
  if (FOwnQuery == nullptr) FOwnQuery = Make<TfwQuery>(this);
  FOwnQuery->CloseUnprepare();
  return *FOwnQuery;
}

// Answers an empty text when the query is closed or lacks the field, so callers cannot tell these
// cases from an empty value.
std::u16string THelpItemsQ::RowText(std::u16string_view aFieldName) {
  TField* Field = Active() ? FindField(aFieldName) : nullptr;
  return Field != nullptr ? Field->AsString() : std::u16string();
}

// The ID settles the sequence of children that share an order. Depth is given as 0 because a
// contents list has a single level.
std::vector<THelpIndexEntry> THelpItemsQ::Children(int32_t aParentID) {
  TfwQuery& Q = OwnQuery();
  Q.RefreshData(FormatValues(u"SELECT ID, COALESCE(LogicalOrder, 0), COALESCE(Name, '') FROM HelpItems WHERE "
                             u"ParentID = %d ORDER BY LogicalOrder, ID",
                             aParentID));
  std::vector<THelpIndexEntry> Result;
  if (Q.Active())
    for (Q.First(); !Q.Eof(); Q.Next())
      Result.push_back({Q.Fields(0)->AsInteger(), Q.Fields(1)->AsInteger(), Q.Fields(2)->AsString(), 0});
  Q.CloseUnprepare();
  return Result;
}

void THelpItemsQ::Add_Child_Item() {
  StopEditing();
  // Read before the insert, because afterwards the current row is the new page and no longer the
  // parent.
  const int32_t ParentID = ID();
  Insert();
  StartEditing();
  // Setting the parent also runs ParentIDChange, when it is attached, which fills in the order of
  // the new page.
  FieldByName(u"ParentID")->SetAsInteger(ParentID);
  // An identity the insert gave the row; a table that makes it at the post has it as its newest.
  int32_t NewID = FieldByName(u"ID")->IsNull() ? 0 : FieldByName(u"ID")->AsInteger();
  Post();
  if (NewID <= 0) NewID = CurrentUID();
  SetID(NewID);
}

void THelpItemsQ::Generate_Content_Listing_Child_Items() {
  // Read before the page goes into edit state, so a page without children is left untouched.
  const std::vector<THelpIndexEntry> Kids = Children(ID());
  if (Kids.empty()) return;
  const std::u16string Listing = ChildContentListing(Kids);
  StartEditing();
  const std::u16string Content = RowText(u"Content");
  // An empty page has nothing to keep, so the question is skipped and the page gets a fresh
  // heading with the list.
  const bool Keep = !Content.empty() && ConfirmedYes(SfwKeepExistingContent);
  FieldByName(u"Content")->SetAsString(PageWithContentListing(Content, RowText(fwHelpTitleField), Listing, Keep));
}

void THelpItemsQ::Generate_Full_Help_Index() {
  // Answers -1 when there is no index page, and the lowest ID when several pages bear the title.
  // It is run again after the write, because a page just inserted has an ID not known here.
  auto IndexPageID = [this] {
    TfwQuery& Q = OwnQuery();
    Q.SetSQLText(u"SELECT MIN(ID) FROM HelpItems WHERE Name = :T");
    Q.ParamByName(u"T")->SetAsString(std::u16string(fwFullHelpIndexTitle));
    Q.Open();
    const int32_t Found = !Q.Eof() && !Q.Fields(0)->IsNull() ? Q.Fields(0)->AsInteger() : -1;
    Q.CloseUnprepare();
    return Found;
  };
  const int32_t Existing = IndexPageID();
  if (!(Existing > 0 && ConfirmedYes(SfwUpdateHelpIndex)) && !ConfirmedYes(SfwCreateHelpIndex)) return;

  std::vector<THelpPageRow> Rows;
  {
    TfwQuery& Q = OwnQuery();
    // Name is read without a default, unlike the other columns, so that a NULL title can be
    // recorded in HasTitle and the page left out of the index.
    Q.RefreshData(u"SELECT ID, COALESCE(ParentID, 0), Name, COALESCE(LogicalOrder, 0), COALESCE(TagsList, '') "
                  u"FROM HelpItems");
    if (Q.Active())
      for (Q.First(); !Q.Eof(); Q.Next())
        Rows.push_back({Q.Fields(0)->AsInteger(), Q.Fields(1)->AsInteger(), Q.Fields(2)->AsString(),
                        Q.Fields(3)->AsInteger(), Q.Fields(4)->AsString(), !Q.Fields(2)->IsNull()});
    Q.CloseUnprepare();
  }
  // The clock value counts days, with the time of day as its fraction, so rounding down leaves the
  // date alone.
  const std::u16string Content = FullHelpIndexContent(DateToStr(std::floor(Clock().Now())),
                                                      FullHelpIndexListing(HelpIndexPages(Rows)));
  TfwQuery& Q = OwnQuery();
  if (Existing > 0) {
    Q.SetSQLText(u"UPDATE HelpItems SET Content = :C WHERE ID = :ID");
    Q.ParamByName(u"ID")->SetAsInteger(Existing);
  } else {
    Q.SetSQLText(u"INSERT INTO HelpItems (Name, TagsList, Content) VALUES (:T, 'Website help index', :C)");
    Q.ParamByName(u"T")->SetAsString(std::u16string(fwFullHelpIndexTitle));
  }
  Q.ParamByName(u"C")->SetAsString(Content);
  Q.ExecSQL();
  Q.CloseUnprepare();
  if (!ConfirmedYes(SfwHelpIndexDone)) return;
  const int32_t IndexID = IndexPageID();
  if (TfwBusinessObject* BO = BusObjByName(TableName()); BO != nullptr && IndexID > 0) BO->Execute(IndexID);
}

void THelpItemsQ::Show_List_of_Code_Classes_Without_Help() {
  // The review runs once for each query object. Help pages added later do not shorten the list
  // until a new query object is made.
  if (!FClassesReviewed) {
    FClassesReviewed = true;
    ShowMessage(SfwClassesWithoutHelpIntro);
    std::u16string Documented;
    {
      TfwQuery& Q = OwnQuery();
      Q.RefreshData(u"SELECT DISTINCT CodeClassName FROM HelpItems WHERE CodeClassName IS NOT NULL ORDER BY 1");
      std::vector<std::u16string> Names;
      if (Q.Active())
        for (Q.First(); !Q.Eof(); Q.Next()) Names.push_back(Q.Fields(0)->AsString());
      Q.CloseUnprepare();
      // Joined without blanks, since UndocumentedClasses looks for names directly between commas.
      for (const std::u16string& Name : Names) Documented += (Documented.empty() ? u"" : u",") + Name;
    }
    FClassesWithoutHelpList = UndocumentedClasses(
        {SystemSettingsObject().HelpContextClassNames, BusObjList().BONameList(), std::u16string(fwFrameworkFormClass)},
        Documented);
    if (FClassesWithoutHelpList.empty()) {
      ShowMessage(SfwNoUndocumentedClasses);
      return;
    }
    ShowMessage(FormatValues(SfwUndocumentedClassesFound, static_cast<int32_t>(FClassesWithoutHelpList.size())));
  }
  if (FClassesWithoutHelpList.empty()) {
    ShowMessage(SfwNoUndocumentedClasses);
    return;
  }
  // The window is filled only when it is made. If it was freed meanwhile, it is made again from
  // the stored names without another review.
  if (FClassesListForm == nullptr) {
    FClassesListForm = Make<TfwSearchableCheckListForm>(this, u"CodeClassesWithoutHelpList");
    FClassesListForm->SetCaption(u"Code Classes without Help");
    std::u16string CommaText;
    for (const std::u16string& Name : FClassesWithoutHelpList) CommaText += (CommaText.empty() ? u"" : u",") + Name;
    FClassesListForm->SetCommaText(CommaText);
  }
  FClassesListForm->Show();
}

void THelpItemsQ::ReOrder_Child_Items() {
  const std::vector<THelpIndexEntry> Kids = Children(ID());
  if (Kids.empty()) return;
  if (FReOrderChildItemsForm == nullptr) {
    FReOrderChildItemsForm = Make<TfwOrderableListForm>(this);
    FReOrderChildItemsForm->SetWidth(ReOrderFormWidth);
    FReOrderChildItemsForm->OnNeedToSaveChanges = [this](TObject*) { SaveChildOrder(); };
  }
  // The window's items point to the objects in FOrderItems, so the window is emptied first and the
  // objects freed after it. The other way round, its items would briefly point to freed objects.
  FReOrderChildItemsForm->Clear();
  FOrderItems.clear();
  for (const THelpIndexEntry& Child : Kids) {
    auto Item = std::make_unique<TIntObject>();
    Item->ID = Child.ID;
    // The window gets a bare pointer while FOrderItems keeps ownership. The ID travels with the
    // item, so SaveChildOrder can identify a page after it was moved, even when titles are alike.
    FReOrderChildItemsForm->Add(Child.Title, Item.get());
    FOrderItems.push_back(std::move(Item));
  }
  FReOrderChildItemsForm->Show();
}

void THelpItemsQ::SaveChildOrder() {
  TStrings& Items = FReOrderChildItemsForm->MainList->Items();
  // The position in the list becomes the order, counted from 1: the item at index 0 is stored as
  // 1. An item without an identity is skipped but still uses up its number.
  for (int32_t I = 0; I < Items.Count(); ++I)
    if (auto* Item = dynamic_cast<TIntObject*>(Items.Objects(I)))
      kvr::ExecSQL(FormatValues(u"UPDATE HelpItems SET LogicalOrder = %d WHERE ID = %d", I + 1, Item->ID));
  ShowTimedMessage(SfwChildOrderUpdated);
}

// Returns false after telling the user when no writer is installed. Otherwise the writer's own
// answer is passed on, so callers can hold back their success message.
bool THelpItemsQ::SavePDF(const std::u16string& aHTML, const std::u16string& aFileName) {
  const auto& Save = HelpItemsQHooks().SaveHTMLToPDFFile;
  if (!Save) {
    ShowMessage(SfwNoPDFWriter);
    return false;
  }
  // Only "/" separates folders here. A bare file name, or a file directly under the root such as
  // "/a.pdf", has no folder to make.
  const size_t Slash = aFileName.rfind(u'/');
  if (Slash != std::u16string::npos && Slash > 0) OSForceDirectories(aFileName.substr(0, Slash));
  return Save(aHTML, aFileName);
}

void THelpItemsQ::ConvertRecordToPDF(TObject*) {
  const std::u16string FileName =
      std::u16string(Trim(GlobalDialogs()->GetStringInput(HelpItemPDFFileName(ID()), SfwPDFFileNamePrompt, false)));
  if (FileName.empty()) return;
  if (SavePDF(RowText(u"Content"), FileName)) ShowTimedMessage(FormatValues(SfwPDFFileSaved, FileName));
}

void THelpItemsQ::CreatePDFsForIDList(TObject*) {
  const std::u16string Answer = std::u16string(Trim(GlobalDialogs()->GetStringInput(u"", SfwEnterHelpIDs, false)));
  std::vector<int32_t> IDs;
  // Parsing that succeeds with no numbers, as for ",", counts as nothing entered. A failed parse
  // also leaves IDs empty but falls through to the next test, which reports the text as not being
  // a list.
  if (Answer.empty() || (ParseHelpIDList(Answer, IDs) && IDs.empty())) {
    ShowMessage(SfwNoIDsEntered);
    return;
  }
  if (IDs.empty()) {
    ShowMessage(FormatValues(SfwNotAnIDList, Answer));
    return;
  }
  std::u16string InList;
  // Built from the parsed numbers and not from the typed text, so just digits and commas reach the
  // statement.
  for (int32_t Value : IDs) InList += (InList.empty() ? u"" : u", ") + FormatValues(u"%d", Value);
  std::map<int32_t, std::u16string> Contents;
  {
    TfwQuery& Q = OwnQuery();
    Q.RefreshData(u"SELECT COALESCE(Content, ''), ID FROM HelpItems WHERE ID IN (" + InList + u")");
    if (Q.Active())
      for (Q.First(); !Q.Eof(); Q.Next()) Contents.emplace(Q.Fields(1)->AsInteger(), Q.Fields(0)->AsString());
    Q.CloseUnprepare();
  }
  if (Contents.empty()) {
    ShowMessage(SfwNoRecordsForIDs);
    return;
  }
  // The pages in the order the user listed them, each once.
  std::vector<std::pair<int32_t, const std::u16string*>> Pages;
  std::set<int32_t> Seen;
  for (int32_t Value : IDs)
    if (auto It = Contents.find(Value); It != Contents.end() && Seen.insert(Value).second)
      Pages.emplace_back(Value, &It->second);
  const int32_t Choice = GlobalDialogs()->SelectItemFromList({SfwPDFCollated, SfwPDFSeparate}, 0, SfwPickPDFOutput);
  if (Choice == 0) {
    std::u16string All;
    for (const auto& Page : Pages) All += *Page.second;
    // The joined file is named after the current page, not after any of the listed ones.
    SavePDF(All, HelpItemPDFFileName(ID()));
  } else if (Choice == 1) {
    for (const auto& Page : Pages) SavePDF(*Page.second, HelpItemPDFFileName(Page.first));
  } else {
    // Any other answer counts as cancelled: no file is written and no message shown.
    return;
  }
  ShowMessage(FormatValues(SfwPDFListComplete, static_cast<int32_t>(Pages.size())));
}

// Puts the stored content of the current page first and the direct children after it, in their
// sibling order. Grandchildren are not included, and a page without children writes nothing, as
// there is nothing to merge.
void THelpItemsQ::CreateMergedPDF(TObject*) {
  std::vector<std::u16string> Kids;
  {
    TfwQuery& Q = OwnQuery();
    Q.RefreshData(FormatValues(
        u"SELECT COALESCE(Content, '') FROM HelpItems WHERE ParentID = %d ORDER BY LogicalOrder, ID", ID()));
    if (Q.Active())
      for (Q.First(); !Q.Eof(); Q.Next()) Kids.push_back(Q.Fields(0)->AsString());
    Q.CloseUnprepare();
  }
  if (Kids.empty()) return;
  std::u16string All = RowText(u"Content");
  for (const std::u16string& Kid : Kids) All += u"\r " + Kid;
  // The file has the same name as the suggested one for the single page, so the two replace each
  // other. The message counts the children alone, without the current page.
  if (SavePDF(All, HelpItemPDFFileName(ID())))
    ShowTimedMessage(FormatValues(SfwPDFMergeComplete, static_cast<int32_t>(Kids.size())));
}

void RegisterHelpItemsQueryClass() {
  RegisterClass(u"THelpItemsQ",
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<THelpItemsQ>(Owner); });
  // The names given here are the ones the commands are found by, so they must stay in step with
  // whatever refers to them as text. The PDF actions are not among them, as AfterCreate adds
  // those.
  RegisterRecordCommands<THelpItemsQ>(u"THelpItemsQ", {
      {u"Add_Child_Item", &THelpItemsQ::Add_Child_Item},
      {u"Generate_Content_Listing_Child_Items", &THelpItemsQ::Generate_Content_Listing_Child_Items},
      {u"Generate_Full_Help_Index", &THelpItemsQ::Generate_Full_Help_Index},
      {u"Show_List_of_Code_Classes_Without_Help", &THelpItemsQ::Show_List_of_Code_Classes_Without_Help},
      {u"ReOrder_Child_Items", &THelpItemsQ::ReOrder_Child_Items},
  });
}

}  // namespace kvr
