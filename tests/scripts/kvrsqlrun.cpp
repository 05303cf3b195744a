#include "tests/scripts/kvrsqlrun.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqlscan.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/local/session/kvrsession.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrprocmgr.h"
#include "engine/values/kvrscriptmgr.h"
#include "engine/values/kvrstmtmgr.h"
#include "platform/rtl/rtlutf.h"

namespace kvr::test {
namespace {

bool IsBlank(char16_t C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }

std::u16string TrimRight(std::u16string_view Text) {
  size_t End = Text.size();
  while (End > 0 && IsBlank(Text[End - 1])) --End;
  return std::u16string(Text.substr(0, End));
}

// Folds ASCII letters only and keeps the length, which is enough for keywords and directive names.
// RunTransaction relies on it giving one folded word for each original token.
std::u16string Upper(std::u16string_view Text) {
  std::u16string Result(Text);
  for (char16_t& C : Result)
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - u'a' + u'A');
  return Result;
}

// Text with every line prefixed by Prefix, each line ended by '\n' (CR LF and CR count as breaks).
void WritePrefixed(std::string_view Prefix, std::u16string_view Text, std::string& Out) {
  size_t Start = 0;
  while (Start <= Text.size()) {
    // Text without a break still gives one prefixed line, and an empty line in the middle keeps
    // its prefix, so the echo has as many lines as the statement.
    size_t End = Text.find_first_of(u"\r\n", Start);
    if (End == std::u16string_view::npos) End = Text.size();
    Out += Prefix;
    Out += Utf16ToUtf8(Text.substr(Start, End - Start));
    Out += '\n';
    if (End == Text.size()) break;
    Start = End + ((Text[End] == u'\r' && End + 1 < Text.size() && Text[End + 1] == u'\n') ? 2 : 1);
  }
}

// A null prints as the word NULL, so it can be told from an empty string, which prints as nothing.
std::string ValueText(TKVRValue& Value) { return Value.IsNull() ? "NULL" : Utf16ToUtf8(Value.AsString()); }

void WriteError(const std::exception& E, std::string& Out) {
  if (const auto* Engine = dynamic_cast<const EKVRException*>(&E)) {
    Out += "Error " + std::to_string(Engine->ErrorCode());
    if (Engine->ErrorLine() != 0)
      Out += " at line " + std::to_string(Engine->ErrorLine()) + ", column " + std::to_string(Engine->ErrorColumn());
    Out += ": " + Utf16ToUtf8(Engine->ErrorMsg()) + "\n";
  } else {
    Out += "Error: " + std::string(E.what()) + "\n";
  }
}

// The tokens of Text, read by the engine's own scanner.
std::vector<std::u16string> Tokens(std::u16string_view Text) {
  std::vector<std::u16string> Result;
  // The scanner counts positions from 1 and moves Position past each token; an empty token marks
  // the end of the text.
  int32_t Position = 1;
  for (std::u16string Token = NextSQLToken(Text, Position); !Token.empty(); Token = NextSQLToken(Text, Position))
    Result.push_back(std::move(Token));
  return Result;
}

// The statement methods call this inside the try block of RunStep, so the message lands in the
// script's output and the run goes on with the next step.
[[noreturn]] void Unsupported(std::u16string_view Text) {
  throw std::runtime_error("the driver cannot run this form: " + Utf16ToUtf8(Text));
}

// A quoted string literal's text ('it''s' -> it's); the token itself when it is not one.
std::u16string Unquote(std::u16string_view Token) {
  if (Token.size() < 2 || Token.front() != u'\'' || Token.back() != u'\'') return std::u16string(Token);
  std::u16string Result;
  for (size_t I = 1; I + 1 < Token.size(); ++I) {
    Result += Token[I];
    // A doubled quote gives one: in 'it''s' the quote at index 3 is kept and the one at index 4
    // skipped. The bound on I + 2 keeps the closing quote from being taken as the second of a
    // pair.
    if (Token[I] == u'\'' && I + 2 < Token.size() && Token[I + 1] == u'\'') ++I;
  }
  return Result;
}

}  // namespace

// ---- Splitting ----

