/*
 * Cuts SQL text into words, tokens or statements, rewrites parameter markers and escapes, and
 * tells the kind of a statement from its leading words. The work is done in one loop,
 * ProcessSQLText, whose options choose between copying text through and stopping at the first word
 * or token; the three Next functions are presets of it. TSQLScanner holds the loop's cursor and
 * output. ClassifySQLStatement reads word by word through TWordReader, so comments and punctuation
 * before a word do not disturb it. Positions passed between calls count from 1, while the
 * scanner's own indexes count from 0.
 */
#include "engine/base/kvrsqlscan.h"

#include <initializer_list>

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

bool IsLineBreak(char16_t C) { return C == u'\r' || C == u'\n'; }

// The ASCII letters of an escape keyword, compared ignoring case; the keyword must end there.
bool IsEscapeKeyword(std::u16string_view Text, size_t Pos, std::u16string_view Keyword) {
  // The subtraction is unsigned, so Pos must not lie beyond the end of Text; the scanner's cursor
  // meets this.
  if (Text.size() - Pos < Keyword.size()) return false;
  for (size_t I = 0; I < Keyword.size(); ++I) {
    char16_t C = Text[Pos + I];
    // Only the text is folded, so keywords must be given in lower case.
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
    if (C != Keyword[I]) return false;
  }
  size_t After = Pos + Keyword.size();
  // Keeps a keyword from matching the start of a longer word: in {data} the d is followed by
  // another identifier character and is refused.
  return After == Text.size() || !IsIdentChar(Text[After]);
}

// Keeps a cursor into the text and the output built so far. Put writes without moving the cursor
// and Advance moves without writing, so the caller decides separately what is consumed and what is
// kept. The text is held as a view and must outlive the scanner.
class TSQLScanner {
 public:
  TSQLScanner(std::u16string_view Text, size_t Pos, bool Normal) : FText(Text), FPos(Pos), FNormal(Normal) {}

  size_t Pos() const { return FPos; }
  std::u16string& Out() { return FOut; }

  // Blanks, line comments and block comments, repeatedly; written in normal mode only.
  void SkipBlanksAndComments() {
    const size_t Len = FText.size();
    for (;;) {
      // Each pass takes a run of blanks and at most one comment. A pass that moves nothing ends
      // the loop, so mixed blanks and comments are taken in a single call.
      size_t Start = FPos;
      while (FPos < Len && IsWhiteSpaceChar(FText[FPos])) ++FPos;
      if (FPos + 1 < Len && FText[FPos] == u'-' && FText[FPos + 1] == u'-') {
        FPos += 2;
        while (FPos < Len && !IsLineBreak(FText[FPos])) ++FPos;
      } else if (FPos + 1 < Len && FText[FPos] == u'/' && FText[FPos + 1] == u'*') {
        FPos += 2;
        while (FPos < Len && !(FText[FPos] == u'*' && FPos + 1 < Len && FText[FPos + 1] == u'/')) ++FPos;
        // An unclosed comment reaches to the end of the text; the closing pair is added only when
        // it was found, which keeps the cursor within the text.
        FPos = FPos < Len ? FPos + 2 : Len;
      }
      if (FPos == Start) return;
      Put(Start, FPos, FNormal);
    }
  }

  // Index just past the quoted text that starts at FPos; a doubled quote continues the text.
  size_t QuotedEnd() const {
    const size_t Len = FText.size();
    const char16_t Quote = FText[FPos];
    size_t P = FPos + 1;
    while (P < Len) {
      if (FText[P] == Quote) {
        // In 'it''s' the quote at index 3 is followed by another, so the scan goes on at 5 and
        // ends at the quote at 6, answering 7. Unclosed text ends at the end of the input.
        if (P + 1 < Len && FText[P + 1] == Quote) {
          P += 2;
          continue;
        }
        return P + 1;
      }
      ++P;
    }
    return Len;
  }

