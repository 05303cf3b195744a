/*
 * Edits a private copy of a report template in two ways: through a property grid for the node
 * selected in the tree, or through its XML text. A selection change stores the grid into the old
 * selection, then shows the new one and rewrites the XML. Save goes through Commit, where changed
 * XML takes precedence over the grid. FBand and FObject tie the grid to FTemplate, so replacing
 * the bands means resetting them.
 */
#include "platform/ui/report/reportdesigner.h"

#include "platform/rtl/rtlformat.h"
#include "platform/ui/code/uicodeedit.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uigrids.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitreeview.h"

#include <cmath>
#include <cstdint>

namespace kvr {

namespace {

// Indexed by Band.Kind, so the order must follow the enum's values.
const char16_t* const BandKindNames[] = {u"ReportTitle", u"PageHeader", u"GroupHeader", u"MasterData",
                                         u"GroupFooter", u"PageFooter", u"Summary"};
const char16_t* const ObjectKindNames[] = {u"Text", u"Line", u"Rect", u"Picture", u"CrossTab"};
// The grid's row order. TakeProperties reads rows back by number, so inserting a name here means
// renumbering there and in ShowProperties.
const char16_t* const BandProperties[] = {u"Name", u"Height", u"DataSet", u"Condition"};
const char16_t* const ObjectProperties[] = {u"Name", u"Left", u"Top", u"Width", u"Height", u"Text", u"Format",
                                            u"FontName", u"FontSize", u"Bold", u"Italic", u"Frame"};

// Packs a selection into a number, not a real address. Object 3 of band 2 becomes 2000004, band 2
// itself (Object -1) 2000000, and band 0 itself a null pointer, which is still a valid code.
// Object indexes must stay below 999999 to keep out of the next band.
void* NodeData(int32_t Band, int32_t Object) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(Band) * 1000000 + Object + 1);
}

std::u16string Length(double Value) { return FloatToGeneralStr(Value, 0, u'.'); }

// A length typed into the grid; the old value stays when the text is not a length.
void ReadLength(const std::u16string& Text, double& Value) {
  static const TFormatSettings Point;
  double D = 0;
  // Negative values pass, as Left and Top may be negative. The limit matches the template
  // reader's, so "1500" leaves Value alone.
  if (TryStrToFloat(Text, D, Point) && std::isfinite(D) && std::fabs(D) <= 1000) Value = D;
}

}  // namespace

TReportDesigner::TReportDesigner(TComponent* AOwner, const TReportTemplate& Template)
    : TForm(AOwner), FTemplate(Template) {
  SetCaption(u"Report Designer" + (Template.Name.empty() ? std::u16string() : u" - " + Template.Name));
  SetPosition(poMainFormCenter);
  SetClientWidth(900);
  SetClientHeight(600);
  Buttons = Make<TPanel>(this);
  Buttons->SetParent(this);
  Buttons->SetAlign(alBottom);
  Buttons->SetHeight(40);
  Buttons->SetBevelOuter(bvNone);
  SaveButton = Make<TButton>(this);
  SaveButton->SetParent(Buttons);
  SaveButton->SetCaption(u"&Save");
  SaveButton->SetBounds(730, 8, 75, 25);
  SaveButton->OnClick = [this](TObject*) { Save(); };
  CancelButton = Make<TButton>(this);
  CancelButton->SetParent(Buttons);
  CancelButton->SetCaption(u"Cancel");
  CancelButton->SetBounds(815, 8, 75, 25);
  CancelButton->SetCancel(true);
  CancelButton->OnClick = [this](TObject*) { SetModalResult(mrCancel); };
  Tree = Make<TTreeView>(this);
  Tree->SetParent(this);
  Tree->SetAlign(alLeft);
  Tree->SetWidth(240);
  // The grid above the text, both right of the tree.
  auto* Right = Make<TPanel>(this);
  Right->SetParent(this);
  Right->SetAlign(alClient);
  Right->SetBevelOuter(bvNone);
  Properties = Make<TStringGrid>(this);
  Properties->SetParent(Right);
  Properties->SetAlign(alTop);
  Properties->SetHeight(250);
  Properties->SetColCount(2);
  Properties->SetRowCount(2);
  Properties->SetFixedCols(1);
  Properties->SetFixedRows(1);
  Properties->SetColWidths(0, 120);
  Properties->SetColWidths(1, 500);
  TGridOptions Options = Properties->Options();
  Options += goEditing;
  Properties->SetOptions(Options);
  Source = Make<TCodeEdit>(this);
  Source->SetParent(Right);
  Source->SetAlign(alClient);
  Tree->OnChange = [this](TObject*) {
    // FBand and FObject still name the node being left, so its values are stored before the new
    // node is decoded; the other way round they would land in the new selection.
    TakeProperties();
    FBand = FObject = -1;
    if (TTreeNode* N = Tree->Selected()) {
      const auto Code = reinterpret_cast<intptr_t>(N->Data());
      FBand = static_cast<int32_t>(Code / 1000000);
      FObject = static_cast<int32_t>(Code % 1000000) - 1;
    }
    ShowProperties();
  };
  Rebuild();
}

