// The database information tables: registration in the catalog's schema "Information" and the
// loaders that fill each table, when it is read, with the rows the reading user may see.
#include "engine/local/database/kvrinfotables.h"

#include <memory>

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrschema.h"
#include "engine/catalog/kvrselection.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtablelists.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrinforows.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// What every loader works with: the reader (the user the rows are built for), whether the reader
// is an administrator, the default schema and the rows.
struct TLoad {
  TKVRSessionServices& Session;
  TKVRSchema& Schema;
  // Null when the session has no calling user. Admin is then false as well, and Visible and
  // SeesTexts refuse.
  TKVRUser* Reader;
  bool Admin;
  TKVRInfoRowSink& Rows;
  // The table's columns the fill stores (InfoColumnBit of Definition's columns).
  const TKVRInfoTable& Definition;
  // Also given to the row sink by LoadInformationTable, which drops the other columns. The loaders
  // use it to avoid making values that would be dropped.
  uint64_t Columns;
  // Whether the fill stores the SQL texts and any of the type columns (Stores, asked once).
  bool CreateSQL = true;
  // The defaults hold only until LoadInformationRows asks Stores, which needs the finished struct.
  bool DropSQL = true;
  bool TypeColumns = true;

  // The one test of visibility for objects with privileges. An administrator passes without a look
  // at the object.
  bool Visible(TKVRPrivilegedConfigObject& Object) const {
    return Admin || (Reader != nullptr && Object.ObjectVisible(Reader));
  }
  // Definitions and SQL texts of views and routines.
  bool SeesTexts(TKVRPrivilegedConfigObject& Object) const {
    // Stricter than Visible: being allowed to see the object is not enough. The owner is compared
    // directly, so owning through a role does not count.
    return Admin || (Reader != nullptr && Object.Owner() == Reader);
  }
  std::u16string CollationName(int32_t Collation) const { return Session.GetCollationName(Collation); }
  // Skips the type columns as a group when the fill stores none of them, which also saves looking
  // up the collation's name. If it stores at least one, they are all set and the sink drops the
  // rest.
  void SetTypeColumns(TKVRInfoRow& Row, const TKVRInfoType& Type, bool IntegerScale) const {
    if (TypeColumns)
      SetInfoTypeColumns(Row, Type, IntegerScale, [this](int32_t ID) { return CollationName(ID); });
  }
  // Whether the fill stores Column: a text nobody reads is not made.
  bool Stores(std::u16string_view Column) const {
    // With all columns asked for, the search through the definition is saved.
    if (Columns == KVRInfoAllColumns) return true;
    size_t Index = 0;
    while (Index < Definition.Columns.size() && Definition.Columns[Index].Name != Column) ++Index;
    return (Columns & InfoColumnBit(Index)) != 0;
  }
};

// The first privileged object from Object up through its parents (Object itself when it is one):
// the table, view or routine a column, constraint, index, trigger or parameter belongs to.
TKVRPrivilegedConfigObject* PrivilegedHolder(TKVRConfigObject* Object) {
  // Starts with the object itself, so a table gives itself and a column of it gives the table as
  // well.
  for (TKVRConfigObject* At = Object; At != nullptr; At = At->Parent())
    if (auto* Privileged = dynamic_cast<TKVRPrivilegedConfigObject*>(At)) return Privileged;
  // Without such a holder nobody's privileges can decide, and ObjectShown hides the object from
  // readers who are not administrators.
  return nullptr;
}

// Tables are deliberately outside this test: their SQL texts go to any reader who sees them.
bool IsViewOrRoutine(const TKVRConfigObject* Object) {
  return dynamic_cast<const TKVRView*>(Object) != nullptr || dynamic_cast<const TKVRRoutine*>(Object) != nullptr;
}

// Whether the reader sees an object listed in SchemaObjects, SchemaDifference or Dependencies: an
// object with privileges of its own when visible, any other part when its holder is.
bool ObjectShown(TLoad& L, TKVRConfigObject* Object) {
  // Comes before the search for a holder, so an administrator also sees objects that have none.
  if (L.Admin) return true;
  TKVRPrivilegedConfigObject* Holder = PrivilegedHolder(Object);
  return Holder != nullptr && L.Visible(*Holder);
}

// Whether the reader sees the SQL texts of an object listed there: those of a view or routine only
// as an administrator or its owner.
bool TextsShown(TLoad& L, TKVRConfigObject* Object) {
  // Past this line the object is a view or routine, which makes the cast below valid.
  if (!IsViewOrRoutine(Object)) return true;
  return L.SeesTexts(*static_cast<TKVRPrivilegedConfigObject*>(Object));
}

std::u16string TypeWord(std::u16string_view TypeName) { return CapitalizeWords(TypeName); }

// Tests the flags before asking the object, since building a text is the work to be saved.
void SetCreateDrop(TLoad& L, TKVRInfoRow& Row, TKVRConfigObject& Object) {
  if (L.CreateSQL) Row.SetText(u"CreateSQL", Object.GetCreateSQL(true, false, false));
  if (L.DropSQL) Row.SetText(u"DropSQL", Object.GetDropSQL(true, false));
}

// The order must be that of TKVRInfoType's fields: data type, sub type, length, scale, collation.
// They are all int32_t, so the compiler would not notice two that are swapped.
TKVRInfoType TypeOf(const TKVRCatalogColumn& Column) {
  return {Column.DataType(), Column.SubType(), Column.Length(), Column.Scale(), Column.Collation()};
}

TKVRInfoType TypeOf(const TKVRRoutineParam& Param) {
  return {Param.DataType(), Param.SubType(), Param.Length(), Param.Scale(), Param.Collation()};
}

