#include "framework/data/fwquerybuilder.h"

#include "engine/sql/kvrsqlbuild.h"
#include "platform/data/dbdatasource.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/code/uicodeedit.h"
#include "platform/ui/code/uicodehighlight.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"

#include <algorithm>

namespace kvr {

namespace {

constexpr char16_t LineBreak[] = u"\r\n";

std::u16string FieldText(const TfqbFieldRef& Ref) {
  if (Ref.Field == SfqbAllFields) return QuoteIdentifier(Ref.Table) + u".*";
  return QuoteIdentifier(Ref.Table) + u"." + QuoteIdentifier(Ref.Field);
}

std::u16string JoinKeyword(TfqbJoinKind Kind) { return Kind == jkLeftOuter ? u"LEFT OUTER JOIN" : u"INNER JOIN"; }

std::u16string JoinCondition(const TfqbJoin& Join) { return FieldText(Join.Left) + u" = " + FieldText(Join.Right); }

bool Contains(const std::vector<std::u16string>& List, const std::u16string& Name) {
  return std::find(List.begin(), List.end(), Name) != List.end();
}

std::u16string RefCaption(const TfqbFieldRef& Ref) { return Ref.Table + u"." + Ref.Field; }

}  // namespace

std::u16string BuildSelectSQL(const TfqbQuery& Query) {
  if (Query.Tables.empty()) return {};
  std::u16string SQL = u"SELECT ";
  if (Query.Fields.empty()) SQL += u"*";
  for (size_t I = 0; I < Query.Fields.size(); ++I) {
    if (I > 0) SQL += u", ";
    SQL += FieldText(Query.Fields[I]);
  }
  SQL.append(LineBreak).append(u"FROM ").append(QuoteIdentifier(Query.Tables.front()));
  std::vector<std::u16string> Placed{Query.Tables.front()};
  std::vector<std::u16string> Conditions;
  for (const TfqbJoin& Join : Query.Joins) {
    const bool LeftIn = Contains(Placed, Join.Left.Table);
    const bool RightIn = Contains(Placed, Join.Right.Table);
    if (LeftIn && RightIn) {
      Conditions.push_back(JoinCondition(Join));
      continue;
    }
    // A join of two tables neither of which is there starts a group of its own with the left one.
    if (!LeftIn && !RightIn) {
      SQL.append(u", ").append(QuoteIdentifier(Join.Left.Table));
      Placed.push_back(Join.Left.Table);
    }
    const std::u16string& Joined = RightIn ? Join.Left.Table : Join.Right.Table;
    SQL.append(u" ").append(JoinKeyword(Join.Kind)).append(u" ").append(QuoteIdentifier(Joined));
    SQL.append(u" ON ").append(JoinCondition(Join));
    Placed.push_back(Joined);
  }
  for (const std::u16string& Table : Query.Tables) {
    if (Contains(Placed, Table)) continue;
    SQL.append(u", ").append(QuoteIdentifier(Table));
    Placed.push_back(Table);
  }
  const std::u16string Where(Trim(Query.Where));
  if (!Where.empty()) Conditions.insert(Conditions.begin(), Where);
  for (size_t I = 0; I < Conditions.size(); ++I) {
    SQL.append(I == 0 ? std::u16string(LineBreak) + u"WHERE " : std::u16string(u" AND "));
    SQL.append(Conditions.size() > 1 ? u"(" + Conditions[I] + u")" : Conditions[I]);
  }
  if (!Query.OrderBy.Table.empty()) SQL.append(LineBreak).append(u"ORDER BY ").append(FieldText(Query.OrderBy));
  return SQL;
}

// ---- TfqbDialog ----

TfqbDialog::TfqbDialog(TComponent* AOwner, TfqbEngine& Engine) : TForm(AOwner), FEngine(Engine) {
  SetCaption(u"Query Builder");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientWidth(900);
  SetClientHeight(600);

  auto AddLabel = [this](const std::u16string& Caption, int32_t Left, int32_t Top) {
    auto* Label = Make<TLabel>(this);
    Label->SetParent(this);
    Label->SetCaption(Caption);
    Label->SetBounds(Left, Top, 100, 16);
  };
  AddLabel(u"Tables", 8, 6);
  FTableList = Make<TCheckListBox>(this);
  FTableList->SetParent(this);
  FTableList->SetBounds(8, 24, 160, 190);
  FTableList->OnClickCheck = [this](TObject*) { TablesChecked(); };

  AddLabel(u"Fields", 176, 6);
  FFieldsPanel = Make<TPanel>(this);
  FFieldsPanel->SetParent(this);
  FFieldsPanel->SetBevelOuter(bvNone);
  FFieldsPanel->SetBounds(176, 24, 420, 190);

  AddLabel(u"Joins", 604, 6);
  auto AddCombo = [this](int32_t Left, int32_t Top, int32_t Width) {
    auto* Combo = Make<TComboBox>(this);
    Combo->SetParent(this);
    Combo->SetStyle(csDropDownList);
    Combo->SetBounds(Left, Top, Width, 22);
    return Combo;
  };
  FJoinLeft = AddCombo(604, 24, 140);
  FJoinRight = AddCombo(752, 24, 140);
  FJoinKind = AddCombo(604, 52, 140);
  FJoinKind->Items().Add(JoinKeyword(jkInner));
  FJoinKind->Items().Add(JoinKeyword(jkLeftOuter));
  FJoinKind->SetItemIndex(0);
  FAddJoin = Make<TButton>(this);
  FAddJoin->SetParent(this);
  FAddJoin->SetCaption(u"Add Join");
  FAddJoin->SetBounds(752, 52, 140, 24);
  FAddJoin->OnClick = [this](TObject*) { AddJoin(); };
  FJoinList = Make<TListBox>(this);
  FJoinList->SetParent(this);
  FJoinList->SetBounds(604, 82, 288, 132);

  AddLabel(u"Where", 8, 225);
  FWhere = Make<TEdit>(this);
  FWhere->SetParent(this);
  FWhere->SetBounds(60, 222, 440, 22);
  FWhere->OnChange = [this](TObject*) { ShowSQL(); };
  AddLabel(u"Order by", 520, 225);
  FOrderBy = AddCombo(580, 222, 312);
  FOrderBy->OnChange = [this](TObject*) { ShowSQL(); };

  FHighlighter = Make<TCodeHighlighter>(this, hsSQL);
  FSQLView = Make<TCodeEdit>(this);
  FSQLView->SetParent(this);
  FSQLView->SetBounds(8, 252, 884, 110);
  FSQLView->SetHighlighter(FHighlighter);
  FSQLView->SetReadOnly(true);

  auto AddButton = [this](const std::u16string& Caption, int32_t Left, TModalResult Result) {
    auto* Button = Make<TButton>(this);
    Button->SetParent(this);
    Button->SetCaption(Caption);
    Button->SetBounds(Left, 370, 80, 25);
    Button->SetModalResult(Result);
    return Button;
  };
  FRun = AddButton(u"Run", 8, mrNone);
  FRun->OnClick = [this](TObject*) { Run(); };
  FOK = AddButton(u"OK", 724, mrOk);
  FOK->SetDefault(true);
  FCancel = AddButton(u"Cancel", 812, mrCancel);
  FCancel->SetCancel(true);

  FDataSource = Make<TDataSource>(this);
  FDataSource->SetDataSet(FEngine.ResultDataSet());
  FGrid = Make<TGrid>(this);
  FGrid->SetParent(this);
  FGrid->SetBounds(8, 402, 884, 190);
  FGrid->View().SetDataSource(FDataSource);

  FEngine.ReadTableList(FTableList->Items());
  FillFieldBoxes();
}

TfqbDialog::~TfqbDialog() {
  // The grid lets go of the engine's data set before the engine may go.
  FDataSource->SetDataSet(nullptr);
}

std::u16string TfqbDialog::Execute() { return ShowModal() == mrOk ? SQL() : std::u16string(); }

TCheckListBox* TfqbDialog::FieldList(const std::u16string& Table) const {
  for (const auto& Chosen : FChosen) {
    if (Chosen->Name == Table) return Chosen->List;
  }
  return nullptr;
}

TfqbQuery TfqbDialog::Query() const {
  TfqbQuery Result;
  for (const auto& Chosen : FChosen) {
    Result.Tables.push_back(Chosen->Name);
    for (int32_t I = 0; I < Chosen->List->Items().Count(); ++I) {
      if (Chosen->List->Checked(I)) Result.Fields.push_back(TfqbFieldRef{Chosen->Name, Chosen->Fields[I].Name});
    }
  }
  Result.Joins = FJoins;
  Result.Where = FWhere->Text();
  const int32_t Order = FOrderBy->ItemIndex();
  if (Order > 0 && Order <= static_cast<int32_t>(FFieldRefs.size())) Result.OrderBy = FFieldRefs[Order - 1];
  return Result;
}

void TfqbDialog::TablesChecked() {
  // Every box is read: the row whose box was clicked need not be the current one.
  for (int32_t I = 0; I < FTableList->Items().Count(); ++I) {
    const std::u16string& Name = FTableList->Items().Strings(I);
    if (FTableList->Checked(I)) {
      ChooseTable(Name);
    } else {
      DropTable(Name);
    }
  }
  FillFieldBoxes();
}

void TfqbDialog::ChooseTable(const std::u16string& Name) {
  if (FieldList(Name) != nullptr) return;
  auto Chosen = std::make_unique<TChosenTable>();
  Chosen->Name = Name;
  FEngine.ReadFieldList(Name, Chosen->Fields);
  Chosen->Box = Make<TPanel>(this);
  Chosen->Box->SetParent(FFieldsPanel);
  Chosen->Box->SetBevelOuter(bvNone);
  Chosen->Box->SetWidth(140);
  Chosen->Box->SetLeft(static_cast<int32_t>(FChosen.size()) * 140);
  Chosen->Box->SetAlign(alLeft);
  auto* Caption = Make<TLabel>(Chosen->Box);
  Caption->SetParent(Chosen->Box);
  Caption->SetCaption(Name);
  Caption->SetHeight(16);
  Caption->SetAlign(alTop);
  Chosen->List = Make<TCheckListBox>(Chosen->Box);
  Chosen->List->SetParent(Chosen->Box);
  Chosen->List->SetAlign(alClient);
  for (const TfqbField& Field : Chosen->Fields) Chosen->List->Items().Add(Field.Name);
  Chosen->List->OnClickCheck = [this](TObject*) { ShowSQL(); };
  FChosen.push_back(std::move(Chosen));
}

void TfqbDialog::DropTable(const std::u16string& Name) {
  auto It = std::find_if(FChosen.begin(), FChosen.end(), [&](const auto& C) { return C->Name == Name; });
  if (It == FChosen.end()) return;
  (*It)->Box->Free();
  FChosen.erase(It);
  std::erase_if(FJoins, [&](const TfqbJoin& J) { return J.Left.Table == Name || J.Right.Table == Name; });
}

void TfqbDialog::FillFieldBoxes() {
  const TfqbQuery Before = Query();
  FFieldRefs.clear();
  for (const auto& Chosen : FChosen) {
    for (const TfqbField& Field : Chosen->Fields) {
      if (Field.Name != SfqbAllFields) FFieldRefs.push_back(TfqbFieldRef{Chosen->Name, Field.Name});
    }
  }
  for (TComboBox* Box : {FJoinLeft, FJoinRight, FOrderBy}) {
    Box->Items().Clear();
    if (Box == FOrderBy) Box->Items().Add(std::u16string());
    for (const TfqbFieldRef& Ref : FFieldRefs) Box->Items().Add(RefCaption(Ref));
  }
  // The order field stays picked while its table is chosen.
  auto Kept = std::find(FFieldRefs.begin(), FFieldRefs.end(), Before.OrderBy);
  FOrderBy->SetItemIndex(Kept != FFieldRefs.end() ? static_cast<int32_t>(Kept - FFieldRefs.begin()) + 1 : 0);
  FJoinList->Items().Clear();
  for (const TfqbJoin& Join : FJoins) {
    FJoinList->Items().Add(RefCaption(Join.Left) + u" " + JoinKeyword(Join.Kind) + u" " + RefCaption(Join.Right));
  }
  ShowSQL();
}

void TfqbDialog::AddJoin() {
  const int32_t Left = FJoinLeft->ItemIndex();
  const int32_t Right = FJoinRight->ItemIndex();
  const int32_t Count = static_cast<int32_t>(FFieldRefs.size());
  if (Left < 0 || Right < 0 || Left >= Count || Right >= Count) return;
  if (FFieldRefs[Left].Table == FFieldRefs[Right].Table) return;
  FJoins.push_back(TfqbJoin{FFieldRefs[Left], FFieldRefs[Right], FJoinKind->ItemIndex() == 1 ? jkLeftOuter : jkInner});
  FillFieldBoxes();
}

void TfqbDialog::ShowSQL() { FSQLView->SetText(SQL()); }

void TfqbDialog::Run() {
  try {
    FEngine.SetSQL(SQL());
    FEngine.ResultDataSet()->Open();
    FGrid->View().CreateAllColumns();
  } catch (const Exception& E) {
    ShowMessage(E.Message());
  } catch (const std::exception& E) {
    ShowMessage(Utf8ToUtf16(E.what()));
  }
}

}  // namespace kvr
