/*
 * Runs SQL text, scripts and stored procedures for the database object and turns their outcome
 * into text for the user. ExecData and ExecScript catch errors and return them as text with
 * passwords masked, and the multipart runner builds on both; the identity methods let errors reach
 * the caller. Procedures share one component: ExecuteProcByName leaves it open when there are
 * rows, the result grid reads from it, and closing the grid releases it. UID uses that component
 * too, so calling it while the grid is open ends the result shown there.
 */
#include "framework/data/fwdbstatements.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrquery.h"
#include "engine/components/kvrscript.h"
#include "engine/components/kvrstoredproc.h"
#include "engine/local/database/kvrsqlsecrets.h"
#include "framework/controls/fwcursorkeeper.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <array>
#include <memory>

namespace kvr {

namespace {

// The engine's message with the passwords of the statement it ran masked: the message reaches the
// user and the message log.
std::u16string MaskedError(const std::exception& E, std::u16string_view SQL) {
  // Pass the very statement that raised the error, for a multipart text the single part: the
  // masking goes by the passwords found in it.
  return MaskPasswordsIn(fwErrorText(E), SQL);
}

// The statements between "!" separators; a blank one (the text after the last separator) is none.
std::vector<std::u16string> MultipartStatements(std::u16string_view aText) {
  std::vector<std::u16string> Parts;
  std::unique_ptr<TStringList> List = FrameworkFunctions()->StringToStringList(aText, u"!");
  for (int32_t I = 0; I < List->Count(); ++I)
    if (!Trim(List->Strings(I)).empty()) Parts.push_back(List->Strings(I));
  return Parts;
}

// The placeholders in replacement order: the plain forms, then the indexed ones for 0 to 3.
const std::array<std::u16string, 30>& FormatSpecifiers() {
  static const std::array<std::u16string, 30> Specifiers = [] {
    // Six plain forms and four times six indexed ones make 30. A further letter or index needs a
    // larger array, because Result[At++] does not check its range.
    std::array<std::u16string, 30> Result;
    const std::u16string_view Letters = u"sdfeix";
    size_t At = 0;
    for (char16_t Letter : Letters) Result[At++] = std::u16string(u"%") + Letter;
    for (char16_t Index : std::u16string_view(u"0123"))
      for (char16_t Letter : Letters) Result[At++] = std::u16string(u"%:") + Index + Letter;
    return Result;
  }();
  return Specifiers;
}

// From must not be empty: an empty text is found at every position, and the loop would not end.
std::u16string ReplaceAll(std::u16string Text, std::u16string_view From, std::u16string_view To) {
  size_t At = 0;
  while ((At = Text.find(From, At)) != std::u16string::npos) {
    Text.replace(At, From.size(), To);
    // Moves past the inserted text, so a replacement that contains From is not replaced again.
    At += To.size();
  }
  return Text;
}

// The first column of the first row (0 for NULL); what the engine raises reaches the caller, the
// query closed.
int32_t ReadInteger(TfwQuery& Query, const std::u16string& SQL) {
  Query.CloseUnprepare();
  Query.SetSQLText(SQL);
  try {
    Query.Open();
    const int32_t Result = Query.Eof() ? 0 : Query.Fields(0)->AsInteger();
    Query.CloseUnprepare();
    return Result;
  } catch (...) {
    Query.CloseUnprepare();
    throw;
  }
}

}  // namespace

// Hides the listed placeholders from a formatting function: %s becomes ##s and %:0d becomes ##:0d.
// Other percent signs stay, so 50% is unchanged. The order of the table does no harm, since %s
// does not occur inside %:0s.
std::u16string EncodeFormatSpecifiers(std::u16string_view aText) {
  std::u16string Result(aText);
  for (const std::u16string& Specifier : FormatSpecifiers())
    Result = ReplaceAll(std::move(Result), Specifier, u"##" + Specifier.substr(1));
  return Result;
}

// The way back over the same table, so a placeholder added to the table is handled in both
// directions.
std::u16string DecodeFormatSpecifiers(std::u16string_view aText) {
  std::u16string Result(aText);
  for (const std::u16string& Specifier : FormatSpecifiers())
    Result = ReplaceAll(std::move(Result), u"##" + Specifier.substr(1), Specifier);
  return Result;
}

// ---- Statements and scripts ----

std::u16string TfwDBObject::ExecData(std::u16string_view aSQLString) {
  // An empty result means that nothing was run, either because the program is closing or because
  // there was no statement.
  if (AppExiting() || aSQLString.empty()) return {};
  try {
    // Thrown inside the try, so a missing connection comes back as text like an engine error and
    // callers need no handler for it.
    if (FDB == nullptr) throw Exception(u"Not connected to database, unable to run query");
    const int32_t Rows = FDB->Execute(aSQLString);
    // A count below one gives the plain text; an UPDATE that matches no row therefore reads the
    // same as a statement without a row count.
    if (Rows < 1) return u"SQL Executed OK";
    return FormatValues(u"SQL Executed OK, %d rows affected.", Rows);
  } catch (const std::exception& E) {
    return u"\"ExecData\" SQL execution raised an error: " + MaskedError(E, aSQLString);
  }
}

std::u16string TfwDBObject::ExecScript(std::u16string_view aSQLString) {
  if (AppExiting()) return {};
  TKVRScript* S = Script();
  S->Close();
  S->UnPrepare();
  S->SetSQLText(aSQLString);
  std::u16string Result;
  try {
    S->ExecScript();
    Result = u"Script executed ok";
  } catch (const std::exception& E) {
    const std::u16string Error = MaskedError(E, aSQLString);
    // Unlike ExecData, a failure is shown to the user as well as returned. The statement appears
    // in the message, so its passwords are masked too.
    ShowMessage(FormatValues(u"Exec Script caused error: %s \rRunning SQL: \r%s", Error,
                             MaskStatementPasswords(aSQLString)));
    Result = u"Script generated error: " + Error;
  }
  S->Close();
  S->UnPrepare();
  return Result;
}

std::u16string TfwDBObject::ConvertSQLToScript(std::u16string_view aSQLStatement) {
  if (AppExiting()) return {};
  TKVRScript* S = Script();
  S->Close();
  S->UnPrepare();
  S->SetSQLText(aSQLStatement);
  // Converts the text without executing it; the result is read back from the script component,
  // whose former text is lost. Errors are not caught here.
  S->ConvertSQL(0);
  return S->SQL().Text();
}

std::u16string TfwDBObject::ExecuteMultipartSQLStatementOrScript(std::u16string_view aSQLStatementOrScript) {
  // Tested before the separator, so that a "!" inside a script does not split it. The word must
  // stand at the very start and in capitals; otherwise the text is treated as plain statements.
  if (aSQLStatementOrScript.starts_with(u"SCRIPT"))
    return u"Running Script.\r " + ExecScript(aSQLStatementOrScript);
  if (aSQLStatementOrScript.find(u'!') == std::u16string_view::npos)
    return u"Running simple SQL Statement.\r " + ExecData(aSQLStatementOrScript);
  std::u16string Result = u"Running multipart SQL Statement.";
  // ExecData returns errors as text, so a failing part does not stop the parts after it, and the
  // result holds one entry for each part.
  for (const std::u16string& Part : MultipartStatements(aSQLStatementOrScript)) Result += u"\r " + ExecData(Part);
  return Result;
}

std::u16string TfwDBObject::TestPrepareMultipartSQLStatement(std::u16string_view Value) {
  const std::vector<std::u16string> Parts = MultipartStatements(Value);
  if (!GlobalDialogs()->SimpleCheck(FormatValues(u"Prepare %d statements", static_cast<int32_t>(Parts.size()))))
    return {};
  if (FLocalQ == nullptr) return u"Not connected to database, unable to run query";
  std::u16string Result = u"Testing multipart SQL Statement";
  for (size_t I = 0; I < Parts.size(); ++I) {
    // The parts are numbered from 0 in the report.
    const int32_t Number = static_cast<int32_t>(I);
    try {
      FLocalQ->CloseUnprepare();
      FLocalQ->SetSQLText(Parts[I]);
      // The parts are prepared but not executed. A part that uses a table which an earlier part
      // would create is therefore reported as an error, although the whole text might run.
      FLocalQ->Prepare();
      Result += FormatValues(u"\rPart %d, prepared OK.", Number);
    } catch (const std::exception& E) {
      Result += FormatValues(u"\rPart %d, RAISED ERROR.", Number) + u"\r" + MaskedError(E, Parts[I]);
    }
  }
  return Result;
}

// ---- Stored procedures ----

void TfwDBObject::CloseUnprepareStoredProc() {
  if (FStoredProc == nullptr) return;
  FStoredProc->Close();
  FStoredProc->UnPrepare();
}

std::u16string TfwDBObject::ExecuteProcByName(std::u16string_view aStoredProcName, std::u16string_view aTitle,
                                              bool aConfirmFirst, std::u16string_view aUserMessage) {
  std::u16string Result;
  const std::u16string Name(aStoredProcName);
  const std::u16string Title =
      Trim(aTitle).empty() ? u"Running Procedure: " + Name : std::u16string(aTitle);
  TKVRStoredProc* Proc = StoredProc();
  Proc->Close();
  Proc->UnPrepare();
  Proc->SetStoredProcName(Name);
  // Prepared before the parameters are counted and asked for below. This stands outside the try,
  // so an error here reaches the caller, while later ones end in a message.
  Proc->Prepare();
  {
    TCursorKeeper Cursor(Screen().Cursor());
    try {
      // Declining leaves the procedure unexecuted; the code after this block then releases it, and
      // the result is empty.
      if (!aConfirmFirst || GlobalDialogs()->SimpleCheck(FormatValues(u"Execute Procedure: \"%s\"?", Name))) {
        const TfwDBHooks& Hooks = DBHooks();
        // The form appears when the procedure has parameters and the hook is installed; false from
        // it means that the user cancelled.
        if (Proc->ParamCount() > 0 && Hooks.ExecuteProcedureForm &&
            !Hooks.ExecuteProcedureForm(*Proc, Title, std::u16string(aUserMessage))) {
          ShowTimedMessage(u"Procedure cancelled");
          CloseUnprepareStoredProc();
          return Result;
        }
        Screen().SetCursor(crHourGlass);
        // Taken after the questions, so the time shown covers the execution alone and not the
        // user's typing.
        const double Started = Clock().Now();
        Proc->ExecProc();
        const double Ended = Clock().Now();
        for (int32_t I = 0; I < Proc->ParamCount(); ++I) {
          const TParam* Param = Proc->Params().Items(I);
          // Parameters with these two names are gathered into the answer: a Result of 5 adds
          // RESULT and 5, each followed by a carriage return.
          if (Param->Name() == u"Result" || Param->Name() == u"UserMessage")
            Result += UpperCaseStr(Param->Name()) + u"\r" + Param->AsString() + u"\r";
        }
        ShowMessage(FormatValues(u"Procedure \"%s\" Completed: %s.\r%s", Name,
                                 FrameworkFunctions()->SQLDurationIntervalMessage(Started, Ended, false), Result));
      }
    } catch (const std::exception& E) {
      ShowMessage(FormatValues(u"An Error Occured with the Procedure \"%s\" ", Name) + u"\r" + fwErrorText(E));
      CloseUnprepareStoredProc();
    }
  }
  // With rows to show, the component must stay open, because the grid reads from it directly.
  // After an error it is already closed and takes the other branch.
  if (Proc->Active() && !Proc->IsEmpty())
    ShowProcDataGrid(Title);
  else
    CloseUnprepareStoredProc();
  return Result;
}

void TfwDBObject::ShowProcDataGrid(std::u16string_view aTitle) {
  TKVRStoredProc* Proc = StoredProc();
  if (!Proc->Active() || Proc->IsEmpty()) {
    ShowMessage(u"Procedure returned no record, or procedure is not active, cannot show data-grid");
    CloseUnprepareStoredProc();
    return;
  }
  // The form is built on first use and used again for later procedures.
  if (FProcGrid == nullptr)
    FProcGrid = MakeProcResultGrid(this, [this](TObject* Sender, bool& CanClose) { ProcGridCloseQuery(Sender, CanClose); });
  ShowProcResultGrid(*FProcGrid, *Proc, aTitle);
}

TCustomForm* MakeProcResultGrid(TComponent* aOwner, std::function<void(TObject* Sender, bool& CanClose)> aCloseQuery) {
  std::shared_ptr<const TComponentClass> Class = FindClass(fwGridFormClass);
  if (!Class) throw EComponentError(u"Class " + std::u16string(fwGridFormClass) + u" not found");
  auto* Form = dynamic_cast<TCustomForm*>(MakeComponent(*Class, aOwner));
  auto* Grid = dynamic_cast<IfwGridForm*>(Form);
  if (Grid == nullptr) {
    delete Form;
    throw EComponentError(u"Class " + std::u16string(fwGridFormClass) + u" is not a grid form");
  }
  Grid->SetSettingsName(u"DBProcGrid");
  // Two thirds of the screen high: the window must fit on it.
  Form->SetHeight(Screen().Height() * 2 / 3);
  Form->SetWidth(Screen().Width() / 2);
  Form->OnCloseQuery = std::move(aCloseQuery);
  return Form;
}

void ShowProcResultGrid(TCustomForm& aGrid, TKVRStoredProc& aProc, std::u16string_view aTitle) {
  aGrid.SetCaption(std::u16string(aTitle));
  // The cast to a reference raises an exception if the form is no IfwGridForm; forms from
  // MakeProcResultGrid have passed that test.
  dynamic_cast<IfwGridForm&>(aGrid).SetDataSet(&aProc);
  aGrid.Show();
}

std::u16string ProcResultText(TKVRStoredProc& aProc) {
  std::u16string Result;
  for (int32_t I = 0; I < aProc.ParamCount(); ++I) {
    const TParam* Param = aProc.Params().Items(I);
    if (Param->Name() == u"Result" || Param->Name() == u"UserMessage")
      Result = UpperCaseStr(Param->Name()) + u"\r" + Param->AsString() + u"\r";
  }
  return Result;
}

void TfwDBObject::ProcGridCloseQuery(TObject* /*Sender*/, bool& /*CanClose*/) {
  // The grid lets go of the data set before the procedure is closed, so it does not keep showing a
  // closed one.
  if (auto* Grid = dynamic_cast<IfwGridForm*>(FProcGrid)) Grid->SetDataSet(nullptr);
  CloseUnprepareStoredProc();
}

void TfwDBObject::Notification(TComponent* AComponent, TOperation Operation) {
  // The form can be destroyed while this object lives on. Resetting the pointer keeps it from
  // dangling and makes the next ShowProcDataGrid build a new form.
  if (Operation == opRemove && AComponent == FProcGrid) FProcGrid = nullptr;
  TComponent::Notification(AComponent, Operation);
}

// ---- Copying a row, identities ----

void TfwDBObject::SetQueryParams(TKVRQuery& aQuery, TDataSet& aDataset, bool aIncludeID) {
  // Without aIncludeID the copy starts at the second parameter, so the statement must list its ID
  // parameter first.
  for (int32_t I = aIncludeID ? 0 : 1; I < aQuery.ParamCount(); ++I) {
    TParam* Param = aQuery.Params().Items(I);
    const TField* Field = aDataset.FindField(Param->Name());
    if (Field == nullptr) {
      ShowTimedMessageFmt(u"Field: \"%s\" could not be duplicated", Param->Name());
      continue;
    }
    // A value the caller has already set stays, which lets it preset what should differ in the
    // copy.
    if (Param->ParamType() == ptOutput || !Param->IsNull()) continue;
    switch (Field->DataType()) {
      case ftString:
      case ftWideString:
        // Marks the duplicate for the user: Report becomes Report - copy.
        if (Param->Name() == u"Name" || Param->Name() == u"Title")
          Param->SetAsString(Field->AsString() + u" - copy");
        else
          Param->SetAsString(Field->AsString());
        break;
      case ftInteger:
        // A NULL source leaves the parameter NULL; reading it as an integer would store 0 instead.
        if (!Field->IsNull()) Param->SetAsInteger(Field->AsInteger());
        break;
      case ftLargeint:
        // A large integer keeps all its digits.
        if (!Field->IsNull()) Param->SetAsLargeInt(Field->AsLargeInt());
        break;
      case ftBoolean:
        if (!Field->IsNull()) Param->SetAsBoolean(Field->AsBoolean());
        break;
      case ftFloat:
      case ftCurrency:
      case ftBCD:
        Param->SetAsFloat(Field->AsFloat());
        break;
      case ftDate:
      case ftDateTime:
      case ftTimeStamp:
        if (!Field->IsNull()) Param->SetAsDateTime(Field->AsDateTime());
        break;
      case ftBlob:
        Param->AssignField(*Field);
        break;
      case ftMemo:
      case ftWideMemo:
        Param->SetAsString(Field->AsString());
        break;
      default:
        break;
    }
  }
}

int32_t TfwDBObject::UID() {
  TKVRStoredProc* Proc = StoredProc();
  Proc->Close();
  Proc->UnPrepare();
  Proc->SetStoredProcName(u"UID");
  Proc->ExecProc();
  // The first parameter carries the function's return value. Each call uses up a number, whether
  // or not the caller stores it.
  const int32_t Result = Proc->Params().Items(0)->AsInteger();
  Proc->UnPrepare();
  return Result;
}

int32_t TfwDBObject::CurrentUID() {
  if (FLocalQ == nullptr) throw Exception(u"Cannot access \"Execution Query\" Object as the database is not connected");
  // The generator holds the next number, so one less is the last one given. On a fresh
  // installation this is 99999999; after the first UID() it is 100000000. Reading it uses up no
  // number.
  const int32_t Result = ReadInteger(*FLocalQ, u" SELECT MIN(UID) FROM SystemDB.UIDGenerator ") - 1;
  FLocalQ->CloseUnprepare();
  return Result;
}

// The highest ID up to the generator's current value, which leaves out larger ones. With IDs 5, 12
// and 150000000 and the generator at 100000000 the answer is 12; an empty table gives 0.
int32_t TfwDBObject::MaxID(std::u16string_view aTableName) {
  if (FLocalQ == nullptr) throw Exception(u"Cannot access \"Execution Query\" Object as the database is not connected");
  // The generator's bound is a sub-query: it stands in parentheses.
  const int32_t Result = ReadInteger(*FLocalQ, u" SELECT MAX(ID) FROM " + QuoteString(aTableName, u'"') +
                                                   u"  WHERE ID <= (SELECT MIN(UID) FROM SystemDB.UIDGenerator) ");
  FLocalQ->CloseUnprepare();
  return Result;
}

void InstallStatementServices() {
  TfwDBHooks& Hooks = DBHooks();
  // The lambdas capture nothing and ask for DBObject() when called, so the services can be
  // installed before the object exists, but not used before then.
  Hooks.ExecData = [](const std::u16string& aSQL) { return DBObject()->ExecData(aSQL); };
  Hooks.ExecScript = [](const std::u16string& aSQL) { return DBObject()->ExecScript(aSQL); };
}

}  // namespace kvr