// The walk shared by most loaders. The list must hold only objects with privileges, because its
// entries are cast without a test. CheckDynamicCreation runs for the objects the reader may see,
// and before Each reads them.
template <class F>
void ForVisible(TLoad& L, TKVRConfigObjects& List, F Each) {
  for (int32_t I = 0; I < List.Count(); ++I) {
    auto* Object = static_cast<TKVRPrivilegedConfigObject*>(List.Objects(I));
    if (!L.Visible(*Object)) continue;
    Object->CheckDynamicCreation();
    Each(*Object);
  }
}

// Stored tables of the default schema the reader may see, in list order.
template <class F>
void ForVisibleTables(TLoad& L, F Each) {
  // The cast holds because Schema.Tables() lists base tables. Each gets the objects one by one,
  // and none that the reader may not see.
  ForVisible(L, L.Schema.Tables(), [&](TKVRPrivilegedConfigObject& Object) { Each(static_cast<TKVRBaseTable&>(Object)); });
}

template <class F>
void ForVisibleViews(TLoad& L, F Each) {
  ForVisible(L, L.Schema.Views(), [&](TKVRPrivilegedConfigObject& Object) { Each(static_cast<TKVRView&>(Object)); });
}

// ---- Tables ----

// The columns Tables and TemporaryTables share.
void SetTableHead(TKVRInfoRow& Row, TKVRBaseTable& Table) {
  // Sets the part of the row that both table loaders have in common. Empty descriptions and
  // attributes stay NULL, as SetText ignores empty texts.
  Row.SetText(u"Name", Table.Name());
  Row.SetText(u"Description", Table.Description());
  Row.SetText(u"Attributes", Table.Attributes());
  Row.Set(u"Version", Table.UserVersion());
  Row.Set(u"ReadOnly", Table.ReadOnly());
  Row.Set(u"Encrypted", Table.Encrypted());
  // The braces widen the value to int64_t, the alternative that the row's variant uses for whole
  // numbers.
  Row.Set(u"RowSize", int64_t{Table.RowsetRowSize()});
  Row.Set(u"IndexPageSize", int64_t{Table.IndexPageSize()});
  Row.Set(u"BlobBlockSize", int64_t{Table.BlobBlockSize()});
  Row.Set(u"MaxRowBufferSize", int64_t{Table.MaxRowBufferSize()});
  Row.Set(u"MaxIndexBufferSize", int64_t{Table.MaxIndexBufferSize()});
  Row.Set(u"MaxBlobBufferSize", int64_t{Table.MaxBlobBufferSize()});
}

void LoadTables(TLoad& L) {
  ForVisibleTables(L, [&](TKVRBaseTable& Table) {
    TKVRInfoRow Row;
    SetTableHead(Row, Table);
    Row.Set(u"PublishBlockSize", int64_t{Table.PublishBlockSize()});
    Row.Set(u"PublishCompression", int64_t{Table.PublishCompression()});
    Row.Set(u"MaxPublishBufferSize", int64_t{Table.MaxPublishBufferSize()});
    Row.Set(u"Published", Table.IsPublished());
    // Of an unpublished table these three columns stay NULL, while the sizes and the compression
    // above are shown in either case.
    if (Table.IsPublished()) {
      Row.Set(u"PublishedOn", TKVRInfoTimeStamp{Table.PublishedOn()});
      Row.SetText(u"PublishID", Table.PublishID());
      // Type 0 is shown as by column, and any other number as by row.
      Row.SetText(u"PublishType", Table.PublishType() == 0 ? u"By Column" : u"By Row");
    }
    Row.Set(u"DefaultsEnabled", Table.DefaultsEnabled());
    Row.Set(u"GeneratedEnabled", Table.GeneratedEnabled());
    SetCreateDrop(L, Row, Table);
    L.Rows.AddRow(Row);
  });
}

// Only the tables of CREATE TEMPORARY TABLE; the engine's own temporary tables (query results,
// working copies) are no business of the reader.
void LoadTemporaryTables(TLoad& L) {
  // Does not use ForVisible, since the session and maintenance tests have to be made as well. All
  // three must pass before a row is built.
  TKVRTemporaryTables& List = L.Schema.TemporaryTables();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TKVRBaseTable& Table = *List.GetTable(I);
    // Leaves out tables not made for the session and those under maintenance, and then those the
    // reader may not see.
    if (!Table.TemporaryForSession() || Table.Maintenance() || !L.Visible(Table)) continue;
    TKVRInfoRow Row;
    SetTableHead(Row, Table);
    L.Rows.AddRow(Row);
  }
}

// The privileges of the objects the reader may see; a reader who is not an administrator sees the
// privileges granted to him or to his roles.
void LoadPrivileges(TLoad& L, TKVRConfigObjects& List) {
  // Two filters work one after the other: ForVisible chooses the objects, then AddPrivilegeRows
  // chooses the privileges on each of them.
  ForVisible(L, List, [&](TKVRPrivilegedConfigObject& Object) { AddPrivilegeRows(L.Rows, Object, L.Reader, L.Admin); });
}

// ---- Columns ----

