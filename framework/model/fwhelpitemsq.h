// The query class of the help pages (table HelpItems, "THelpItemsQ"): a page moved under a parent goes
// last among its siblings, and its commands add a child page, write a contents list of the children
// into a page, build the "Full Help Index" page of the whole tree, list the program's classes without
// help, re-order the children, and save pages as PDF files. The PDF writer lives in a later layer and
// is reached through THelpItemsQHooks. GUI thread only.
//
// The table keeps a page's title in Name and its place among its siblings in LogicalOrder; a top-level
// page has ParentID 0 or NULL.
#pragma once

#include "framework/data/fwlivequery.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TfwOrderableListForm;
class TfwSearchableCheckListForm;
class TStringList;

inline constexpr std::u16string_view fwHelpItemsTable = u"HelpItems";
inline constexpr std::u16string_view fwHelpTitleField = u"Name";
inline constexpr std::u16string_view fwHelpOrderField = u"LogicalOrder";
inline constexpr std::u16string_view fwFullHelpIndexTitle = u"Full Help Index";
inline constexpr int32_t fwHelpActionImage = 143;

inline constexpr char16_t SfwKeepExistingContent[] = u"Keep Existing Content?";
inline constexpr char16_t SfwUpdateHelpIndex[] = u"Update \"Full Help Index\" record with new version of data?";
inline constexpr char16_t SfwCreateHelpIndex[] =
    u"Run process to create a \"HelpItems\" record which indexes all help records?";
inline constexpr char16_t SfwHelpIndexDone[] = u"Done, \"Full Help Index\" updated, view now?";
inline constexpr char16_t SfwClassesWithoutHelpIntro[] =
    u"This method reviews the list of auto-generated \"class-names\" in the System. These are items in the "
    u"program that can have help-items directly linked to them via a \"popup-menu\" help-action. \rThe list is all "
    u"the class-names which do NOT have a record in the database with that CodeClassName.\rAdd HelpItems for any "
    u"classes in this list which you think the user might find useful for reference";
inline constexpr char16_t SfwNoUndocumentedClasses[] = u"No undocumented classes found! Well done.";
inline constexpr char16_t SfwUndocumentedClassesFound[] =
    u"%d undocumented classes found, some of these may not be important enough to require Help";
inline constexpr char16_t SfwChildOrderUpdated[] = u"Done, Order of Child HelpItems has been updated";
inline constexpr char16_t SfwPDFRecordAction[] = u"Convert this record to a PDF File on Disk";
inline constexpr char16_t SfwPDFListAction[] = u"Create PDF Files for a list of IDs";
inline constexpr char16_t SfwPDFMergeAction[] = u"Create PDF File merging Current Record and all its immediate children";
inline constexpr char16_t SfwPDFFileNamePrompt[] = u"File will be saved to this filename:";
inline constexpr char16_t SfwPDFFileSaved[] = u"File Saved: \"%s\"";
inline constexpr char16_t SfwEnterHelpIDs[] = u"Please enter a list of IDs for HelpItems";
inline constexpr char16_t SfwNoIDsEntered[] = u"No IDs entered ... cancelling";
inline constexpr char16_t SfwNotAnIDList[] = u"\"%s\" is not a list of whole numbers ... cancelling";
inline constexpr char16_t SfwNoRecordsForIDs[] = u"No records returned for these \"ID\" values, cannot continue";
inline constexpr char16_t SfwPickPDFOutput[] = u"Please pick one of the following";
inline constexpr char16_t SfwPDFCollated[] = u"Output Single PDF File Collating ALL IDs as One";
inline constexpr char16_t SfwPDFSeparate[] = u"Output Each PDF as a Separate PDF";
inline constexpr char16_t SfwPDFListComplete[] = u"Complete: %d IDs used to create PDF File(s)";
inline constexpr char16_t SfwPDFMergeComplete[] =
    u"Complete: pdf file created for current record and %d child record(s) ";
inline constexpr char16_t SfwNoPDFWriter[] = u"No PDF writer is available, no file was written";

// What the document layer hangs in; without it no PDF is written.
struct THelpItemsQHooks {
  // aHTML laid out into the PDF file aFileName; false when nothing was written.
  std::function<bool(const std::u16string& aHTML, const std::u16string& aFileName)> SaveHTMLToPDFFile;
};
THelpItemsQHooks& HelpItemsQHooks();

// One child page of a contents list, or one page of the full index (Indent: its depth, 0 on top).
struct THelpIndexEntry {
  int32_t ID = 0;
  int32_t Order = 0;
  std::u16string Title;
  int32_t Indent = 0;
};