std::vector<TScriptStep> SplitScript(std::u16string_view Script) {
  // Step is the step being built. Comments and a plan request gather in it until a statement, a
  // use or a session directive completes it; then it is moved into Steps and replaced by a fresh
  // one, so nothing leaks into the next step.
  std::vector<TScriptStep> Steps;
  char16_t Separator = u';';
  TScriptStep Step;
  size_t Pos = 0;
  while (true) {
    while (Pos < Script.size() && IsBlank(Script[Pos])) ++Pos;
    if (Pos >= Script.size()) break;
    // Comments are looked for only where a statement could begin. A "--" further inside a
    // statement stays in its text and is left to the scanner and the engine.
    if (Script.substr(Pos, 2) == u"--") {
      size_t End = Script.find_first_of(u"\r\n", Pos);
      if (End == std::u16string_view::npos) End = Script.size();
      std::u16string Line = TrimRight(Script.substr(Pos, End - Pos));
      Pos = End;
      // An ordinary comment is kept with its dashes, because RunStep writes it back as it stands.
      if (Line.rfind(u"--#", 0) != 0) {
        Step.Comments.push_back(std::move(Line));
        continue;
      }
      std::u16string_view Directive = std::u16string_view(Line).substr(3);
      size_t NameEnd = Directive.find(u' ');
      std::u16string Name = Upper(Directive.substr(0, NameEnd));
      std::u16string Argument;
      // Line has no blanks at its end, so a space after the name means an argument follows.
      // "--#use" alone therefore has an empty argument, which Use takes as a request to open no
      // database.
      if (NameEnd != std::u16string_view::npos) {
        Argument = std::u16string(Directive.substr(NameEnd + 1));
        Argument.erase(0, Argument.find_first_not_of(u' '));
      }
      if (Name == u"USE") {
        Step.Use = true;
        Step.UseDatabase = Argument;
        Steps.push_back(std::move(Step));
        Step = TScriptStep();
      } else if (Name == u"SESSION" && !Argument.empty()) {
        // Words are cut at spaces, and a run of spaces gives no empty words: "bob  bob pw" becomes
        // bob, bob and pw.
        for (size_t Start = 0; Start < Argument.size();) {
          size_t End = Argument.find(u' ', Start);
          if (End == std::u16string::npos) End = Argument.size();
          if (End > Start) Step.Session.push_back(Argument.substr(Start, End - Start));
          Start = End + 1;
        }
        // One word returns to a session opened earlier; three words can open a new one. Two would
        // leave the password out, so they are refused here, before any step runs.
        if (Step.Session.size() != 1 && Step.Session.size() != 3)
          throw std::runtime_error("--#session takes a name, or a name, a user and a password: " + Utf16ToUtf8(Line));
        Steps.push_back(std::move(Step));
        Step = TScriptStep();
      } else if (Name == u"PLAN" && Argument.empty()) {
        // The request does not end the step: it waits in Step for the statement that follows.
        Step.WantPlan = true;
      } else if (Name == u"SEPARATOR" && Argument.size() == 1) {
        // The new separator holds for all later statements until another directive changes it, so
        // a script can contain statements that have semicolons inside them.
        Separator = Argument[0];
      } else {
        throw std::runtime_error("unknown driver directive: " + Utf16ToUtf8(Line));
      }
      continue;
    }
    // NextSQLStatement counts positions from 1 and leaves Position past the separator.
    int32_t Position = static_cast<int32_t>(Pos) + 1;
    Step.Text = TrimRight(NextSQLStatement(Script, Position, Separator));
    Pos = static_cast<size_t>(Position - 1);
    // An empty statement, such as a lone separator, makes no step; the comments and plan request
    // gathered so far stay with the next one.
    if (!Step.Text.empty()) {
      Steps.push_back(std::move(Step));
      Step = TScriptStep();
    }
  }
  return Steps;
}

// ---- Output ----