void TReportDesigner::Rebuild() {
  // With no selection TakeProperties returns at once, so an OnChange raised by the clearing does
  // not store stale grid values.
  FBand = FObject = -1;
  Tree->Clear();
  for (size_t B = 0; B < FTemplate.Bands.size(); ++B) {
    const TReportBand& Band = FTemplate.Bands[B];
    TTreeNode* Node = Tree->AddChild(nullptr, std::u16string(BandKindNames[Band.Kind]) + u": " + Band.Name);
    Node->SetData(NodeData(static_cast<int32_t>(B), -1));
    for (size_t O = 0; O < Band.Objects.size(); ++O) {
      const TReportObject& Object = Band.Objects[O];
      TTreeNode* Child = Tree->AddChild(Node, std::u16string(ObjectKindNames[Object.Kind]) + u": " + Object.Name);
      Child->SetData(NodeData(static_cast<int32_t>(B), static_cast<int32_t>(O)));
    }
    Node->SetExpanded(true);
  }
  ShowProperties();
}

void TReportDesigner::ShowProperties() {
  Properties->SetCells(0, 0, u"Property");
  Properties->SetCells(1, 0, u"Value");
  std::vector<std::pair<std::u16string, std::u16string>> Rows;
  if (FBand >= 0 && FObject < 0) {
    const TReportBand& B = FTemplate.Bands[static_cast<size_t>(FBand)];
    Rows = {{BandProperties[0], B.Name}, {BandProperties[1], Length(B.Height)}, {BandProperties[2], B.DataSet},
            {BandProperties[3], B.Condition}};
  } else if (FBand >= 0) {
    const TReportObject& O = FTemplate.Bands[static_cast<size_t>(FBand)].Objects[static_cast<size_t>(FObject)];
    Rows = {{ObjectProperties[0], O.Name},       {ObjectProperties[1], Length(O.Left)},
            {ObjectProperties[2], Length(O.Top)}, {ObjectProperties[3], Length(O.Width)},
            {ObjectProperties[4], Length(O.Height)}, {ObjectProperties[5], O.Text},
            {ObjectProperties[6], O.Format},      {ObjectProperties[7], O.FontName},
            {ObjectProperties[8], IntToStr(O.FontSize)}, {ObjectProperties[9], O.Bold ? u"1" : u"0"},
            {ObjectProperties[10], O.Italic ? u"1" : u"0"}, {ObjectProperties[11], O.Frame ? u"1" : u"0"}};
  }
  // A band needs 4 rows plus the header, an object 12 plus the header. The minimum of 2 leaves a
  // blank row under the fixed header when nothing is selected.
  Properties->SetRowCount(static_cast<int32_t>(Rows.size()) + 1 < 2 ? 2 : static_cast<int32_t>(Rows.size()) + 1);
  Properties->SetCells(0, 1, u"");
  Properties->SetCells(1, 1, u"");
  for (size_t R = 0; R < Rows.size(); ++R) {
    Properties->SetCells(0, static_cast<int32_t>(R) + 1, Rows[R].first);
    Properties->SetCells(1, static_cast<int32_t>(R) + 1, Rows[R].second);
  }
  Source->SetText(WriteReportTemplate(FTemplate));
}

