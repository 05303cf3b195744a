#include "framework/data/fwquery.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompdatabase.h"

#include "framework/controls/fwcursorkeeper.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/os/oscodepage.h"
#include "platform/os/osfile.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"

namespace kvr {

namespace {


bool Contains(std::u16string_view Text, std::u16string_view Part) { return Text.find(Part) != std::u16string_view::npos; }

std::u16string Upper(std::u16string_view Text) {
  std::u16string Result(Text);
  for (char16_t& C : Result)
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - u'a' + u'A');
  return Result;
}

}  // namespace

TfwQuery::TfwQuery(TComponent* AOwner) : TKVRQuery(AOwner) {
  TfwDBObject* Owner = DBObject();
  if (Owner->Connected()) {
    SetDatabaseName(Owner->DB()->DatabaseName());
    SetSessionName(Owner->SessionName());
  }
  SetRequestSensitive(false);
}

TfwQuery::~TfwQuery() { DebugTrace(u"TfwQ Destroy Instance: \"%s\" Class: \"%s\"", Name(), ClassName()); }

void TfwQuery::CloseUnprepare() {
  if (Active()) FlushBuffers();
  Close();
  UnPrepare();
}

void TfwQuery::RefreshData(std::u16string_view aSQL) {
  TCursorKeeper Cursor(crHourGlass);
  CloseUnprepare();
  if (AppExiting()) {
    DebugTrace(u"ExecQ.RefreshData called after App Exit.\r%s", std::u16string(aSQL));
    return;
  }
  // A cancelled prompt gives an empty statement too: nothing is opened, logged or posted.
  if (Trim(aSQL).empty() || !DBObject()->Connected()) return;
  FFieldsList.clear();
  LatestParamsNames.clear();
  LatestParamsValues.clear();
  std::u16string SQL(aSQL);
  if (SQL.find(u"[CurrentUser]") != std::u16string::npos)
    SQL = ReplaceAllStr(SQL, u"[CurrentUser]", FormatValues(u" %d ", DBObject()->AuthorID()), false);
  ReplaceParamsSQLStr =
      DBHooks().ReplaceParams ? DBHooks().ReplaceParams(SQL, LatestParamsNames, LatestParamsValues) : SQL;
  if (Trim(ReplaceParamsSQLStr).empty()) return;
  if (Filtered()) {
    SetFilterText(u"");
    SetFiltered(false);
  }
  SetSQLText(ReplaceParamsSQLStr);
  // The log is shown as HTML: the statement's own "<" or "&" must not become markup.
  const std::u16string Logged = u"<b>TfwQuery</b><br>" + HtmlLineBreaks(HtmlEscape(ReplaceParamsSQLStr));
  DBObject()->SaveToStatementLog(Logged + u"<br>");
  try {
    Open();
  } catch (const std::exception& E) {
    HandleOpenError(E, ReplaceParamsSQLStr);
  }
}

void TfwQuery::HandleOpenError(const std::exception& E, const std::u16string& aSQL) {
  const std::u16string Message = fwErrorText(E);
  if (Contains(Message, u"Error #506")) {
    ShowTimedMessage(
        u"Cannot lock the database session: The database is busy, please wait and retry in a minute. \rIf you are in "
        u"the middle of a slow process please wait");
  } else if (Contains(Message, u"Error #1100") || Contains(Message, u"Error #1101") ||
             Contains(Message, u"EKVRSocketException") || Contains(u" " + Message, u"Error #1107 The")) {
    if (DBHooks().AppExceptionCatchDisconnected) DBHooks().AppExceptionCatchDisconnected(this, E);
  } else {
    if (DBHooks().AddSQLToMessageLog) DBHooks().AddSQLToMessageLog(aSQL, Message);
    if (DBHooks().LogExceptionToCloud) DBHooks().LogExceptionToCloud(this, E);
  }
}

void TfwQuery::RefreshFromResource(std::u16string_view aResourceName) {
  const std::u16string Name(aResourceName);
  RefreshData(DBHooks().ResourceSQL ? DBHooks().ResourceSQL(Name) : std::u16string());
}

void TfwQuery::RefreshParamsReplacedSQLStr() {
  const std::u16string SQL = ReplaceParamsSQLStr;
  RefreshData(SQL);
}

std::u16string TfwQuery::GetFieldsList() {
  if (Trim(FFieldsList).empty()) {
    FFieldsList.clear();
    for (int32_t I = 0; I < FieldCount(); ++I) {
      if (I > 0) FFieldsList += u", ";
      FFieldsList += Fields(I)->FieldName();
    }
  }
  return FFieldsList;
}