void LoadTableColumns(TLoad& L) {
  // One row for all: a sink copies what it keeps. The columns set on every row are asked once
  // whether the fill stores them.
  TKVRInfoRow Row;
  // Stores searches the definition by name, so it is asked here and not again for each column of
  // each table.
  const bool Nullable = L.Stores(u"Nullable");
  const bool OrdinalPos = L.Stores(u"OrdinalPos");
  ForVisibleTables(L, [&](TKVRBaseTable& Table) {
    TKVRCatalogColumns& Columns = Table.Columns();
    // One copy per table. The row holds only a view of it, so it must live until the table's last
    // row has been added.
    const std::u16string TableName = Table.Name();
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      TKVRCatalogColumn& Column = *Columns.GetColumn(I);
      // Hidden columns give no row. OrdinalPos below is the column's own position and not a count
      // of rows, so it may have gaps.
      if (Column.Hidden()) continue;
      // The row is reused: without this, a column without an error code would show that of the
      // column before it.
      Row.Clear();
      // Both texts stay as they are until the sink has the row: neither is copied into it.
      Row.SetTextView(u"TableName", TableName);
      // A column holds its name (none derives it): read without a copy.
      Row.SetTextView(u"Name", Column.StoredName());
      Row.SetText(u"Description", Column.Description());
      L.SetTypeColumns(Row, TypeOf(Column), true);
      // Set for large objects alone and NULL for the other types.
      if (Column.DataType() == dtLargeObject) Row.Set(u"BlobCompression", int64_t{Column.BlobCompression()});
      if (Nullable) Row.Set(u"Nullable", !Column.Required());
      // Code 0 means that the column has no error of its own, and both error columns then stay
      // NULL.
      if (Column.ErrorCode() != 0) {
        Row.Set(u"ErrorCode", int64_t{Column.ErrorCode()});
        Row.SetText(u"ErrorMessage", Column.ErrorMessage());
      }
      // The order of the tests decides, as one branch at most is taken. An identity column is
      // caught first and is shown as Generated together with its seed and increment.
      if (Column.Identity()) {
        Row.Set(u"Generated", true);
        // Tells an identity that is filled in only by default from one that is always generated.
        Row.SetText(u"GeneratedWhen", Column.DefaultIdentity() ? u"By Default" : u"Always");
        Row.Set(u"Identity", true);
        Row.Set(u"IdentitySeed", int64_t{Column.SeedValue()});
        Row.Set(u"IdentityIncrement", int64_t{Column.IncrementValue()});
      } else if (Column.Generated()) {
        Row.Set(u"Generated", true);
        Row.SetText(u"GeneratedWhen", u"Always");
        // The expression may be missing. The column is then still shown as generated, with
        // GenerateExpr NULL.
        if (Column.GenerateExpr()) Row.SetText(u"GenerateExpr", Column.GenerateExpr()->Expression());
      } else if (Column.Computed()) {
        Row.Set(u"Computed", true);
        if (Column.ComputeExpr()) Row.SetText(u"ComputeExpr", Column.ComputeExpr()->Expression());
      } else if (Column.Defaulted() && Column.DefaultExpr()) {
        // Reached only by a column that is neither identity, generated nor computed, so a default
        // is never shown beside one of these.
        Row.SetText(u"DefaultExpr", Column.DefaultExpr()->Expression());
      }
      // Uses the answer asked for before the loops, as Nullable does.
      if (OrdinalPos) Row.Set(u"OrdinalPos", int64_t{Column.Position()});
      SetCreateDrop(L, Row, Column);
      L.Rows.AddRow(Row);
    }
  });
}

void LoadViewColumns(TLoad& L) {
  // A row is made for each column here, so it needs no Clear. View columns show their origin in
  // place of the defaults and expressions of table columns.
  ForVisibleViews(L, [&](TKVRView& View) {
    TKVRCatalogColumns& Columns = View.Columns();
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      TKVRCatalogColumn& Column = *Columns.GetColumn(I);
      if (Column.Hidden()) continue;
      TKVRInfoRow Row;
      Row.SetText(u"ViewName", View.Name());
      Row.SetText(u"Name", Column.Name());
      Row.SetText(u"Origin", Column.Origin());
      L.SetTypeColumns(Row, TypeOf(Column), true);
      // The position kept by the column, not the loop counter, as hidden columns are left out.
      Row.Set(u"OrdinalPos", int64_t{Column.Position()});
      L.Rows.AddRow(Row);
    }
  });
}

// ---- Constraints ----

std::u16string_view NameAt(std::span<const std::u16string_view> Names, int32_t Index) {
  // The sign is tested before the cast, which would turn a negative index into a huge one. Outside
  // the list the result is empty, and SetText leaves the column NULL.
  return Index >= 0 && static_cast<size_t>(Index) < Names.size() ? Names[Index] : std::u16string_view{};
}

// Gives each visible table's constraints that are not hidden, together with their table. Both
// constraint loaders rest on it and so agree on what is listed.
template <class F>
void ForConstraints(TLoad& L, F Each) {
  ForVisibleTables(L, [&](TKVRBaseTable& Table) {
    TKVRConstraints& Constraints = Table.Constraints();
    for (int32_t I = 0; I < Constraints.Count(); ++I) {
      auto& Constraint = *static_cast<TKVRConstraint*>(Constraints.Objects(I));
      if (!Constraint.Hidden()) Each(Table, Constraint);
    }
  });
}

void LoadConstraints(TLoad& L) {
  ForConstraints(L, [&](TKVRBaseTable& Table, TKVRConstraint& Constraint) {
    const int32_t Type = Constraint.ConstraintType();
    TKVRInfoRow Row;
    Row.SetText(u"TableName", Table.Name());
    Row.SetText(u"Name", Constraint.Name());
    Row.SetText(u"Description", Constraint.Description());
    Row.SetText(u"Type", GetCreateConstraintTypeName(Type));
    // The range relies on the key types standing next to each other among the constants.
    // EnforcingIndexSet is asked first because the index is dereferenced right after.
    if (Type >= ctPrimaryKey && Type <= ctUniqueKey && Constraint.EnforcingIndexSet())
      Row.SetText(u"EnforcingIndex", Constraint.EnforcingIndex()->Name());
    if (Type == ctForeignKey) {
      // The target table or its key may be missing. The row is still given, with that name NULL.
      if (TKVRBaseTable* Target = Constraint.TargetTable()) Row.SetText(u"TargetTable", Target->Name());
      if (TKVRConstraint* Key = Constraint.TargetTableConstraint()) Row.SetText(u"TargetTableConstraint", Key->Name());
      Row.SetText(u"UpdateAction", GetCreateActionName(Constraint.UpdateAction()));
      Row.SetText(u"DeleteAction", GetCreateActionName(Constraint.DeleteAction()));
    }
    // For any other type of constraint the column stays NULL.
    if (Type == ctCheck) Row.SetText(u"CheckExpr", Constraint.CheckText());
    if (Constraint.ErrorCode() != 0) {
      Row.Set(u"ErrorCode", int64_t{Constraint.ErrorCode()});
      Row.SetText(u"ErrorMessage", Constraint.ErrorMessage());
    }
    SetCreateDrop(L, Row, Constraint);
    L.Rows.AddRow(Row);
  });
}