  // Answers P itself when no identifier starts there, which is how the caller notices a marker
  // without a name.
  size_t IdentEnd(size_t P) const {
    while (P < FText.size() && IsIdentChar(FText[P])) ++P;
    return P;
  }

  void Put(size_t From, size_t To, bool Write) {
    if (Write) FOut.append(FText.substr(From, To - From));
  }

  void Advance(size_t To) { FPos = To; }

 private:
  std::u16string_view FText;
  size_t FPos;
  bool FNormal;
  std::u16string FOut;
};

}  // namespace

// Position is both input and output: the scan starts there and leaves it just past the last
// character consumed, so repeated calls walk through the text.
std::u16string ProcessSQLText(std::u16string_view Text, int32_t& Position, const TKVRSQLTextOptions& Options) {
  const TKVRParamCallback& ParamCallback = Options.ParamCallback;
  void* const Params = Options.Params;
  const bool KeepParams = Options.KeepParams;
  const char16_t Separator = Options.Separator;
  const bool TranslateEscapes = Options.TranslateEscapes;
  const bool WordMode = Options.WordMode;
  const bool TokenMode = Options.TokenMode;
  const size_t Len = Text.size();
  const bool Normal = !WordMode && !TokenMode;
  // Word mode passes over these silently until it meets an identifier, while token mode answers
  // the first one it meets. Braces and separators are written in neither mode.
  const bool TokenOut = Normal || TokenMode;  // strings, markers and punctuation
  // Positions below 1 start at the beginning. One beyond the end is cut back to the end, which
  // gives an empty result.
  size_t Start = Position < 1 ? 0 : static_cast<size_t>(Position) - 1;
  if (Start > Len) Start = Len;
  TSQLScanner S(Text, Start, Normal);
  if (Normal) S.Out().reserve(Len - Start);

  // Each branch below either moves the cursor forward or leaves the loop; a new branch must do the
  // same or the loop will not end.
  while (S.Pos() < Len) {
    S.SkipBlanksAndComments();
    const size_t P = S.Pos();
    if (P >= Len) break;
    const char16_t C = Text[P];

    if (C == u'\'' || C == u'"') {
      // Quoted text is consumed whole, so a colon, brace or separator inside it has no special
      // meaning. Word mode skips double-quoted names as well.
      const size_t End = S.QuotedEnd();
      S.Put(P, End, TokenOut);
      S.Advance(End);
      if (TokenMode) break;
      continue;
    }

    // Takes :Name or :"any text". The quoted form ends at the first closing quote, with no
    // doubling, and the quotes are not part of the name.
    if (C == u':') {
      size_t NameStart = P + 1;
      size_t NameEnd;
      size_t End;
      if (NameStart < Len && Text[NameStart] == u'"') {
        ++NameStart;
        NameEnd = NameStart;
        while (NameEnd < Len && Text[NameEnd] != u'"') ++NameEnd;
        End = NameEnd < Len ? NameEnd + 1 : Len;
      } else {
        NameEnd = S.IdentEnd(NameStart);
        End = NameEnd;
      }
      // A colon without a name, or with an empty quoted one, is not a parameter and is copied as
      // it stands.
      if (KeepParams || NameEnd == NameStart) {
        S.Put(P, End, TokenOut);
      } else {
        if (ParamCallback) {
          // Runs in text order, once per marker, so a name used twice is reported twice. In normal
          // mode the n-th call belongs to the n-th question mark written here: ID = :ID reports ID
          // and becomes ID = ?.
          ParamCallback(std::u16string(Text.substr(NameStart, NameEnd - NameStart)), KVR_SCAN_PARAM_INPUT, Params);
        }
        if (TokenOut) S.Out().push_back(u'?');
      }
      S.Advance(End);
      if (TokenMode) break;
      continue;
    }

    if (C == u'{') {
      S.Advance(P + 1);
      if (!TranslateEscapes) {
        S.Put(P, P + 1, Normal);
        continue;
      }
      // Allows blanks and comments between the brace and its keyword. With translation on, {d
      // '2020-01-31'} becomes DATE, two blanks and the quoted date: one blank comes from the
      // replacement, the other from the text. If no keyword matches, only the brace is dropped and
      // the word is scanned as usual.
      S.SkipBlanksAndComments();
      const size_t K = S.Pos();
      // ts is tested before t so that the longer keyword wins.
      static constexpr struct {
        std::u16string_view Keyword;
        std::u16string_view Replacement;
      } Escapes[] = {{u"ts", u"TIMESTAMP "}, {u"d", u"DATE "}, {u"t", u"TIME "}, {u"oj", u""}, {u"fn", u""}};
      for (const auto& E : Escapes) {
        if (IsEscapeKeyword(Text, K, E.Keyword)) {
          if (Normal) S.Out().append(E.Replacement);
          S.Advance(K + E.Keyword.size());
          break;
        }
      }
      continue;
    }

    if (C == u'}') {
      S.Put(P, P + 1, Normal && !TranslateEscapes);
      S.Advance(P + 1);
      continue;
    }

    if (C == Separator) {
      S.Advance(P + 1);
      // When markers are kept, the separator ends the scan and is consumed but not written. For
      // SELECT 1; SELECT 2 split at the semicolon, the first call answers SELECT 1 and sets
      // Position to 10, just past the semicolon. Otherwise separators are ordinary text.
      if (KeepParams) break;
      S.Put(P, P + 1, Normal);
      continue;
    }

    if (IsIdentChar(C)) {
      const size_t End = S.IdentEnd(P);
      S.Put(P, End, true);
      S.Advance(End);
      if (WordMode || TokenMode) break;
      continue;
    }

    // What is left goes one character at a time, so token mode answers <= as < and then =.
    S.Put(P, P + 1, TokenOut);
    S.Advance(P + 1);
    if (TokenMode) break;
  }

  Position = static_cast<int32_t>(S.Pos() + 1);
  return std::move(S.Out());
}