// The contents list of aChildren: "<ul class=\"TOCList\">\r", one "<li><a href=\"<id>\"><order>.
// <title></a></li>\r" each (the title HTML-escaped), then "</ul>\r<p>&nbsp;</p>\r</body></html>".
std::u16string ChildContentListing(const std::vector<THelpIndexEntry>& aChildren);
// A page's new content: with aKeep, aContent without its first "</body>" and then its first "</html>"
// (each in any case) followed by aListing; otherwise "<body><h1><title></h1>\r" and aListing.
std::u16string PageWithContentListing(const std::u16string& aContent, const std::u16string& aTitle,
                                      const std::u16string& aListing, bool aKeep);
// The index list of the pages in tree order: a new "<hr/><br/>" section per top-level page, a nested
// list per level deeper, "</ul>\r" per level closed; lists open after the last page stay open.
std::u16string FullHelpIndexListing(const std::vector<THelpIndexEntry>& aPages);
// The index page around aListing, dated aDateText.
std::u16string FullHelpIndexContent(const std::u16string& aDateText, const std::u16string& aListing);
// The pages of the full index in tree order (see the unit's source), read from rows of ID, ParentID,
// title, order and tags: untitled pages, the index page itself and pages tagged HIDDEN or WEBSITE are
// left out.
struct THelpPageRow {
  int32_t ID = 0;
  int32_t ParentID = 0;
  std::u16string Title;
  int32_t Order = 0;
  std::u16string Tags;
  bool HasTitle = true;
};
std::vector<THelpIndexEntry> HelpIndexPages(const std::vector<THelpPageRow>& aRows);
// The whole numbers of a comma-separated list (blanks around entries allowed, empty entries skipped);
// false (aIDs emptied) when an entry is not a whole number.
bool ParseHelpIDList(std::u16string_view aText, std::vector<int32_t>& aIDs);
// The candidates without a help page: the comma lists aCandidates joined, sorted, without duplicates
// and blanks, less every name that stands between commas of aDocumented.
std::vector<std::u16string> UndocumentedClasses(const std::vector<std::u16string>& aCandidates,
                                                const std::u16string& aDocumented);
// The PDF file of page aID: the report folder + "PDFs/HelpItems/<aID>.pdf" (the folder is empty
// without the report layer).
std::u16string HelpItemPDFFileName(int32_t aID);

class THelpItemsQ : public TfwLiveQuery {
 public:
  explicit THelpItemsQ(TComponent* AOwner);
  ~THelpItemsQ() override;
  std::u16string ClassName() const override { return u"THelpItemsQ"; }

  // ---- Record commands, each on the current page ----
  // Posts, inserts a page under the current one (last among its siblings), posts it and moves to it.
  void Add_Child_Item();
  // Puts the page into edit state with the contents list of its children (asking whether to keep
  // the content); nothing without children.
  void Generate_Content_Listing_Child_Items();
  // After asking, writes the index of every page into the "Full Help Index" page (made when missing).
  void Generate_Full_Help_Index();
  // Shows the classes that have no help page, worked out once per query.
  void Show_List_of_Code_Classes_Without_Help();
  // Shows the children in the orderable list; its saved order becomes their LogicalOrder 1 to n.
  void ReOrder_Child_Items();

  // ---- The PDF actions ----
  void ConvertRecordToPDF(TObject* Sender);
  void CreatePDFsForIDList(TObject* Sender);
  void CreateMergedPDF(TObject* Sender);

  // Made on first use, owned by the query.
  TfwSearchableCheckListForm* ClassesListForm() const { return FClassesListForm; }
  TfwOrderableListForm* ReOrderChildItemsForm() const { return FReOrderChildItemsForm; }
  // The undocumented classes; empty until the list was first shown.
  const std::vector<std::u16string>& ClassesWithoutHelpList() const { return FClassesWithoutHelpList; }

 protected:
  void AfterCreate() override;
  void OnAfterOpen(TDataSet& DataSet) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ParentIDChange(TField& Sender);
  std::vector<THelpIndexEntry> Children(int32_t aParentID);
  std::u16string RowText(std::u16string_view aFieldName);
  // The rows of aSQL on a query of this unit's own (ExecQ may be in use by the caller).
  TfwQuery& OwnQuery();
  bool SavePDF(const std::u16string& aHTML, const std::u16string& aFileName);
  void SaveChildOrder();

  TfwSearchableCheckListForm* FClassesListForm = nullptr;
  TfwOrderableListForm* FReOrderChildItemsForm = nullptr;
  TfwQuery* FOwnQuery = nullptr;
  std::vector<std::u16string> FClassesWithoutHelpList;
  bool FClassesReviewed = false;
  // The identities the re-ordering window's items carry.
  std::vector<std::unique_ptr<TObject>> FOrderItems;
};

// Registers THelpItemsQ by name with its record commands.
void RegisterHelpItemsQueryClass();

}  // namespace kvr