void LoadConstraintColumns(TLoad& L) {
  ForConstraints(L, [&](TKVRBaseTable& Table, TKVRConstraint& Constraint) {
    TKVRConstraintColumns* Columns = Constraint.ConstraintColumns();
    // Check constraints list no columns. The return leaves only this call, and the walk goes on
    // with the next constraint.
    if (Constraint.ConstraintType() == ctCheck || Columns == nullptr) return;
    for (int32_t I = 0; I < Columns->Count(); ++I) {
      auto& Part = *static_cast<TKVRConstraintColumn*>(Columns->Objects(I));
      TKVRInfoRow Row;
      Row.SetText(u"TableName", Table.Name());
      Row.SetText(u"ConstraintName", Constraint.Name());
      // A part without its column still gives a row with ColumnName NULL, so the positions have no
      // gap.
      if (TKVRCatalogColumn* Column = Part.Column()) Row.SetText(u"ColumnName", Column->Name());
      // The place within the constraint, counted from 0, and not the column's position in the
      // table.
      Row.Set(u"OrdinalPos", int64_t{I});
      L.Rows.AddRow(Row);
    }
  });
}

// ---- Indexes ----

constexpr std::u16string_view IndexTypeNames[] = {u"Index", u"Primary Key", u"Foreign Key", u"Unique", u"Text Index"};

// Takes any table, so views use it too. It makes no visibility test: its callers reach it through
// ForVisibleTables or ForVisibleViews.
template <class F>
void ForIndexes(TKVRVirtualTable& Table, F Each) {
  TKVRCatalogIndexes& Indexes = Table.Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I) {
    TKVRCatalogIndex& Index = *Indexes.GetIndex(I);
    if (!Index.Hidden()) Each(Index);
  }
}

void LoadIndexes(TLoad& L) {
  ForVisibleTables(L, [&](TKVRBaseTable& Table) {
    ForIndexes(Table, [&](TKVRCatalogIndex& Index) {
      const int32_t Type = Index.IndexType();
      TKVRInfoRow Row;
      Row.SetText(u"TableName", Table.Name());
      Row.SetText(u"Name", Index.Name());
      Row.SetText(u"Description", Index.Description());
      // The type serves as index into IndexTypeNames, whose order must therefore follow the
      // constants. An unknown type gives NULL.
      Row.SetText(u"Type", NameAt(IndexTypeNames, Type));
      // Only indexes of key constraints have an owner. The lookup with false may find nothing, and
      // OwnerConstraint then stays NULL.
      if (Type >= itPrimaryKey && Type <= itUniqueKey)
        if (auto* Owner = Table.Constraints().FindByID(Index.OwnerConstraintID(), false))
          Row.SetText(u"OwnerConstraint", Owner->Name());
      // The three columns of text indexes stay NULL for the other types.
      if (Type == itTextIndex) {
        Row.Set(u"IndexedWordLength", int64_t{Index.TextWordLength()});
        // The ID is tested first, so the column is asked for only when one is set.
        if (Index.TextFilterTypeColumnID() != 0)
          if (TKVRCatalogColumn* Column = Index.TextFilterTypeColumn()) Row.SetText(u"FilterTypeColumn", Column->Name());
        Row.SetText(u"WordGenerator", Index.EffectiveWordGeneratorName());
      }
      SetCreateDrop(L, Row, Index);
      L.Rows.AddRow(Row);
    });
  });
}

void LoadViewIndexes(TLoad& L) {
  ForVisibleViews(L, [&](TKVRView& View) {
    ForIndexes(View, [&](TKVRCatalogIndex& Index) {
      TKVRInfoRow Row;
      Row.SetText(u"ViewName", View.Name());
      Row.SetText(u"Name", Index.Name());
      Row.SetText(u"Description", Index.Description());
      // A fixed text here, whereas LoadIndexes takes it from the index type.
      Row.SetText(u"Type", u"Index");
      SetCreateDrop(L, Row, Index);
      L.Rows.AddRow(Row);
    });
  });
}

// Serves tables and views, which differ only in the name of the first column. The row keeps
// OwnerColumn as a view, so callers pass a literal.
void AddIndexColumns(TLoad& L, std::u16string_view OwnerColumn, TKVRVirtualTable& Table) {
  ForIndexes(Table, [&](TKVRCatalogIndex& Index) {
    TKVRCatalogIndexColumns& Columns = Index.IndexColumns();
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      TKVRCatalogIndexColumn& Part = *Columns.GetIndexColumn(I);
      TKVRCatalogColumn* Column = Part.SourceColumn();
      TKVRInfoRow Row;
      Row.SetText(OwnerColumn, Table.Name());
      Row.SetText(u"IndexName", Index.Name());
      Row.SetText(u"ColumnName", Column->Name());
      Row.Set(u"Descending", Part.Descending());
      // The collation is that of the index part, which may differ from the column's own. Parts of
      // other types leave it NULL.
      if (Column->DataType() == dtCharacter || (Column->DataType() == dtLargeObject && Column->SubType() == subCLOB))
        Row.SetText(u"Collation", L.CollationName(Part.Collation()));
      // The place within the index from 0: for an index on (City, Name) the rows show 0 and 1.
      Row.Set(u"OrdinalPos", int64_t{I});
      L.Rows.AddRow(Row);
    }
  });
}