// An empty result means that no word was left.
std::u16string NextSQLWord(std::u16string_view Text, int32_t& Position) {
  TKVRSQLTextOptions Options;
  Options.WordMode = true;
  return ProcessSQLText(Text, Position, Options);
}

std::u16string NextSQLToken(std::u16string_view Text, int32_t& Position) {
  TKVRSQLTextOptions Options;
  Options.TokenMode = true;
  return ProcessSQLText(Text, Position, Options);
}

// An empty result can also be an empty statement, as between two adjacent separators, so a caller
// has to compare Position with the text length to find the end. Markers stay in the statement, and
// blanks after the previous separator are part of the result.
std::u16string NextSQLStatement(std::u16string_view Text, int32_t& Position, char16_t Separator) {
  TKVRSQLTextOptions Options;
  Options.KeepParams = true;
  Options.Separator = Separator;
  return ProcessSQLText(Text, Position, Options);
}

namespace {

// Kinds by object word after CREATE, DROP, ALTER and RENAME; stUnknown where the verb does not
// take the object.
struct TObjectKinds {
  std::u16string_view Object;
  TKVRSQLStatementType Create, Drop, Alter, Rename;
};

// Matched on one word after the verb, so CREATE TEMPORARY counts as creating a table without
// checking for TABLE. Under CREATE, the TEXT row only signals that one more word must be read.
constexpr TObjectKinds ObjectKinds[] = {
    {u"DATABASE", stCreateDatabase, stDropDatabase, stAlterDatabase, stRenameDatabase},
    {u"USER", stCreateUser, stDropUser, stAlterUser, stRenameUser},
    {u"ROLE", stCreateRole, stDropRole, stAlterRole, stRenameRole},
    {u"JOB", stCreateJob, stDropJob, stAlterJob, stRenameJob},
    {u"STORE", stCreateStore, stDropStore, stAlterStore, stRenameStore},
    {u"MODULE", stCreateModule, stDropModule, stAlterModule, stRenameModule},
    {u"TEXT", stCreateTextFilter, stDropTextFilter, stAlterTextFilter, stRenameTextFilter},
    {u"WORD", stCreateWordGenerator, stDropWordGenerator, stAlterWordGenerator, stRenameWordGenerator},
    {u"MIGRATOR", stCreateMigrator, stDropMigrator, stAlterMigrator, stRenameMigrator},
    {u"TABLE", stCreateTable, stDropTable, stAlterTable, stRenameTable},
    {u"TEMPORARY", stCreateTable, stUnknown, stUnknown, stUnknown},
    {u"VIEW", stCreateView, stDropView, stAlterView, stRenameView},
    {u"INDEX", stCreateIndex, stDropIndex, stAlterIndex, stRenameIndex},
    {u"TRIGGER", stCreateTrigger, stDropTrigger, stAlterTrigger, stRenameTrigger},
    {u"FUNCTION", stCreateFunction, stDropFunction, stAlterFunction, stRenameFunction},
    {u"PROCEDURE", stCreateProcedure, stDropProcedure, stAlterProcedure, stRenameProcedure},
};

struct TWordKind {
  std::u16string_view Word;
  TKVRSQLStatementType Kind;
};

// Compares whole words ignoring case, so JOB does not match JOBS.
TKVRSQLStatementType LookUp(const std::u16string& Word, std::initializer_list<TWordKind> Table) {
  for (const TWordKind& Entry : Table) {
    if (SameTextNoLocale(Word, Entry.Word)) return Entry.Kind;
  }
  return stUnknown;
}

// Remembers the position between reads. NextIs consumes the word even when it differs, so a word
// to be tested against several candidates must be fetched with Next.
class TWordReader {
 public:
  explicit TWordReader(std::u16string_view Text) : FText(Text) {}
  std::u16string Next() { return NextSQLWord(FText, FPosition); }
  // True when the next word is Word (ignoring case).
  bool NextIs(std::u16string_view Word) { return SameTextNoLocale(Next(), Word); }