std::string MaskPlan(std::string_view Plan) {
  // Line breaks come first: CR LF and a lone CR both become '\n', so a plan reads the same
  // whichever break the engine used.
  std::string Text;
  for (size_t I = 0; I < Plan.size(); ++I) {
    if (Plan[I] == '\r') {
      Text += '\n';
      if (I + 1 < Plan.size() && Plan[I + 1] == '\n') ++I;
    } else {
      Text += Plan[I];
    }
  }
  std::string Result;
  size_t Pos = 0;
  while (true) {
    size_t Found = Text.find(" secs", Pos);
    if (Found == std::string::npos) break;
    size_t Start = Found;
    // Walks back over the characters of a number, including the exponent form 1.5E-5. Stopping at
    // Pos keeps it out of text that has already been copied.
    while (Start > Pos && (std::isdigit(static_cast<unsigned char>(Text[Start - 1])) || Text[Start - 1] == '.' ||
                           Text[Start - 1] == 'E' || Text[Start - 1] == '-'))
      --Start;
    // Only a number straight after " in " is an elapsed time here: "done in 0.015 secs" becomes
    // "done in <n> secs", while "waits 5 secs" is copied unchanged.
    if (Start >= 4 && Start < Found && Text.compare(Start - 4, 4, " in ") == 0) {
      Result.append(Text, Pos, Start - Pos);
      Result += "<n>";
    } else {
      Result.append(Text, Pos, Found - Pos);
    }
    Result += " secs";
    Pos = Found + 5;
  }
  Result.append(Text, Pos);
  return Result;
}

namespace {

// The result holds views into Text, which must outlive it. A newline at the very end does not add
// an empty last line.
std::vector<std::string_view> Lines(std::string_view Text) {
  std::vector<std::string_view> Result;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string_view::npos) End = Text.size();
    Result.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return Result;
}

}  // namespace

std::string DiffLines(std::string_view Expected, std::string_view Actual, std::string_view ExpectedName,
                      std::string_view ActualName) {
  const std::vector<std::string_view> A = Lines(Expected);
  const std::vector<std::string_view> B = Lines(Actual);
  // Longest common subsequence over the lines; scripts are small, so the full table is fine.
  const size_t N = A.size();
  const size_t M = B.size();
  std::vector<std::vector<uint32_t>> Common(N + 1, std::vector<uint32_t>(M + 1, 0));
  for (size_t I = N; I-- > 0;)
    for (size_t J = M; J-- > 0;)
      Common[I][J] = A[I] == B[J] ? Common[I + 1][J + 1] + 1 : std::max(Common[I + 1][J], Common[I][J + 1]);
  // The edit script: ' ' kept, '-' only in Expected, '+' only in Actual, with line numbers.
  struct TEdit {
    char Kind;
    size_t I;
    size_t J;
  };
  std::vector<TEdit> Edits;
  size_t I = 0;
  size_t J = 0;
  while (I < N || J < M) {
    // Equal lines are kept. Otherwise the walk drops the line whose loss leaves the longer common
    // rest, and on a tie takes the expected line first, so a changed line shows as '-' and then
    // '+'. Testing J == M first keeps the lookup at J + 1 inside the table.
    if (I < N && J < M && A[I] == B[J]) {
      Edits.push_back({' ', I++, J++});
    } else if (I < N && (J == M || Common[I + 1][J] >= Common[I][J + 1])) {
      Edits.push_back({'-', I++, J});
    } else {
      Edits.push_back({'+', I, J++});
    }
  }
  constexpr size_t Context = 3;
  std::string Out;
  size_t K = 0;
  while (K < Edits.size()) {
    if (Edits[K].Kind == ' ') {
      ++K;
      continue;
    }
    // A hunk: from Context lines before this change to Context lines after the last change that lies
    // within 2 * Context kept lines of the one before it.
    size_t First = K >= Context ? K - Context : 0;
    size_t Last = K;
    for (size_t L = K; L < Edits.size(); ++L) {
      if (Edits[L].Kind != ' ') {
        // Two changes with six kept lines between them share a hunk, since their contexts of three
        // would touch; with seven, the seventh ends the search and the next change starts a hunk
        // of its own.
        Last = L;
      } else if (L - Last > 2 * Context) {
        break;
      }
    }
    size_t End = std::min(Edits.size(), Last + Context + 1);
    size_t CountA = 0;
    size_t CountB = 0;
    for (size_t L = First; L < End; ++L) {
      if (Edits[L].Kind != '+') ++CountA;
      if (Edits[L].Kind != '-') ++CountB;
    }
    // The file names are written with the first hunk, so equal texts give an empty string, and
    // callers can test for that.
    if (Out.empty()) Out = "--- " + std::string(ExpectedName) + "\n+++ " + std::string(ActualName) + "\n";
    // Line numbers count from 1, but a side with no lines in the hunk names the line before it:
    // one line added to an empty text gives "@@ -0,0 +1,1 @@".
    Out += "@@ -" + std::to_string(Edits[First].I + (CountA ? 1 : 0)) + "," + std::to_string(CountA) + " +" +
           std::to_string(Edits[First].J + (CountB ? 1 : 0)) + "," + std::to_string(CountB) + " @@\n";
    for (size_t L = First; L < End; ++L) {
      Out += Edits[L].Kind;
      Out += Edits[L].Kind == '+' ? B[Edits[L].J] : A[Edits[L].I];
      Out += '\n';
    }
    K = End;
  }
  return Out;
}