void LoadIndexColumns(TLoad& L) {
  ForVisibleTables(L, [&](TKVRBaseTable& Table) { AddIndexColumns(L, u"TableName", Table); });
}

void LoadViewIndexColumns(TLoad& L) {
  ForVisibleViews(L, [&](TKVRView& View) { AddIndexColumns(L, u"ViewName", View); });
}

// ---- Triggers ----

template <class F>
void ForTriggers(TLoad& L, F Each) {
  // Passes each trigger with its place in the table's list, from 0, which LoadTriggers shows as
  // OrdinalPos. Triggers are not tested for being hidden.
  ForVisibleTables(L, [&](TKVRBaseTable& Table) {
    TKVRTriggers& Triggers = Table.Triggers();
    for (int32_t I = 0; I < Triggers.Count(); ++I) Each(Table, *static_cast<TKVRTrigger*>(Triggers.Objects(I)), I);
  });
}

void LoadTriggers(TLoad& L) {
  ForTriggers(L, [&](TKVRBaseTable& Table, TKVRTrigger& Trigger, int32_t Position) {
    TKVRInfoRow Row;
    Row.SetText(u"TableName", Table.Name());
    Row.SetText(u"Name", Trigger.Name());
    Row.SetText(u"Description", Trigger.Description());
    Row.SetText(u"ActionTime", Trigger.ActionTimeName());
    Row.SetText(u"ActionType", Trigger.ActionTypeName());
    // A condition of nothing but blanks becomes empty by trimming and is then shown as NULL, like
    // a missing one.
    Row.SetText(u"Condition", TrimText(Trigger.ConditionExpr().Expression()));
    Row.SetText(u"Definition", Trigger.Definition().Expression());
    Row.Set(u"Enabled", Trigger.Enabled());
    Row.Set(u"OrdinalPos", int64_t{Position});
    SetCreateDrop(L, Row, Trigger);
    L.Rows.AddRow(Row);
  });
}

void LoadTriggerColumns(TLoad& L) {
  // The trigger's place in the list is not needed here, as OrdinalPos below counts the columns of
  // one trigger.
  ForTriggers(L, [&](TKVRBaseTable& Table, TKVRTrigger& Trigger, int32_t) {
    TKVRTriggerColumns& Columns = Trigger.TriggerColumns();
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      auto& Part = *static_cast<TKVRTriggerColumn*>(Columns.Objects(I));
      TKVRInfoRow Row;
      Row.SetText(u"TableName", Table.Name());
      Row.SetText(u"TriggerName", Trigger.Name());
      if (TKVRCatalogColumn* Column = Part.Column()) Row.SetText(u"ColumnName", Column->Name());
      Row.Set(u"OrdinalPos", int64_t{I});
      L.Rows.AddRow(Row);
    }
  });
}

// ---- Views ----

void LoadViews(TLoad& L) {
  ForVisibleViews(L, [&](TKVRView& View) {
    TKVRInfoRow Row;
    Row.SetText(u"Name", View.Name());
    Row.SetText(u"Description", View.Description());
    Row.SetText(u"Attributes", View.Attributes());
    Row.Set(u"Version", View.UserVersion());
    Row.Set(u"Updateable", View.Updateable());
    Row.Set(u"WithCheck", View.WithCheck());
    // A reader who sees the view but does not own it still gets its row, with the definition and
    // both SQL texts NULL.
    if (L.SeesTexts(View)) {
      Row.SetText(u"Definition", View.Definition().Expression());
      SetCreateDrop(L, Row, View);
    }
    L.Rows.AddRow(Row);
  });
}

void LoadTemporaryViews(TLoad& L) {
  ForVisible(L, L.Schema.TemporaryViews(), [&](TKVRPrivilegedConfigObject& Object) {
    auto& View = static_cast<TKVRView&>(Object);
    TKVRInfoRow Row;
    // Shows the internal name, where LoadViews shows Name().
    Row.SetText(u"Name", View.InternalName());
    Row.SetText(u"Description", View.Description());
    // The owner rule of LoadViews applies here as well. The SQL texts are not set for temporary
    // views.
    if (L.SeesTexts(View)) Row.SetText(u"Definition", View.Definition().Expression());
    Row.Set(u"Updateable", View.Updateable());
    L.Rows.AddRow(Row);
  });
}

// ---- Procedures and functions ----

void LoadRoutines(TLoad& L, TKVRConfigObjects& List, bool Functions) {
  // Serves procedures and functions alike. Functions adds the type columns of the result, which a
  // procedure does not have.
  ForVisible(L, List, [&](TKVRPrivilegedConfigObject& Object) {
    auto& Routine = static_cast<TKVRRoutine&>(Object);
    const bool External = Routine.ImplementationType() == KVRRoutineExternal;
    // Asked once and used twice, for the routine's body and for its SQL texts.
    const bool Texts = L.SeesTexts(Routine);
    TKVRInfoRow Row;
    Row.SetText(u"Name", Routine.Name());
    Row.SetText(u"Description", Routine.Description());
    Row.SetText(u"Attributes", Routine.Attributes());
    Row.Set(u"Version", Routine.UserVersion());
    Row.SetText(u"Implementation", External ? u"External" : u"SQL");
    // An external routine shows a module name in place of a body. The module name does not depend
    // on Texts, so readers who are not owners see it too.
    if (!External && Texts) Row.SetText(u"Definition", Routine.GetRoutineBody());
    if (External) Row.SetText(u"ModuleName", Routine.ModuleName());
    Row.Set(u"NumParams", int64_t{Routine.Params().Count()});
    // The scale of an integer result stays NULL because false is passed here. Parameters and
    // columns pass true.
    if (Functions)
      L.SetTypeColumns(Row, TypeOf(Routine.ResultParam()), false);
    if (Texts) SetCreateDrop(L, Row, Routine);
    L.Rows.AddRow(Row);
  });
}