 private:
  std::u16string_view FText;
  int32_t FPosition = 1;
};

}  // namespace

// Tests groups of verbs in turn, reading further words only when a verb needs them. Where a verb
// is recognised but its following word does not fit, the answer is stUnknown, except for DELETE.
int32_t ClassifySQLStatement(std::u16string_view Text) {
  TWordReader Words(Text);
  const std::u16string Verb = Words.Next();
  if (Verb.empty()) return stUnknown;

  const TKVRSQLStatementType Single = LookUp(
      Verb, {{u"SELECT", stSelect}, {u"INSERT", stInsert}, {u"UPDATE", stUpdate}, {u"GRANT", stGrant},
             {u"REVOKE", stRevoke}, {u"PUBLISH", stPublishDatabase}, {u"UNPUBLISH", stUnpublishDatabase},
             {u"SCRIPT", stScript}, {u"CALL", stProcedureCall}});
  // Here stUnknown only means that the verb is not in this list, so the search goes on below.
  if (Single != stUnknown) return Single;

  // FILE is the only word that matters here; DELETE FROM and a bare DELETE both give stDelete.
  if (SameTextNoLocale(Verb, u"DELETE")) return Words.NextIs(u"FILE") ? stDeleteFile : stDelete;

  enum { vCreate, vDrop, vAlter, vRename, vNone } ObjectVerb = vNone;
  if (SameTextNoLocale(Verb, u"CREATE")) ObjectVerb = vCreate;
  else if (SameTextNoLocale(Verb, u"DROP")) ObjectVerb = vDrop;
  else if (SameTextNoLocale(Verb, u"ALTER")) ObjectVerb = vAlter;
  else if (SameTextNoLocale(Verb, u"RENAME")) ObjectVerb = vRename;
  if (ObjectVerb != vNone) {
    const std::u16string Object = Words.Next();
    // Tested ahead of the table, which has no FILE row, because CREATE, DROP and ALTER do not take
    // that object.
    if (ObjectVerb == vRename && SameTextNoLocale(Object, u"FILE")) return stRenameFile;
    for (const TObjectKinds& Entry : ObjectKinds) {
      if (!SameTextNoLocale(Object, Entry.Object)) continue;
      switch (ObjectVerb) {
        case vCreate:
          // CREATE TEXT is the one pair that stays ambiguous: INDEX and FILTER lead to different
          // kinds. DROP, ALTER and RENAME answer the filter kind without reading on.
          if (Entry.Create == stCreateTextFilter) {
            return LookUp(Words.Next(), {{u"INDEX", stCreateTextIndex}, {u"FILTER", stCreateTextFilter}});
          }
          return Entry.Create;
        case vDrop:
          return Entry.Drop;
        case vAlter:
          return Entry.Alter;
        default:
          return Entry.Rename;
      }
    }
    return stUnknown;
  }

  const TKVRSQLStatementType TableKind =
      LookUp(Verb, {{u"REPAIR", stRepairTable}, {u"VERIFY", stVerifyTable}, {u"OPTIMIZE", stOptimizeTable},
                    {u"EMPTY", stEmptyTable}, {u"EXPORT", stExportTable}, {u"IMPORT", stImportTable}});
  if (TableKind != stUnknown) return Words.NextIs(u"TABLE") ? TableKind : stUnknown;

  if (SameTextNoLocale(Verb, u"SET")) {
    return LookUp(Words.Next(), {{u"MIGRATOR", stSetMigrator},
                                 {u"BACKUPS", stSetBackupsStore},
                                 {u"UPDATES", stSetUpdatesStore},
                                 {u"FILES", stSetFilesStore},
                                 {u"INFORMATION", stSetInformationCollate},
                                 {u"STATEMENT", stSetStatementCache},
                                 {u"PROCEDURE", stSetProcedureCache}});
  }

  // Verbs that need one fixed following word.
  static constexpr struct {
    std::u16string_view Verb, Object;
    TKVRSQLStatementType Kind;
  } Pairs[] = {
      {u"BACKUP", u"DATABASE", stBackupDatabase},   {u"RESTORE", u"DATABASE", stRestoreDatabase},
      {u"SAVE", u"UPDATES", stSaveDatabaseUpdates}, {u"LOAD", u"UPDATES", stLoadDatabaseUpdates},
      {u"MIGRATE", u"DATABASE", stMigrateDatabase}, {u"COMPARE", u"DATABASE", stCompareDatabase},
      {u"COPY", u"FILE", stCopyFile},
  };
  for (const auto& Pair : Pairs) {
    // The first matching verb decides, so COPY without FILE ends here.
    if (SameTextNoLocale(Verb, Pair.Verb)) return Words.NextIs(Pair.Object) ? Pair.Kind : stUnknown;
  }

  if (SameTextNoLocale(Verb, u"DISCONNECT") || SameTextNoLocale(Verb, u"REMOVE")) {
    // Reads in order and stops at the first mismatch: SESSION is looked at only once SERVER was
    // found.
    if (!Words.NextIs(u"SERVER") || !Words.NextIs(u"SESSION")) return stUnknown;
    return SameTextNoLocale(Verb, u"REMOVE") ? stRemoveServerSession : stDisconnectServerSession;
  }

  if (SameTextNoLocale(Verb, u"ENABLE")) {
    return LookUp(Words.Next(), {{u"JOB", stEnableJob},
                                 {u"JOBS", stEnableJobs},
                                 {u"TRIGGER", stEnableTrigger},
                                 {u"TRIGGERS", stEnableTiggers},
                                 {u"DEFAULTS", stEnableDefaults},
                                 {u"GENERATED", stEnableGenerated}});
  }
  if (SameTextNoLocale(Verb, u"DISABLE")) {
    return LookUp(Words.Next(), {{u"JOB", stDisableJob},
                                 {u"JOBS", stDisableJobs},
                                 {u"TRIGGER", stDisableTrigger},
                                 {u"TRIGGERS", stDisableTriggers},
                                 {u"DEFAULTS", stDisableDefaults},
                                 {u"GENERATED", stDisableGenerated}});
  }
  return stUnknown;
}

}  // namespace kvr
