/*
 * Builds the SQL that creates, alters or drops a table, and tells which stored parts a changed
 * setting forces to be rebuilt. BuildAlterSQL passes the kind of difference to PrepareAlterSQL,
 * which leaves its text in FAlterSQL. For a changed table, the columns, constraints, indexes and
 * triggers of both definitions are gathered and compared, and the resulting entries supply their
 * own pieces of SQL. The direction differs between methods: the alteration texts lead from this
 * table to Other, while GetAlterState is called on the new definition and given the old one.
 */
#include "engine/catalog/kvrtablesql.h"

#include <typeinfo>

#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/sql/kvrsqlbuild.h"

namespace kvr {

namespace {

constexpr std::u16string_view CRLF = u"\r\n";

// Trims before quoting, in line with BuildAlterOptionsSQL, which compares trimmed texts and so
// writes no clause when only outer blanks differ.
std::u16string QuotedText(std::u16string_view Text) { return QuoteString(TrimText(Text), u'\''); }

std::u16string VersionText(Currency Version) { return CurrencyToSQLStr(Version, 2); }

// The kinds of table object an alteration statement groups: columns and constraints share one
// ALTER TABLE statement, indexes and triggers are statements of their own.
enum class TObjectKind { None, Column, Constraint, Index, Trigger };

// Decides by run-time type, so derived classes count as well; null or any other object gives None.
TObjectKind KindOf(const TKVRConfigObject* Object) {
  if (dynamic_cast<const TKVRCatalogColumn*>(Object)) return TObjectKind::Column;
  if (dynamic_cast<const TKVRConstraint*>(Object)) return TObjectKind::Constraint;
  if (dynamic_cast<const TKVRCatalogIndex*>(Object)) return TObjectKind::Index;
  if (dynamic_cast<const TKVRTrigger*>(Object)) return TObjectKind::Trigger;
  return TObjectKind::None;
}

bool InTableClause(TObjectKind Kind) { return Kind == TObjectKind::Column || Kind == TObjectKind::Constraint; }

}  // namespace

// ---- TKVRBaseTableObjects ----

TKVRBaseTableObjects::TKVRBaseTableObjects(TKVRConfig* OwnerConfig, TKVRBaseTable& Table)
    : TKVRSelectedConfigObjects(OwnerConfig), FTable(Table) {}

// Columns and constraints are gathered one after the other, the two kinds that PrepareAlterSQL can
// put into a single statement.
void TKVRBaseTableObjects::SelectObjects() {
  FTable.Columns().CollectObjects(*this);
  FTable.Constraints().CollectObjects(*this);
  FTable.Indexes().CollectObjects(*this);
  FTable.Triggers().CollectObjects(*this);
}

// Takes the new object from the collection that matches Object's kind, so a difference entry can
// be classified by KindOf like the object it stands for.
TKVRConfigObject* TKVRBaseTableObjects::GetNewDifferenceObject(TKVRConfigObject* Object) {
  switch (KindOf(Object)) {
    case TObjectKind::Column: return FTable.Columns().GetNewObject();
    case TObjectKind::Constraint: return FTable.Constraints().GetNewObject();
    case TObjectKind::Index: return FTable.Indexes().GetNewObject();
    case TObjectKind::Trigger: return FTable.Triggers().GetNewObject();
    default: return nullptr;
  }
}

// ---- TKVRBaseTable: SQL texts ----

TKVRBaseTableObjects& TKVRBaseTable::TableObjects() {
  // Made on first use and then kept, so a later call may return a selection gathered from an
  // earlier definition; PrepareAlterSQL clears it for that reason.
  if (!FTableObjects) {
    FTableObjects = std::make_unique<TKVRBaseTableObjects>(Config(), *this);
    FTableObjects->SetParent(this);
  }
  return *FTableObjects;
}

TKVRBaseTableDifference& TKVRBaseTable::TableDifference() {
  // Also kept between calls; each alteration fills it anew through Build.
  if (!FTableDifference) {
    FTableDifference = std::make_unique<TKVRBaseTableDifference>(Config());
    FTableDifference->SetParent(this);
  }
  return *FTableDifference;
}

// The three flags affect only the constraints; the columns are always written in full. Apart from
// description and attributes, which are left out when blank, each setting is written even if it
// has its default value.
std::u16string TKVRBaseTable::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  std::u16string SQL = u"CREATE TABLE " + QuoteIdentifier(Name());
  SQL += CRLF;
  SQL += u"(";
  SQL += CRLF;
  SQL += Columns().GetCreateSQL(true, false, false);
  // Fetched before the comma is written, because the text may be empty and a comma right before
  // the closing bracket would be invalid SQL.
  const std::u16string Keys = FConstraints->GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
  if (!Keys.empty()) {
    SQL += u",";
    SQL += CRLF;
    SQL += Keys;
  }
  SQL += CRLF;
  SQL += u")";
  const std::u16string Line(CRLF);
  if (!TrimText(Description()).empty()) SQL += Line + u"DESCRIPTION " + QuotedText(Description());
  SQL += Line + u"VERSION " + VersionText(UserVersion());
  SQL += Line + (ReadOnly() ? u"READONLY" : u"READWRITE");
  SQL += Line + (FEncrypted ? u"ENCRYPTED" : u"UNENCRYPTED");
  SQL += Line + u"INDEX PAGE SIZE " + IntegerToStr(FIndexPageSize);
  SQL += Line + u"BLOB BLOCK SIZE " + IntegerToStr(FBlobBlockSize);
  SQL += Line + u"PUBLISH BLOCK SIZE " + IntegerToStr(FPublishBlockSize);
  SQL += Line + u"PUBLISH COMPRESSION " + IntegerToStr(FPublishCompression);
  SQL += Line + u"MAX ROW BUFFER SIZE " + IntegerToStr(FMaxRowBufferSize);
  SQL += Line + u"MAX INDEX BUFFER SIZE " + IntegerToStr(FMaxIndexBufferSize);
  SQL += Line + u"MAX BLOB BUFFER SIZE " + IntegerToStr(FMaxBlobBufferSize);
  SQL += Line + u"MAX PUBLISH BUFFER SIZE " + IntegerToStr(FMaxPublishBufferSize);
  if (!TrimText(Attributes()).empty()) SQL += Line + u"ATTRIBUTES " + QuotedText(Attributes());
  return SQL;
}