void WriteCursor(TKVRCursor& Cursor, std::string& Out) {
  TKVRCursorColumns& Columns = Cursor.CursorColumns();
  // The place of each visible column's value in the row. Hidden columns are skipped, so the index
  // of a printed column need not be its index among the row's values.
  std::vector<int32_t> Positions;
  std::string Header;
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TKVRCursorColumn& Column = *Columns.Items(I);
    if (Column.Hidden()) continue;
    if (!Positions.empty()) Header += " | ";
    Header += Utf16ToUtf8(Column.Name());
    Positions.push_back(Column.SourceColumn()->Position());
  }
  Out += Header + "\n";
  // One row object is created from the cursor and filled again for each record. A cursor without
  // records still writes its header and "(0 rows)".
  std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
  int64_t Count = 0;
  for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
    Cursor.GetCurrentRow(*Row, false);
    for (size_t I = 0; I < Positions.size(); ++I) {
      if (I != 0) Out += " | ";
      Out += ValueText(*Row->Values().Items(Positions[I]));
    }
    Out += '\n';
    ++Count;
  }
  Out += '(';
  Out += std::to_string(Count);
  Out += Count == 1 ? " row)\n" : " rows)\n";
}

void WriteOutputParams(TKVRParamValues& Params, std::string& Out) {
  for (int32_t I = 0; I < Params.Count(); ++I) {
    TKVRParamValue& Param = *Params.Items(I);
    if (IsOutputParamType(Param.ParamType())) Out += Utf16ToUtf8(Param.Name()) + " = " + ValueText(Param) + "\n";
  }
}

// ---- Running ----

namespace {

// What a call or a script gave: its result set, then its output parameters; "OK" when neither.
void WriteResults(TKVRCursor* Cursor, TKVRParamValues& Params, std::string& Out) {
  // The length tells whether anything was written. A cursor gives at least a header and a row
  // count, so "OK" means that there was neither a cursor nor an output parameter.
  const size_t Before = Out.size();
  if (Cursor != nullptr) WriteCursor(*Cursor, Out);
  WriteOutputParams(Params, Out);
  if (Out.size() == Before) Out += "OK\n";
}

}  // namespace

// Fresh empties Folder first; pass false when a running server already keeps its files there.
// ServerPort chooses the mode for all sessions: 0 opens local ones, another value connects to that
// port.
TScriptRunner::TScriptRunner(const std::string& Folder, bool Fresh, int32_t ServerPort) : FServerPort(ServerPort) {
  namespace fs = std::filesystem;
  if (Fresh) fs::remove_all(Folder);
  fs::create_directories(Folder + "/config");
  fs::create_directories(Folder + "/tmp");
  // The absolute path keeps the local sessions on the same folders even if the working directory
  // changes later.
  FRoot = fs::absolute(Folder).lexically_normal().string();
  FEngine = std::make_unique<TKVREngineManager>();
  FEngine->Open();
  // The first session is the administrator's and is named main, so a script can come back to it
  // with "--#session main".
  FSessions.push_back(OpenSession(u"main", u"Administrator", KVRDefaultAdminPassword));
}