// One row per parameter under the routine's name. The name of that first column comes from the
// entry in InfoTableEntries, as for index columns.
void LoadRoutineParams(TLoad& L, TKVRConfigObjects& List, std::u16string_view OwnerColumn) {
  ForVisible(L, List, [&](TKVRPrivilegedConfigObject& Object) {
    auto& Routine = static_cast<TKVRRoutine&>(Object);
    TKVRRoutineParams& Params = Routine.Params();
    for (int32_t I = 0; I < Params.Count(); ++I) {
      TKVRRoutineParam& Param = *Params.GetParam(I);
      TKVRInfoRow Row;
      Row.SetText(OwnerColumn, Routine.Name());
      Row.SetText(u"Name", Param.Name());
      Row.SetText(u"Description", Param.Description());
      // A parameter type outside the known range gives an empty name, so Mode stays NULL.
      Row.SetText(u"Mode", InfoParamModeName(Param.ParamType()));
      L.SetTypeColumns(Row, TypeOf(Param), true);
      Row.Set(u"OrdinalPos", int64_t{I});
      L.Rows.AddRow(Row);
    }
  });
}

// ---- Schema objects, differences and dependencies ----

void SetObjectNames(TKVRInfoRow& Row, TKVRConfigObject& Object) {
  // The four leading columns of the schema object, difference and dependency rows. An object whose
  // parent name is empty shows NULL there.
  Row.SetText(u"ParentName", Object.ParentName());
  Row.SetText(u"ParentType", TypeWord(Object.ParentTypeName()));
  Row.SetText(u"Name", Object.Name());
  Row.SetText(u"Type", TypeWord(Object.TypeName()));
}

void LoadSchemaObjects(TLoad& L) {
  // Built afresh: a list kept from an earlier catalog state would name objects since dropped.
  TKVRSchemaObjects& Objects = L.Schema.SchemaObjects();
  Objects.Clear();
  // Must follow Clear, and the rows are read from the list only after it.
  Objects.Build();
  for (int32_t I = 0; I < Objects.Count(); ++I) {
    TKVRConfigObject& Object = *Objects.GetConfigObject(I);
    // A part such as a column or index is judged by the table or view it belongs to.
    if (!ObjectShown(L, &Object)) continue;
    TKVRInfoRow Row;
    SetObjectNames(Row, Object);
    // The names are already set at this point: a reader without a right to the texts still learns
    // that the view or routine exists.
    if (TextsShown(L, &Object)) {
      // Fetched before CreateSQL, whose first argument depends on it: true only when there is no
      // separate text to run after creation.
      const std::u16string PostCreate = Object.GetPostCreateSQL();
      Row.SetText(u"CreateSQL", Object.GetCreateSQL(PostCreate.empty(), false, false));
      Row.SetText(u"PostCreateSQL", PostCreate);
      Row.SetText(u"PreDropSQL", Object.GetPreDropSQL());
      Row.SetText(u"DropSQL", Object.GetDropSQL(true, false));
    }
    L.Rows.AddRow(Row);
  }
}

void LoadSchemaDifference(TLoad& L) {
  TKVRSchemaDifference& Difference = L.Schema.SchemaDifference();
  // Unlike LoadSchemaObjects this builds nothing. It shows the differences the list holds at the
  // moment, and an empty list gives no rows.
  for (int32_t I = 0; I < Difference.Count(); ++I) {
    TKVRConfigObject& Object = *Difference.GetConfigObject(I);
    if (!ObjectShown(L, &Object)) continue;
    TKVRInfoRow Row;
    SetObjectNames(Row, Object);
    if (TextsShown(L, &Object)) Row.SetText(u"AlterSQL", Object.GetAlterSQL());
    L.Rows.AddRow(Row);
  }
}

// One row per object that depends on Object; a depending object with privileges of its own that
// the reader may not see gives none.
void AddDependencies(TLoad& L, TKVRConfigObject& Object) {
  // Must run before the list is read, so that the rows show the current dependents.
  Object.UpdateDependencies();
  TKVRSelectedConfigObjects& Dependents = Object.Dependencies();
  for (int32_t I = 0; I < Dependents.Count(); ++I) {
    TKVRConfigObject* Dependent = Dependents.GetConfigObject(I);
    // Entries without an object are passed over, since their names are read below.
    if (Dependent == nullptr) continue;
    if (!L.Admin)
      if (auto* Privileged = dynamic_cast<TKVRPrivilegedConfigObject*>(Dependent); Privileged && !L.Visible(*Privileged))
        continue;
    TKVRInfoRow Row;
    // The object depended on goes first, and the Dependent columns then name the one that needs
    // it.
    SetObjectNames(Row, Object);
    Row.SetText(u"DependentParentName", Dependent->ParentName());
    Row.SetText(u"DependentParentType", TypeWord(Dependent->ParentTypeName()));
    Row.SetText(u"DependentName", Dependent->Name());
    Row.SetText(u"DependentType", TypeWord(Dependent->TypeName()));
    L.Rows.AddRow(Row);
  }
}

void AddColumnDependencies(TLoad& L, TKVRVirtualTable& Table) {
  TKVRCatalogColumns& Columns = Table.Columns();
  // Starts at 1, so the column at place 0 is not asked for its dependents.
  for (int32_t I = 1; I < Columns.Count(); ++I) AddDependencies(L, *Columns.GetColumn(I));
}