// Tables that refer to each other cannot both be created with those constraints in place, as one
// of them has to come first. The second flag limits this statement to the dependent constraints,
// to be added later; without such a cycle the text is empty.
std::u16string TKVRBaseTable::GetPostCreateSQL() {
  if (!HasMutualDependencies()) return {};
  return u"ALTER TABLE " + QuoteIdentifier(Name()) + std::u16string(CRLF) + FConstraints->GetCreateSQL(true, true, false);
}

// The counterpart for dropping: removes the dependent constraints first, so that neither table of
// a cycle holds the other.
std::u16string TKVRBaseTable::GetPreDropSQL() {
  if (!HasMutualDependencies()) return {};
  return u"ALTER TABLE " + QuoteIdentifier(Name()) + std::u16string(CRLF) + FConstraints->GetDropSQL(true, true);
}

std::u16string TKVRBaseTable::GetDropSQL(bool, bool) { return u"DROP TABLE " + QuoteIdentifier(Name()); }

// Writes a clause for each setting that differs, with Other's value, and returns an empty text
// when none does. Each clause starts with its own line break, so the result can be appended
// directly to an open ALTER TABLE.
std::u16string TKVRBaseTable::BuildAlterOptionsSQL(const TKVRBaseTable& Other) const {
  std::u16string SQL;
  const std::u16string Line(CRLF);
  // Unlike in GetCreateSQL, a blank text is written here when the old one was not, since an
  // omitted clause would leave the old description in place.
  if (TrimText(Description()) != TrimText(Other.Description()))
    SQL += Line + u"DESCRIPTION " + QuotedText(Other.Description());
  if (UserVersion() != Other.UserVersion()) SQL += Line + u"VERSION " + VersionText(Other.UserVersion());
  if (ReadOnly() != Other.ReadOnly()) SQL += Line + (Other.ReadOnly() ? u"READONLY" : u"READWRITE");
  if (FEncrypted != Other.FEncrypted) SQL += Line + (Other.FEncrypted ? u"ENCRYPTED" : u"UNENCRYPTED");
  // Page sizes 4096 here and 8192 in Other give "INDEX PAGE SIZE 8192"; equal numbers give
  // nothing.
  const auto Number = [&](std::u16string_view Clause, int32_t Mine, int32_t Theirs) {
    if (Mine != Theirs) SQL += Line + std::u16string(Clause) + IntegerToStr(Theirs);
  };
  Number(u"INDEX PAGE SIZE ", FIndexPageSize, Other.FIndexPageSize);
  Number(u"BLOB BLOCK SIZE ", FBlobBlockSize, Other.FBlobBlockSize);
  Number(u"PUBLISH BLOCK SIZE ", FPublishBlockSize, Other.FPublishBlockSize);
  Number(u"PUBLISH COMPRESSION ", FPublishCompression, Other.FPublishCompression);
  Number(u"MAX ROW BUFFER SIZE ", FMaxRowBufferSize, Other.FMaxRowBufferSize);
  Number(u"MAX INDEX BUFFER SIZE ", FMaxIndexBufferSize, Other.FMaxIndexBufferSize);
  Number(u"MAX BLOB BUFFER SIZE ", FMaxBlobBufferSize, Other.FMaxBlobBufferSize);
  Number(u"MAX PUBLISH BUFFER SIZE ", FMaxPublishBufferSize, Other.FMaxPublishBufferSize);
  if (TrimText(Attributes()) != TrimText(Other.Attributes()))
    SQL += Line + u"ATTRIBUTES " + QuotedText(Other.Attributes());
  return SQL;
}