// Connects and logs in before anything reaches FSessions, so a failure throws and leaves the list
// of sessions as it was.
TScriptRunner::TSession TScriptRunner::OpenSession(std::u16string_view Name, std::u16string_view User,
                                                   std::u16string_view Password) {
  TSession Item;
  Item.Name = Name;
  if (FServerPort != 0) {
    auto Remote = std::make_unique<TKVRRemoteSessionManager>(*FEngine, false);
    Remote->SetAddress(u"127.0.0.1");
    Remote->SetPort(FServerPort);
    Remote->SetPing(false);
    Remote->Open(u"localhost", u"SQLScript", u"");
    Item.Manager = std::move(Remote);
  } else {
    auto Local = std::make_unique<TKVRLocalSessionManager>(*FEngine, false, false);
    Local->Settings().SetConfigPath(Utf8ToUtf16(FRoot + "/config/"));
    Local->Settings().SetTempTablesPath(Utf8ToUtf16(FRoot + "/tmp/"));
    Local->Open(u"localhost", u"SQLScript", u"");
    Item.Manager = std::move(Local);
  }
  Item.Manager->Login(User, Password);
  // Only a local session is given an executor maker, as a remote one has its statements run by the
  // server. The cast tells the two apart after the common login.
  if (auto* Local = dynamic_cast<TKVRLocalSessionManager*>(Item.Manager.get()))
    Local->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  // The Configuration database stays open for the whole session, and Current falls back to it when
  // no other database is in use.
  Item.Config = Item.Manager->OpenDatabase(u"Configuration", ltShared);
  return Item;
}

TScriptRunner::~TScriptRunner() {
  // The later sessions first, the administrator's last.
  for (size_t I = FSessions.size(); I-- > 0;) {
    TSession& Item = FSessions[I];
    // Databases are closed through the manager that opened them, so both must be closed before it
    // is reset.
    if (Item.Database != nullptr) Item.Manager->CloseDatabase(Item.Database);
    if (Item.Config != nullptr) Item.Manager->CloseDatabase(Item.Config);
    Item.Manager.reset();
  }
}

TKVRDatabaseManager& TScriptRunner::Current() const {
  return Session().Database != nullptr ? *Session().Database : *Session().Config;
}

std::string TScriptRunner::Run(const std::vector<TScriptStep>& Steps) {
  std::string Out;
  for (const TScriptStep& Step : Steps) RunStep(Step, Out);
  return Out;
}

void TScriptRunner::RunStep(const TScriptStep& Step, std::string& Out) {
  for (const std::u16string& Comment : Step.Comments) Out += Utf16ToUtf8(Comment) + "\n";
  // Use and SwitchSession run outside the try block below: a database that cannot be opened, or an
  // unknown session named without a user, ends the whole run instead of becoming output.
  if (Step.Use) {
    Out += "--#use " + Utf16ToUtf8(Step.UseDatabase) + "\n\n";
    Use(Step.UseDatabase);
    return;
  }
  if (!Step.Session.empty()) {
    // The password stays out of the output.
    Out += "--#session " + Utf16ToUtf8(Step.Session[0]);
    if (Step.Session.size() > 1) Out += " " + Utf16ToUtf8(Step.Session[1]);
    Out += "\n";
    SwitchSession(Step.Session, Out);
    Out += "\n";
    return;
  }
  WritePrefixed("> ", Step.Text, Out);
  // An error from a statement is part of the expected output, so it is written under the echoed
  // text and the script continues.
  try {
    RunStatement(Step, Out);
  } catch (const std::exception& E) {
    WriteError(E, Out);
  }
  Out += "\n";
}

void TScriptRunner::Use(std::u16string_view DatabaseName) {
  TSession& Item = Session();
  if (Item.Database != nullptr) Item.Manager->CloseDatabase(Item.Database);
  if (!DatabaseName.empty()) Item.Database = Item.Manager->OpenDatabase(DatabaseName, ltShared);
}

void TScriptRunner::SwitchSession(const std::vector<std::u16string>& Words, std::string& Out) {
  // A known name just makes that session current again; a user and password given with it are
  // ignored.
  for (size_t I = 0; I < FSessions.size(); ++I)
    if (FSessions[I].Name == Words[0]) {
      FCurrent = I;
      return;
    }
  if (Words.size() < 3) throw std::runtime_error("--#session names an unknown session: " + Utf16ToUtf8(Words[0]));
  TSession Item;
  // A refused login is a result that a script can check: the error is written, and the session
  // that was current stays so.
  try {
    Item = OpenSession(Words[0], Words[1], Words[2]);
  } catch (const std::exception& E) {
    WriteError(E, Out);
    return;
  }
  FSessions.push_back(std::move(Item));
  FCurrent = FSessions.size() - 1;
}