bool TfwQuery::FieldExists(std::u16string_view aFieldName) {
  // A list may end with blanks after its last name.
  const std::u16string List = u"  " + Upper(Trim(GetFieldsList())) + u",";
  const std::u16string Name = Upper(aFieldName);
  return Contains(List, u" " + Name + u",") || Contains(List, u"\"" + Name + u"\",");
}

bool TfwQuery::DataPresent() const { return Active() && !IsEmpty(); }

template <class F>
void TfwQuery::WalkRows(F&& Each) {
  if (!Active()) return;
  const TBookmark Mark = GetBookmark();
  DisableControls();
  try {
    for (First(); !Eof(); Next()) Each();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  if (!Mark.empty() && BookmarkValid(Mark)) GotoBookmark(Mark);
}

void TfwQuery::DataToStringList(TStrings& aList, bool aWithFieldNames, bool aWithQuotes) {
  auto Item = [aWithQuotes](std::u16string_view Text) {
    if (!aWithQuotes) return std::u16string(Text) + u",";
    std::u16string Result = u"\"";
    for (char16_t C : Text) {
      Result += C;
      if (C == u'"') Result += u'"';
    }
    return Result + u"\",";
  };
  auto Finish = [](std::u16string& Line) {
    if (!Line.empty()) Line.pop_back();
  };
  if (aWithFieldNames) {
    std::u16string Line;
    for (int32_t I = 0; I < FieldCount(); ++I) Line += Item(Fields(I)->FieldName());
    Finish(Line);
    aList.Add(Line);
  }
  std::u16string Line;
  WalkRows([&] {
    Line.clear();
    for (int32_t I = 0; I < FieldCount(); ++I) Line += Item(Fields(I)->AsString());
    Finish(Line);
    aList.Add(Line);
  });
}

std::u16string TfwQuery::DataToString(bool aWithFieldNames, char16_t aSeparator) {
  std::u16string Result;
  std::u16string Line;
  WalkRows([&] {
    Line.clear();
    for (int32_t I = 0; I < FieldCount(); ++I) {
      if (aWithFieldNames) Line += Fields(I)->FieldName() + u": ";
      Line += Fields(I)->AsString();
      Line += aSeparator;
    }
    if (!Line.empty()) Line.pop_back();
    Result += Line + u"\r\n";
  });
  return Result;
}

std::u16string TfwQuery::IDsAsCommaList() {
  TField* ID = FindField(u"ID");
  if (ID == nullptr) return {};
  std::u16string Result;
  WalkRows([&] {
    if (!Result.empty()) Result += u", ";
    Result += ID->AsString();
  });
  return Result;
}

std::u16string TfwQuery::ParamsDescription() const {
  std::u16string Result;
  for (size_t I = 0; I < LatestParamsNames.size(); ++I) {
    const std::u16string Value = I < LatestParamsValues.size() ? LatestParamsValues[I] : std::u16string();
    const std::u16string Pair = LatestParamsNames[I] + u" = \"" + Value + u"\"";
    if (Contains(u" " + Result, Pair)) continue;
    Result += LatestParamsNames[I] + u" ";
    if (!Value.empty()) Result += u"= \"" + Value + u"\" ";
  }
  return Result;
}

bool TfwQuery::SaveToCSVFile(std::u16string_view aFileName, bool aWithHeaders) {
  TStringList Lines;
  DataToStringList(Lines, aWithHeaders, true);
  std::u16string Text;
  for (int32_t I = 0; I < Lines.Count(); ++I) Text += Lines.Strings(I) + u"\r\n";
  TOSReplaceOptions Options;
  Options.Mode = 0644;
  try {
    OSReplaceFile(aFileName, UnicodeToAnsi(Text, DefaultAnsiCodePage), Options);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

}  // namespace kvr

// ---- The shared filter dialog ----

namespace kvr {

namespace {
constexpr char16_t FilterDialogName[] = u"fwSharedFilterDialog";
}

IfwFilterDialog* FilterDialog() {
  return dynamic_cast<IfwFilterDialog*>(Application().FindComponent(FilterDialogName));
}

void FilterData(TDataSet& aDataset) {
  IfwFilterDialog* Dialog = FilterDialog();
  if (Dialog == nullptr) {
    const auto Class = FindClass(fwFilterDialogFormClass);
    if (!Class) return;
    TComponent* Made = MakeComponent(*Class, &Application());
    Made->SetName(FilterDialogName);
    Dialog = dynamic_cast<IfwFilterDialog*>(Made);
    if (Dialog == nullptr) return;
  }
  TControlsDisabled Disabled(aDataset);
  Dialog->Filter(aDataset);
}

}  // namespace kvr