void TKVRBaseTable::PrepareAlterSQL(int32_t Mode, TKVRBaseTable& Other, char16_t StatementTerminator) {
  const std::u16string Separator = std::u16string(1, StatementTerminator) + std::u16string(CRLF) + std::u16string(CRLF);
  switch (Mode) {
    case dkNew: {
      FAlterSQL = GetCreateSQL(true, false, false);
      for (int32_t I = 0; I < Indexes().Count(); ++I) {
        const std::u16string Text = Indexes().GetIndex(I)->GetCreateSQL(true, false, false);
        // An index without text is skipped, otherwise two separators would follow each other.
        if (!Text.empty()) FAlterSQL += Separator + Text;
      }
      for (int32_t I = 0; I < Triggers().Count(); ++I)
        FAlterSQL += Separator + Triggers().GetTrigger(I)->GetCreateSQL(true, false, false);
      return;
    }
    case dkChanged: {
      FAlterSQL.clear();
      // Either definition may have changed since its objects were last gathered.
      TableObjects().Clear();
      Other.TableObjects().Clear();
      TKVRBaseTableDifference& Difference = TableDifference();
      Difference.Build(TableObjects(), Other.TableObjects(), StatementTerminator);
      const std::u16string TableClause = u"ALTER TABLE " + QuoteIdentifier(Name());
      // None makes the first column or constraint open a statement instead of continuing one with
      // a comma.
      TObjectKind Previous = TObjectKind::None;
      const auto StartTableClause = [&] {
        if (!FAlterSQL.empty()) FAlterSQL += Separator;
        FAlterSQL += TableClause;
      };
      for (int32_t I = 0; I < Difference.Count(); ++I) {
        TKVRConfigObject* Entry = Difference.Objects(I);
        const TObjectKind Kind = KindOf(Entry);
        if (InTableClause(Kind)) {
          // Neighbouring columns and constraints share a statement, and an index or trigger ends
          // it. Column, constraint, index, column thus give one ALTER TABLE with two parts, the
          // index statement, and a second ALTER TABLE.
          if (InTableClause(Previous))
            FAlterSQL += u",";
          else
            StartTableClause();
          FAlterSQL += CRLF;
          FAlterSQL += Entry->GetAlterSQL();
        } else {
          if (!FAlterSQL.empty()) FAlterSQL += Separator;
          FAlterSQL += Entry->GetAlterSQL();
        }
        Previous = Kind;
      }
      const std::u16string Options = BuildAlterOptionsSQL(Other);
      if (!Options.empty()) {
        // Options continue the last ALTER TABLE without a comma if it is still open. After an
        // index or trigger, or when nothing but options changed, they need a statement of their
        // own.
        if (!InTableClause(Previous)) StartTableClause();
        FAlterSQL += Options;
      }
      // Without any difference the text stays empty rather than becoming a lone terminator.
      if (!FAlterSQL.empty()) FAlterSQL += StatementTerminator;
      return;
    }
    case dkDropped:
      FAlterSQL = GetDropSQL(true, false);
      return;
    default:
      // Clears the text so that none from an earlier call remains.
      FAlterSQL.clear();
  }
}

void TKVRBaseTable::BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t StatementTerminator) {
  auto* Other = dynamic_cast<TKVRBaseTable*>(OtherObject);
  // A change needs a second table to compare with; without one FAlterSQL keeps its former text.
  if (DifferenceKind == dkChanged && !Other) return;
  // The new and dropped kinds don't read Other, so this table merely fills the reference.
  PrepareAlterSQL(DifferenceKind, Other ? *Other : *this, StatementTerminator);
}

TKVRAlterStates TKVRBaseTable::GetAlterState(TKVRBaseTable& OldTable) {
  // Returns at once, as rebuilding everything covers the narrower states below.
  if (FEncrypted != OldTable.FEncrypted) return TKVRAlterStates{asRebuild, asRebuildAll};
  TKVRAlterStates State;
  // Looks only at this table's indexes, not at OldTable; one result set index is enough, hence the
  // break.
  for (int32_t I = 0; I < Indexes().Count(); ++I)
    if (Indexes().GetIndex(I)->ResultSetIndex()) {
      State += TKVRAlterStates{asRebuild, asRebuildIndexes, asIndexesDropped};
      break;
    }
  // States add up from here: a new index page size together with a new blob block size asks for
  // both the indexes and the rows to be rebuilt.
  if (FIndexPageSize != OldTable.FIndexPageSize) State += TKVRAlterStates{asRebuild, asRebuildIndexes, asRebuildAllIndexes};
  if (FBlobBlockSize != OldTable.FBlobBlockSize) State += TKVRAlterStates{asRebuild, asRebuildRows};
  if (FPublishBlockSize != OldTable.FPublishBlockSize || FPublishCompression != OldTable.FPublishCompression)
    State += TKVRAlterStates{asRebuild, asRebuildUpdates};
  // Still empty if none of the above applied, for instance when only the description or a buffer
  // size changed.
  return State;
}

}  // namespace kvr