void TScriptRunner::RunStatement(const TScriptStep& Step, std::string& Out) {
  int32_t Position = 1;
  const std::u16string Verb = Upper(NextSQLWord(Step.Text, Position));
  // Transaction statements are not prepared like others: RunTransaction reads them itself and
  // calls the database manager directly.
  if (Verb == u"START" || Verb == u"COMMIT" || Verb == u"ROLLBACK") return RunTransaction(Step.Text, Out);
  const int32_t Kind = ClassifySQLStatement(Step.Text);
  if (Kind == stProcedureCall) return RunCall(Step.Text, Out);
  if (Kind == stScript) return RunScript(Step.Text, Out);

  TKVRDatabaseManager& Database = Current();
  TKVRStatementManager* Manager = Database.PrepareStatement(Step.Text);
  // Frees the statement manager on every way out, also when Execute throws. It is declared before
  // the cursor, and locals are destroyed in reverse order, so the cursor goes first.
  struct TFree {
    TKVRDatabaseManager& Database;
    TKVRStatementManager*& Manager;
    ~TFree() { Database.FreeStatementManager(Manager); }
  } Free{Database, Manager};
  // The plan has to be asked for before Execute and is read from the same manager afterwards,
  // while it is still held.
  Manager->SetWantExecutionPlan(Step.WantPlan);
  std::unique_ptr<TKVRCursor> Cursor(Manager->Execute());
  // A cursor decides first; the statement's kind matters only when there is none, so any statement
  // that gives rows prints them.
  if (Cursor) {
    WriteCursor(*Cursor, Out);
  } else if (Kind == stInsert || Kind == stUpdate || Kind == stDelete) {
    Out += std::to_string(Manager->AffectedRowCount()) + " row(s) affected\n";
  } else if (Kind == stVerifyTable || Kind == stRepairTable) {
    // Their statement result tells whether the table had errors.
    Out += Manager->StmtResult() ? "Errors found\n" : "No errors found\n";
  } else {
    Out += "OK\n";
  }
  if (Step.WantPlan) {
    Out += "--- plan ---\n" + MaskPlan(Utf16ToUtf8(Manager->ExecutionPlan()));
    if (Out.back() != '\n') Out += '\n';
    Out += "--- end plan ---\n";
  }
}

void TScriptRunner::RunTransaction(std::u16string_view Text, std::string& Out) {
  std::vector<std::u16string> Words = Tokens(Text);
  for (std::u16string& Word : Words) Word = Upper(Word);
  TKVRDatabaseManager& Database = Current();
  size_t I = 1;
  // Moves past the next word only when it matches, so an optional word can be tried without losing
  // the place.
  auto Take = [&](std::u16string_view Word) {
    if (I < Words.size() && Words[I] == Word) {
      ++I;
      return true;
    }
    return false;
  };
  if (Words[0] == u"START") {
    if (!Take(u"TRANSACTION")) Unsupported(Text);
    std::vector<std::u16string> Tables;
    if (Take(u"ON")) {
      if (!Take(u"TABLES")) Unsupported(Text);
      const std::vector<std::u16string> Original = Tokens(Text);
      // Takes one name, then another after each comma. START TRANSACTION ON TABLES 'a', 'b'
      // TIMEOUT 50 gives the tables a and b and a timeout of 50; without TIMEOUT, -1 is passed.
      do {
        if (I >= Words.size()) Unsupported(Text);
        Tables.push_back(Unquote(Original[I++]));
      } while (Take(u","));
    }
    int32_t Timeout = -1;
    if (Take(u"TIMEOUT")) {
      if (I >= Words.size()) Unsupported(Text);
      Timeout = std::stoi(Utf16ToUtf8(Words[I++]));
    }
    // Words left over mean a form that this parser does not know, so it is refused before the
    // transaction starts rather than run in part.
    if (I != Words.size()) Unsupported(Text);
    Database.StartTransaction(Tables, Timeout);
    Out += "Transaction started\n";
  } else if (Words[0] == u"COMMIT") {
    // WORK is optional, so the result of Take is not needed.
    Take(u"WORK");
    bool Flush = true;
    if (Take(u"NO")) {
      if (!Take(u"FLUSH")) Unsupported(Text);
      Flush = false;
    }
    if (I != Words.size()) Unsupported(Text);
    Database.Commit(Flush, false);
    Out += "Committed\n";
  } else {
    Take(u"WORK");
    if (I != Words.size()) Unsupported(Text);
    Database.Rollback();
    Out += "Rolled back\n";
  }
}

