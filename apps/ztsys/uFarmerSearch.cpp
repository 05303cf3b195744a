/*
 * Finds farmers or societies from one line of text and shows them in a grid. A click checks the
 * text, clears the last result, runs one or more statements that gather identities, and finally
 * loads the grid from a resource's SQL with those identities filled in. Q serves only the
 * gathering, as the grid has a query of its own. IDList carries the identities between the steps.
 * The grid's table name also decides which identities count, so PrepareGrid must run before Match.
 */
#include "apps/ztsys/uFarmerSearch.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"

#include <string>

namespace kvr {

namespace {

// A phone row names its owner by table and identity. The LinkTable condition keeps out rows of
// other tables, whose LinkID could equal some person's.
constexpr std::u16string_view FsPhonesSQL =
    u"SELECT LinkID FROM Phones WHERE LinkTable = 'People' AND PhoneNumber LIKE :Pattern";
constexpr std::u16string_view FsNamesSQL = u"SELECT ID FROM People WHERE UPPER(FullName) LIKE UPPER(:Pattern)";
// These identities join those from People in one list, so the search relies on a farmer having the
// same ID as the person.
constexpr std::u16string_view FsZTIDNumSQL = u"SELECT ID FROM Farmers WHERE UPPER(ZTIDNum) LIKE UPPER(:Pattern)";
constexpr std::u16string_view FsIDCardsSQL = u"SELECT ID FROM People WHERE UPPER(IDCardNumber) LIKE UPPER(:Pattern)";
constexpr std::u16string_view FsSocietiesSQL =
    u"SELECT ID FROM Societies WHERE UPPER(Name) LIKE UPPER(:Contains) OR UPPER(SocietiesStationMark) LIKE "
    u"UPPER(:Starts)";

constexpr std::u16string_view FsSearchHint =
    u"Enter text to find Farmers or Societies who's details match.\rYou can add part of first+last name, "
    u"society-name, society ZTNum, farmer \rphone number, Ghana Card Number or Farmer ZTIDNum";

// Blanks stay literal here, unlike in FsNamePattern: "024 5" becomes "%024 5%" and needs the blank
// in the stored value.
std::u16string FsContains(std::u16string_view aText) { return u"%" + std::u16string(aText) + u"%"; }

// Each blank may stand for any run of text before the next word: "ama ko" finds "Ama B. Konadu".
std::u16string FsNamePattern(std::u16string_view aText) {
  // "ama ko" becomes "%ama% ko%". The blank is kept after the added %, so the next part must still
  // follow a blank in the name.
  std::u16string Pattern = u"%";
  for (char16_t C : aText) {
    if (C == u' ')
      Pattern += u"% ";
    else
      Pattern += C;
  }
  return Pattern + u"%";
}

TButton* FsButton(TFarmerSearchPanel* aPanel, const std::u16string& aName, const std::u16string& aCaption,
                  int32_t aLeft) {
  auto* Button = Make<TButton>(aPanel);
  Button->SetName(aName);
  Button->SetParent(aPanel);
  Button->SetCaption(aCaption);
  Button->SetBounds(aLeft, 10, 130, 37);
  Button->SetAnchors(TAnchors{akTop, akRight});
  Button->SetTabOrder(1);
  Button->Font().SetSize(12);
  return Button;
}

}  // namespace

// Only the digits 0 to 9 and blanks pass, so "+233" or "024-555" is searched as a name instead.
bool ZTSysSearchTextIsPhoneLike(std::u16string_view aText) {
  for (char16_t C : aText)
    if (C != u' ' && (C < u'0' || C > u'9')) return false;
  return true;
}

bool ZTSysSearchTextIsHyphenated(std::u16string_view aText) { return aText.find(u'-') != std::u16string_view::npos; }

TFarmerSearchPanel::TFarmerSearchPanel(TComponent* AOwner) : TPanel(AOwner) {}

TFarmerSearchPanel::~TFarmerSearchPanel() = default;

void TFarmerSearchPanel::CreateGUI() {
  SetName(u"FarmerSearchPanel");
  SetCaption(u"");
  // Created here and not in the constructor, so FoundIDs and both searches may be used only after
  // CreateGUI.
  IDList = std::make_unique<TStringList>();
  Q = Make<TfwQuery>(this);
  Q->SetName(u"FarmerSearchQ");

  edtSearchText = Make<TEdit>(this);
  edtSearchText->SetName(u"edtSearchText");
  edtSearchText->SetParent(this);
  edtSearchText->SetText(u"");
  // The edit ends at Width() - 290, which leaves 10 before the society button at Width() - 280.
  edtSearchText->SetBounds(10, 12, Width() - 300, 38);
  edtSearchText->SetAnchors(TAnchors{akLeft, akTop, akRight});
  edtSearchText->SetTabOrder(0);
  edtSearchText->Font().SetSize(16);
  edtSearchText->SetHint(std::u16string(FsSearchHint));
  edtSearchText->SetShowHint(true);

  // Each button is 130 wide: this one ends at Width() - 150, 10 before the next, which ends 10
  // from the panel's edge. Right anchors keep these gaps when the panel is resized.
  btnSocietySearch = FsButton(this, u"btnSocietySearch", u"Society Search", Width() - 280);
  btnSocietySearch->OnClick = [this](TObject*) { btnSocietySearchClick(); };
  btnSearch = FsButton(this, u"btnSearch", u"Farmer Search", Width() - 140);
  btnSearch->OnClick = [this](TObject*) { btnFarmerSearchClick(); };

  ResultsGrid = Make<TfwDataGrid>(this);
  ResultsGrid->SetName(u"ResultsGrid");
  ResultsGrid->SetParent(this);
  ResultsGrid->SetTableName(u"People");
  ResultsGrid->SetAlign(alNone);
  ResultsGrid->SetBounds(10, 65, ClientWidth() - 20, ClientHeight() - 75);
  ResultsGrid->SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
  ResultsGrid->Font().SetSize(15);
  ResultsGrid->Grid().Font().SetSize(15);
  ResultsGrid->Toolbar().SetVisible(false);
  ResultsGrid->Grid().SetShowGroupBox(false);
  ResultsGrid->View().SetColumnAutoWidth(true);
}

bool TFarmerSearchPanel::SearchTextGiven(const std::u16string& aText) {
  if (aText.empty() || aText == u" ") {
    ShowMessage(std::u16string(ZTSysEnterSearchTextMessage));
    return false;
  }
  return true;
}

// One grid serves both searches, so the column state, table name, identities and open rows of the
// last one are all reset. Closing the query keeps old rows from staying visible when nothing is
// found.
void TFarmerSearchPanel::PrepareGrid(const std::u16string& aTableName) {
  ResultsGrid->SetColumnsCreated(false);
  ResultsGrid->SetTableName(aTableName);
  IDList->Clear();
  if (ResultsGrid->Q() != nullptr && ResultsGrid->Q()->Active()) ResultsGrid->Q()->Close();
}

void TFarmerSearchPanel::AddFound() {
  // Person 1 is the first administrator, never a farmer; societies are numbered from 1.
  const int32_t Lowest = ResultsGrid->GetTableName() == u"Societies" ? 1 : 2;
  for (Q->First(); !Q->Eof(); Q->Next()) {
    const TField* F = Q->Fields(0);
    // For farmers, rows with NULL, 1, 5 and 5 leave only 5 in the list: NULL and 1 are skipped
    // here, and the repeat is dropped below.
    if (F->IsNull() || F->AsInteger() < Lowest) continue;
    const std::u16string ID = IntToStr(F->AsInteger());
    // The list also holds what earlier statements of the same click found, so a person matched by
    // both phone and ID card appears once.
    if (IDList->IndexOf(ID) < 0) IDList->Add(ID);
  }
}

void TFarmerSearchPanel::Match(std::u16string_view aSQL, std::initializer_list<TFsParam> aParams) {
  Q->CloseUnprepare();
  Q->SetSQLText(std::u16string(aSQL));
  std::u16string Logged = u"<b>TfwQuery</b><br>" + HtmlEscape(aSQL) + u"<br>";
  for (const TFsParam& P : aParams) {
    Q->ParamByName(P.Name)->SetAsString(P.Value);
    Logged += std::u16string(P.Name) + u" = " + HtmlEscape(P.Value) + u"<br>";
  }
  // Logged before the query opens, so a statement that fails is in the log too.
  DBObject()->SaveToStatementLog(Logged);
  try {
    Q->Open();
    AddFound();
  } catch (...) {
    // Releases the query before passing the exception on, so the next search can set new SQL. The
    // click ends there, without reaching ShowFound.
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
}

void TFarmerSearchPanel::ShowFound(std::u16string_view aResourceName, const std::u16string& aText) {
  if (IDList->Count() == 0) {
    ShowMessage(FormatValues(ZTSysNothingFoundMessage, aText));
    return;
  }
  // Joined with commas and no trailing one: identities 5 and 9 give "5,9".
  std::u16string IDs;
  for (int32_t I = 0; I < IDList->Count(); ++I) IDs += (I > 0 ? u"," : u"") + IDList->Strings(I);
  const TfwResource* Resource = ResByName(aResourceName);
  // The identities are numbers read back from the database: the one thing put into the SQL text.
  ResultsGrid->Q()->RefreshData(Resource != nullptr ? FormatValues(Resource->SQLStr, IDs) : std::u16string());
}

void TFarmerSearchPanel::btnFarmerSearchClick() {
  const std::u16string Text = edtSearchText->Text();
  if (!SearchTextGiven(Text)) return;
  PrepareGrid(u"Farmers");
  // A text takes either the phone or the name statement, never both. "0244" searches phones, while
  // "ZT-12" searches names and then, for its hyphen, the ZTIDNum column.
  if (ZTSysSearchTextIsPhoneLike(Text))
    Match(FsPhonesSQL, {{u"Pattern", FsContains(Text)}});
  else
    Match(FsNamesSQL, {{u"Pattern", FsNamePattern(Text)}});
  if (ZTSysSearchTextIsHyphenated(Text)) Match(FsZTIDNumSQL, {{u"Pattern", FsContains(Text)}});
  // Runs for every text, since a card number may be digits alone or hold letters and hyphens.
  Match(FsIDCardsSQL, {{u"Pattern", FsContains(Text)}});
  ShowFound(ZTSysFarmerFinderResource, Text);
}

void TFarmerSearchPanel::btnSocietySearchClick() {
  const std::u16string Text = edtSearchText->Text();
  if (!SearchTextGiven(Text)) return;
  PrepareGrid(u"Societies");
  // For "Ko" the name is matched with "%Ko%" and the station mark with "Ko%", so a mark with Ko
  // further in is not found.
  Match(FsSocietiesSQL, {{u"Contains", FsContains(Text)}, {u"Starts", Text + u"%"}});
  ShowFound(ZTSysSocietiesFinderResource, Text);
}

}  // namespace kvr