// Stores the grid into the selected band or object, and does nothing when the indexes or the row
// count do not fit. Fields without a row, such as Color or Align, keep their values.
void TReportDesigner::TakeProperties() {
  if (FBand < 0 || FBand >= static_cast<int32_t>(FTemplate.Bands.size())) return;
  auto Value = [this](int32_t Row) { return Properties->Cells(1, Row + 1); };
  TReportBand& B = FTemplate.Bands[static_cast<size_t>(FBand)];
  if (FObject < 0) {
    if (Properties->RowCount() < 5) return;
    B.Name = Value(0);
    ReadLength(Value(1), B.Height);
    // ReadLength lets negatives through, but the template reader refuses a height below 0.
    if (B.Height < 0) B.Height = 0;
    B.DataSet = Value(2);
    B.Condition = Value(3);
    return;
  }
  if (FObject >= static_cast<int32_t>(B.Objects.size()) || Properties->RowCount() < 13) return;
  TReportObject& O = B.Objects[static_cast<size_t>(FObject)];
  O.Name = Value(0);
  ReadLength(Value(1), O.Left);
  ReadLength(Value(2), O.Top);
  ReadLength(Value(3), O.Width);
  ReadLength(Value(4), O.Height);
  // The reader refuses negative sizes, so a width typed as -50 becomes 50.
  O.Width = std::fabs(O.Width);
  O.Height = std::fabs(O.Height);
  O.Text = Value(5);
  O.Format = Value(6);
  if (!Value(7).empty()) O.FontName = Value(7);
  int32_t Size = 0;
  if (TryStrToInt(Value(8), Size) && Size >= 1 && Size <= 400) O.FontSize = Size;
  // Text other than "1", even "true", switches the flag off.
  O.Bold = Value(9) == u"1";
  O.Italic = Value(10) == u"1";
  O.Frame = Value(11) == u"1";
}

bool TReportDesigner::Commit() {
  if (Source->Modified()) {
    // A local target keeps FTemplate and the tree as they were when the text is refused.
    TReportTemplate T;
    try {
      // A foreign root element gives false instead of an exception; throwing here sends both cases
      // to the same message.
      if (!ReadReportTemplate(Source->Text(), T)) throw EReportError(u"The text is not a report template of this system");
    } catch (const EReportError& E) {
      MessageDlg(E.Message(), mtError, TMsgDlgButtons{mbOK});
      return false;
    }
    FTemplate = std::move(T);
    Rebuild();
    return true;
  }
  TakeProperties();
  Source->SetText(WriteReportTemplate(FTemplate));
  return true;
}

// Walks bands and root nodes in step, relying on Rebuild's one node per band in the same order. A
// band's name is tested before its objects' names, the first match wins, and case matters, unlike
// in FindObject.
bool TReportDesigner::SelectNamed(std::u16string_view Name) {
  TTreeNode* Node = Tree->GetFirstNode();
  for (size_t B = 0; B < FTemplate.Bands.size() && Node != nullptr; ++B, Node = Node->GetNextSibling()) {
    if (FTemplate.Bands[B].Name == Name) {
      Tree->SetSelected(Node);
      return true;
    }
    for (size_t O = 0; O < FTemplate.Bands[B].Objects.size(); ++O)
      if (FTemplate.Bands[B].Objects[O].Name == Name) {
        Tree->SetSelected(Node->Item(static_cast<int32_t>(O)));
        return true;
      }
  }
  return false;
}

// A refused text keeps the window open. OnSave runs before the modal result is set, so an
// exception from it leaves the result unset.
void TReportDesigner::Save() {
  if (!Commit()) return;
  if (OnSave) OnSave(WriteReportTemplate(FTemplate));
  SetModalResult(mrOk);
}

}  // namespace kvr