void TScriptRunner::RunCall(std::u16string_view Text, std::string& Out) {
  const std::vector<std::u16string> Parts = Tokens(Text);
  if (Parts.size() < 2) Unsupported(Text);
  // The arguments: the tokens between the parentheses, cut at the commas outside nested ones.
  std::vector<std::u16string> Arguments;
  size_t I = 2;
  if (Parts.size() > 2) {
    // Parts[0] is the verb and Parts[1] the procedure's name; anything after them must be one list
    // in parentheses.
    if (Parts[2] != u"(" || Parts.back() != u")") Unsupported(Text);
    int32_t Depth = 0;
    std::u16string Argument;
    for (I = 3; I + 1 < Parts.size(); ++I) {
      if (Parts[I] == u"(") ++Depth;
      if (Parts[I] == u")") --Depth;
      // Only a comma at depth 0 ends an argument: (1, F(2, 3), 'x') gives 1, F(2,3) and 'x'.
      // Tokens of one argument are joined without spaces.
      if (Parts[I] == u"," && Depth == 0) {
        Arguments.push_back(std::move(Argument));
        Argument.clear();
      } else {
        Argument += Parts[I];
      }
    }
    // The last argument has no comma after it and is added here. Empty parentheses add nothing,
    // while (1,) gives a second, empty argument.
    if (!Argument.empty() || !Arguments.empty()) Arguments.push_back(std::move(Argument));
  }
  TKVRDatabaseManager& Database = Current();
  TKVRProcedureManager* Manager = Database.PrepareProcedure(Parts[1]);
  struct TFree {
    TKVRDatabaseManager& Database;
    TKVRProcedureManager*& Manager;
    ~TFree() { Database.FreeProcedureManager(Manager); }
  } Free{Database, Manager};
  TKVRParamValues& Params = Manager->ParamValues();
  // Fewer arguments than parameters are accepted, and the remaining parameters are left as
  // prepared.
  if (static_cast<int32_t>(Arguments.size()) > Params.Count()) Unsupported(Text);
  for (size_t A = 0; A < Arguments.size(); ++A) {
    TKVRParamValue& Param = *Params.Items(static_cast<int32_t>(A));
    // A question mark holds the place of a parameter that gets no value, such as an output one, so
    // later arguments still meet their own parameters.
    if (Arguments[A] == u"?") continue;
    // The test is made before the quotes are removed, so NULL sets a null while 'NULL' passes the
    // four letters as text.
    if (Upper(Arguments[A]) == u"NULL")
      Param.SetNull(true);
    else
      Param.SetAsString(Unquote(Arguments[A]));
  }
  std::unique_ptr<TKVRCursor> Cursor(Manager->Execute());
  // Written after Execute, so the output parameters show what the procedure left in them.
  WriteResults(Cursor.get(), Params, Out);
}

void TScriptRunner::RunScript(std::u16string_view Text, std::string& Out) {
  TKVRDatabaseManager& Database = Current();
  TKVRScriptManager* Manager = Database.PrepareScript(Text);
  // As in RunCall, the manager is freed after the cursor and also on an exception. Its parameter
  // values stay readable for WriteResults until then.
  struct TFree {
    TKVRDatabaseManager& Database;
    TKVRScriptManager*& Manager;
    ~TFree() { Database.FreeScriptManager(Manager); }
  } Free{Database, Manager};
  std::unique_ptr<TKVRCursor> Cursor(Manager->Execute());
  WriteResults(Cursor.get(), Manager->ParamValues(), Out);
}

}  // namespace kvr::test