void LoadDependencies(TLoad& L) {
  ForVisibleTables(L, [&](TKVRBaseTable& Table) {
    AddDependencies(L, Table);
    AddColumnDependencies(L, Table);
    TKVRConstraints& Constraints = Table.Constraints();
    // Takes hidden constraints too, which LoadConstraints leaves out.
    for (int32_t I = 0; I < Constraints.Count(); ++I) AddDependencies(L, *Constraints.Objects(I));
    TKVRCatalogIndexes& Indexes = Table.Indexes();
    // Indexes of primary, foreign and unique keys are left out. Their constraints were handled
    // just above.
    for (int32_t I = 0; I < Indexes.Count(); ++I)
      if (Indexes.GetIndex(I)->IndexType() == itIndex || Indexes.GetIndex(I)->IndexType() == itTextIndex)
        AddDependencies(L, *Indexes.GetIndex(I));
  });
  ForVisibleViews(L, [&](TKVRView& View) {
    AddDependencies(L, View);
    AddColumnDependencies(L, View);
    TKVRCatalogIndexes& Indexes = View.Indexes();
    // No test of the type here: a view's indexes are all asked.
    for (int32_t I = 0; I < Indexes.Count(); ++I) AddDependencies(L, *Indexes.GetIndex(I));
  });
  // Uses the one list of routines, where the routine tables above keep procedures and functions
  // apart.
  ForVisible(L, L.Schema.Routines(), [&](TKVRPrivilegedConfigObject& Routine) { AddDependencies(L, Routine); });
}

// ---- The tables ----

struct TInfoTableEntry {
  // A function that returns the definition, called when an entry is used. EntryFor relies on it
  // returning the same object each time.
  const TKVRInfoTable& (*Definition)();
  // A plain function pointer. The lambdas in the list convert to it because they capture nothing.
  void (*Load)(TLoad&);
};

// In the order of registration; names as KVRDatabaseInformationTables lists them.
const TInfoTableEntry InfoTableEntries[] = {
    {&TKVRSchemaObjects::TableDefinition, &LoadSchemaObjects},
    {&TKVRSchemaDifference::TableDefinition, &LoadSchemaDifference},
    {&TKVRDependencies::TableDefinition, &LoadDependencies},
    {&TKVRBaseTables::TableDefinition, &LoadTables},
    {&TKVRTemporaryTables::TableDefinition, &LoadTemporaryTables},
    {&TKVRTablePrivileges::TableDefinition, [](TLoad& L) { LoadPrivileges(L, L.Schema.Tables()); }},
    {&TKVRCatalogColumns::TableDefinition, &LoadTableColumns},
    {&TKVRConstraints::TableDefinition, &LoadConstraints},
    {&TKVRConstraintColumns::TableDefinition, &LoadConstraintColumns},
    {&TKVRCatalogIndexes::TableDefinition, &LoadIndexes},
    {&TKVRCatalogIndexColumns::TableDefinition, &LoadIndexColumns},
    {&TKVRTriggers::TableDefinition, &LoadTriggers},
    {&TKVRTriggerColumns::TableDefinition, &LoadTriggerColumns},
    {&TKVRViews::TableDefinition, &LoadViews},
    {&TKVRTemporaryViews::TableDefinition, &LoadTemporaryViews},
    {&TKVRViewPrivileges::TableDefinition, [](TLoad& L) { LoadPrivileges(L, L.Schema.Views()); }},
    {&TKVRViewColumns::TableDefinition, &LoadViewColumns},
    {&TKVRViewIndexes::TableDefinition, &LoadViewIndexes},
    {&TKVRViewIndexColumns::TableDefinition, &LoadViewIndexColumns},
    {&TKVRProcedures::TableDefinition, [](TLoad& L) { LoadRoutines(L, L.Schema.Procedures(), false); }},
    {&TKVRProcedurePrivileges::TableDefinition, [](TLoad& L) { LoadPrivileges(L, L.Schema.Procedures()); }},
    {&TKVRProcedureParams::TableDefinition,
     [](TLoad& L) { LoadRoutineParams(L, L.Schema.Procedures(), u"ProcedureName"); }},
    {&TKVRFunctions::TableDefinition, [](TLoad& L) { LoadRoutines(L, L.Schema.Functions(), true); }},
    {&TKVRFunctionPrivileges::TableDefinition, [](TLoad& L) { LoadPrivileges(L, L.Schema.Functions()); }},
    {&TKVRFunctionParams::TableDefinition,
     [](TLoad& L) { LoadRoutineParams(L, L.Schema.Functions(), u"FunctionName"); }},
};

// What a fill of Table stores: the columns asked for and those its rows held, which cursors kept on
// it may read.
uint64_t InfoColumnsToStore(const TKVRBaseTable& Table) {
  // The union keeps columns from being lost in a reload: if the rows held column 1 and columns 0
  // and 2 are now asked for, the fill stores 0, 1 and 2.
  return Table.InfoColumnsToFill() | Table.InfoColumnsFilled();
}

// Matches definitions by address and not by name. The pointer must be the one AddInformationTable
// was given, and null or an unlisted definition finds no entry.
const TInfoTableEntry* EntryFor(const TKVRInfoTable* Definition) {
  for (const TInfoTableEntry& Entry : InfoTableEntries)
    if (&Entry.Definition() == Definition) return &Entry;
  return nullptr;
}

}  // namespace

void TKVRLocalDatabaseManager::CreateInformationTables() {
  // Does nothing when the tables are not wanted or are already there, so it may be called again.
  if (!FCreateSchemaInformation || FInformationSchemaCreated) return;
  // Returns without setting the flag, so a later call can still create the tables once the schema
  // is there.
  if (dynamic_cast<TKVRCatalogSchema*>(FCatalog->InformationSchema()) == nullptr) return;
  for (const TInfoTableEntry& Entry : InfoTableEntries) AddInformationTable(Entry.Definition(), false, false);
  // Set after the last table. If one of them throws, a repeated call passes over those already
  // added, as AddInformationTable looks for the name first.
  FInformationSchemaCreated = true;
}

void TKVRLocalDatabaseManager::AddInformationTable(const TKVRInfoTable& TableLoadClass, bool AlwaysLoadTable,
                                                   bool NonCatalogTableLoad) {
  // Adds one table that has only its definition so far. Its rows come later, through
  // LoadInformationTable.
  auto* Schema = dynamic_cast<TKVRCatalogSchema*>(FCatalog->InformationSchema());
  if (Schema == nullptr) return;
  TKVRPrivilegedConfigObjects& Tables = Schema->SchemaTables();
  // A second registration under the same name is ignored, and the first table stays with its
  // settings.
  if (Tables.TKVRConfigObjects::FindByName(TableLoadClass.Name, false) != nullptr) return;
  // No catalog update: the information schema lives only in this session's catalog object, and the
  // tables take no lock slot of the database's lock file.
  std::unique_ptr<TKVRConfigObject> Made(Tables.GetNewObject(nullptr));
  // A plain pointer for the settings below. Made still owns the table and frees it if one of the
  // calls throws.
  auto* Table = static_cast<TKVRBaseTable*>(Made.get());
  Table->SetDynamicCreation(true);
  Table->SetSystemObject(true);
  Table->SetTemporary(true);
  Table->SetReadOnly(true);
  Table->SetName(TableLoadClass.Name);
  Table->SetInternalName(TableLoadClass.Name);
  // The table refers to the definition by address, so the definition must outlive it. EntryFor
  // later finds the loader by this same address.
  Table->SetTableLoadClass(&TableLoadClass);
  Table->SetAlwaysLoadTable(AlwaysLoadTable);
  Table->SetNonCatalogTableLoad(NonCatalogTableLoad);
  // Added only when fully set up. Release follows, so the table always has exactly one owner.
  Tables.Add(Table);
  Made.release();
}

TKVRBaseTable* TKVRLocalDatabaseManager::InformationTable(std::u16string_view TableName) {
  // Gives null for a missing schema, an unknown name, and a table of that schema that has no
  // definition to load from.
  auto* Schema = dynamic_cast<TKVRCatalogSchema*>(FCatalog->InformationSchema());
  if (Schema == nullptr) return nullptr;
  auto* Table = dynamic_cast<TKVRBaseTable*>(Schema->SchemaTables().TKVRConfigObjects::FindByName(TableName, false));
  return Table != nullptr && Table->TableLoadClass() != nullptr ? Table : nullptr;
}

void TKVRLocalDatabaseManager::LoadInformationRows(TKVRBaseTable& Table, TKVRInfoRowSink& Rows) {
  // Taken before the System user is put in place below, which would otherwise be the name recorded
  // here.
  Table.SetTableLoadUserName(FSessionManager.GetEffectiveUserName());
  const TInfoTableEntry* Entry = EntryFor(Table.TableLoadClass());
  auto* Schema = dynamic_cast<TKVRSchema*>(FCatalog->DefaultSchema());
  // A table without an entry in InfoTableEntries gets no rows and raises no error.
  if (Entry == nullptr || Schema == nullptr) return;
  // Must stay in scope until the loader has returned. The loaders run as the System user, while
  // what may be shown is decided by Reader.
  TKVREffectiveUser System(FSessionManager, FSessionManager.Config()->SystemUser());
  TKVRUser* Reader = FSessionManager.GetCallingUser();
  // IsAdministrator is asked only when there is a reader, so without one the load is never an
  // administrator's.
  const bool Admin = Reader != nullptr && FSessionManager.IsAdministrator(Reader);
  // The values follow the order of TLoad's fields. The three flags behind them keep their defaults
  // until the next lines.
  TLoad Load{FSessionManager, *Schema, Reader, Admin, Rows, Entry->Definition(), InfoColumnsToStore(Table)};
  Load.CreateSQL = Load.Stores(u"CreateSQL");
  Load.DropSQL = Load.Stores(u"DropSQL");
  // One flag for the five columns, since SetTypeColumns sets them together: true as soon as any of
  // them is stored.
  Load.TypeColumns = Load.Stores(u"Type") || Load.Stores(u"Collation") || Load.Stores(u"Length") ||
                     Load.Stores(u"Precision") || Load.Stores(u"Scale");
  Entry->Load(Load);
}

void TKVRLocalDatabaseManager::LoadInformationTable(TKVRTableManager& TableManager) {
  // The rows come in the order of the lists they show, not of the names the indexes order: those
  // indexes take their entries in one pass, when a reader first needs them (most reads of an
  // information table list it whole).
  TableManager.BeginDeferredIndexes();
  try {
    TKVRBaseTable& Table = TableManager.Table();
    // LoadInformationRows works out the same set again for its loaders. The two agree because
    // SetInfoColumnsFilled changes the table only after the load.
    const uint64_t Columns = InfoColumnsToStore(Table);
    TKVRInfoTableRows Rows(TableManager, Table.TableLoadClass(), Columns);
    LoadInformationRows(Table, Rows);
    // Follows the last row, as the deferred indexes take their entries from the finished table.
    TableManager.EndDeferredIndexes(true);
    // Comes last, so a load that fails does not mark columns as filled that have no rows.
    Table.SetInfoColumnsFilled(Columns);
  } catch (...) {
    // Ends the deferral that was begun above before the exception goes on to the caller.
    TableManager.CancelDeferredIndexes();
    throw;
  }
}

}  // namespace kvr
