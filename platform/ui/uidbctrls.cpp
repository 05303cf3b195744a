/*
 * Ties standard controls to fields through TDBBinder, and builds a navigator and a record grid on
 * data links of their own. Each bound control fills in the binder's functions, connects the signal
 * of a user's change to Changed and last calls ShowField, which needs those functions in place.
 * The navigator and the grid each hold a TLink whose notifications end in UpdateButtons or Layout.
 * The grid has a single live panel, at the current record. The other records are pictures of that
 * panel, taken while its binders show each record in turn.
 */
#include "platform/ui/uidbctrls.h"

#include "platform/data/dbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QWidget>

#include <algorithm>

namespace kvr {

// ---- Wiring ----

void BindLineEdit(TDBBinder& Binder, TEdit& Edit) {
  // Both functions hold the edit by reference, so it must live as long as the binder can call
  // them.
  Binder.BindText([&Edit] { return Edit.Text(); }, [&Edit](const std::u16string& V) { Edit.SetText(V); });
  // The qualified name calls TEdit's own setter, whatever a derived class defines under that name.
  Binder.ShowReadOnly = [&Edit](bool Value) { Edit.TEdit::SetReadOnly(Value); };
  // textEdited comes only from the user's typing, not from setText, so showing a field does not
  // reach Changed from here.
  QObject::connect(WidgetAs<QLineEdit>(&Edit), &QLineEdit::textEdited, WidgetOf(&Edit), [&Binder] { Binder.Changed(); });
}

void BindMemo(TDBBinder& Binder, TMemo& Memo) {
  Binder.BindText([&Memo] { return Memo.Text(); }, [&Memo](const std::u16string& V) { Memo.SetText(V); });
  // Enter has to add a line to the text, so it must not write the record.
  Binder.SetEnterUpdates(false);
  Binder.ShowReadOnly = [&Memo](bool Value) { Memo.TMemo::SetReadOnly(Value); };
  // Unlike textEdited, textChanged also fires when the text is set by code. Only the binder's
  // FShowing flag keeps a shown field from counting as an edit.
  QObject::connect(WidgetAs<QPlainTextEdit>(&Memo), &QPlainTextEdit::textChanged, WidgetOf(&Memo),
                   [&Binder] { Binder.Changed(); });
}

void BindPicture(TDBBinder& Binder, TPictureEdit& Edit) {
  Binder.SetEnterUpdates(false);
  // Null and zero-length bytes both show no picture, without trying to load one.
  Binder.ShowValue = [&Edit](const Variant& V) {
    if (V.IsEmptyOrNull() || V.Bytes().empty()) {
      Edit.ShowPicture(nullptr);
      return;
    }
    TPicture Shown;
    try {
      Shown.LoadFromBytes(V.Bytes().data(), V.Bytes().size());
    } catch (const EInvalidGraphic&) {
      // Bytes that are no picture show nothing; the field keeps them.
      Edit.ShowPicture(nullptr);
      return;
    }
    Edit.ShowPicture(Shown.Graphic());
  };
  // A JPEG picture gives its own bytes, while a graphic of another class is first assigned to a
  // TJPEGImage. A bitmap put into the edit is thus stored as JPEG data. No graphic, or an empty
  // one, answers Null, which clears the field.
  Binder.ReadValue = [&Edit] {
    TGraphic* Graphic = Edit.Picture().Graphic();
    if (Graphic == nullptr || Graphic->Empty()) return Variant::Null();
    if (dynamic_cast<TJPEGImage*>(Graphic) != nullptr) return Variant::FromBytes(Graphic->SaveToBytes());
    TJPEGImage Jpeg;
    Jpeg.Assign(Graphic);
    return Variant::FromBytes(Jpeg.SaveToBytes());
  };
}

// ---- The twins ----

TDBEdit::TDBEdit(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  BindLineEdit(FBinder, *this);
  // Without a field yet, this shows empty text and makes the edit read-only from the start. It
  // must follow the binding, as ShowValue and ReadValue do not exist before it.
  FBinder.ShowField();
}

TDBText::TDBText(TComponent* AOwner) : TLabel(AOwner), FBinder(*this, bkText) {
  // The value passed in is ignored in favour of the field's DisplayText, so the label shows the
  // text as the field formats it. ReadValue stays empty, so the label never writes.
  FBinder.ShowValue = [this](const Variant&) {
    TField* F = FBinder.Field();
    SetCaption(F != nullptr && !F->IsNull() ? F->DisplayText() : std::u16string());
  };
}

TDBMemo::TDBMemo(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  BindMemo(FBinder, *this);
  FBinder.ShowField();
}

TDBCheckBox::TDBCheckBox(TComponent* AOwner) : TDBControl(AOwner, bkChecked) {
  FBinder.SetEnterUpdates(false);
  FBinder.ShowValue = [this](const Variant& V) {
    // A null field shows grayed only when AllowGrayed is on, and otherwise looks the same as
    // False. Reading maps cbGrayed back to Null, so a three-state box can also store null.
    if (V.IsEmptyOrNull()) SetState(AllowGrayed() ? cbGrayed : cbUnchecked);
    else SetChecked(V.Bool());
  };
  FBinder.ReadValue = [this] { return State() == cbGrayed ? Variant::Null() : Variant::FromBoolean(Checked()); };
  // Connected after the check box's own handler: the state is the user's by now.
  QObject::connect(WidgetAs<QCheckBox>(this), &QCheckBox::clicked, WidgetOf(this), [this] { FBinder.Changed(); });
  FBinder.ShowField();
}

TDBComboBox::TDBComboBox(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  FBinder.BindText([this] { return Text(); }, [this](const std::u16string& V) { SetText(V); });
  FBinder.ShowReadOnly = [this](bool Value) {
    // lineEdit() is null while the combo box is not editable. A pick in such a box still passes
    // through Changed, which shows the field again when the data set cannot be edited.
    if (QLineEdit* Line = WidgetAs<QComboBox>(this)->lineEdit()) Line->setReadOnly(Value);
  };
  auto* W = WidgetAs<QComboBox>(this);
  // activated fires when the user picks an item, even the same one again, and not when code
  // changes the index.
  QObject::connect(W, &QComboBox::activated, W, [this] { FBinder.Changed(); });
  // Showing the items again is no edit.
  QObject::connect(W, &QComboBox::editTextChanged, W, [this] {
    if (!Syncing()) FBinder.Changed();
  });
  FBinder.ShowField();
}

TDBSpinEdit::TDBSpinEdit(TComponent* AOwner) : TDBControl(AOwner, bkInteger) {
  // Lets the edit stand empty, which is how a null field is shown and how the user enters null.
  // Without it null could not be told from a number.
  SetAllowEmpty(true);
  FBinder.ShowValue = [this](const Variant& V) {
    if (V.IsEmptyOrNull()) Clear();
    else SetValue(static_cast<int32_t>(V.Int()));
  };
  FBinder.ReadValue = [this] { return IsEmpty() ? Variant::Null() : Variant::FromInt64(Value()); };
  FBinder.ShowReadOnly = [this](bool Value) { WidgetAs<QDoubleSpinBox>(this)->setReadOnly(Value); };
  // The edit's own text, so that emptying it (which changes no number) counts too.
  auto* W = WidgetAs<QDoubleSpinBox>(this);
  QObject::connect(W->findChild<QLineEdit*>(), &QLineEdit::textEdited, W, [this] { FBinder.Changed(); });
  FBinder.ShowField();
}

TDBImage::TDBImage(TComponent* AOwner) : TDBControl(AOwner, bkBytes) {
  BindPicture(FBinder, *this);
  FBinder.ShowField();
}

// The binder goes first, so the data set is already in edit state when the inherited handling
// runs. If editing was refused, the edit shows the field's picture again by then.
void TDBImage::UserChanged() {
  FBinder.Changed();
  TPictureEdit::UserChanged();
}

// ---- TDBNavigator ----

class TDBNavigator::TLink : public TDataLink {
 public:
  explicit TLink(TDBNavigator& Navigator) : FNavigator(Navigator) {}

 protected:
  // Opening or closing, a change of edit state and a move to another record each alter which
  // buttons apply, so all three recompute the whole set.
  void ActiveChanged() override { FNavigator.UpdateButtons(); }
  void EditingChanged() override { FNavigator.UpdateButtons(); }
  void DataSetChanged() override { FNavigator.UpdateButtons(); }

 private:
  TDBNavigator& FNavigator;
};

namespace {

// Both tables are indexed by TNavigateBtn from nbFirst to nbRefresh, so their order must follow
// the enum. A new button needs an entry in each, in the same place.
const char16_t* const NavigatorCaptions[] = {u"|<", u"<", u">", u">|", u"+", u"-", u"Edit", u"Post", u"Cancel", u"Refresh"};
const char16_t* const NavigatorHints[] = {u"First record", u"Prior record", u"Next record", u"Last record",
                                          u"Insert record", u"Delete record", u"Edit record", u"Post edit",
                                          u"Cancel edit", u"Refresh data"};

}  // namespace

TDBNavigator::TDBNavigator(TComponent* AOwner) : TWinControl(AOwner), FLink(std::make_unique<TLink>(*this)) {
  auto* W = new QWidget();
  // Its buttons take no focus: the navigator itself does, for its keys.
  W->setFocusPolicy(Qt::StrongFocus);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  for (int32_t I = nbFirst; I <= nbRefresh; ++I) {
    auto* B = Make<TButton>(this);
    B->SetParent(this);
    B->SetTabStop(false);
    B->SetCaption(NavigatorCaptions[I]);
    B->SetHint(NavigatorHints[I]);
    B->OnClick = [this, I](TObject*) { BtnClick(static_cast<TNavigateBtn>(I)); };
    FButtons[I] = B;
  }
  SetBounds(0, 0, 320, 25);
  UpdateButtons();
}

// Leaves the source while the navigator's members still exist, since a notification from the link
// runs UpdateButtons on them.
TDBNavigator::~TDBNavigator() { FLink->SetDataSource(nullptr); }

TDataSource* TDBNavigator::DataSource() const { return FLink->DataSource(); }

void TDBNavigator::SetDataSource(TDataSource* Value) {
  FLink->SetDataSource(Value);
  UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(TNavigateBtns Value) {
  FVisibleButtons = Value;
  PlaceButtons();
}

void TDBNavigator::Resized() {
  TWinControl::Resized();
  PlaceButtons();
}

void TDBNavigator::PlaceButtons() {
  int32_t Count = 0;
  for (int32_t I = nbFirst; I <= nbRefresh; ++I) Count += FVisibleButtons.Contains(static_cast<TNavigateBtn>(I));
  // Resizing or a link event can come before the constructor has made the buttons, and there is
  // nothing to place then.
  if (FButtons[0] == nullptr) return;
  // Shown buttons share the width equally and hidden ones leave no gap. With 320 pixels, ten
  // buttons get 32 each, while three get 106 and 2 pixels stay free at the right. With none shown,
  // the test avoids dividing by zero.
  const int32_t Each = Count > 0 ? Width() / Count : 0;
  int32_t X = 0;
  for (int32_t I = nbFirst; I <= nbRefresh; ++I) {
    const bool Shown = FVisibleButtons.Contains(static_cast<TNavigateBtn>(I));
    FButtons[I]->SetVisible(Shown);
    if (!Shown) continue;
    FButtons[I]->SetBounds(X, 0, Each, Height());
    X += Each;
  }
}

void TDBNavigator::UpdateButtons() {
  if (FButtons[0] == nullptr) return;
  // A data set that is not open counts as none, which disables every button below.
  TDataSet* D = FLink->Active() ? FLink->DataSet() : nullptr;
  const bool Browsing = D != nullptr && D->State() == dsBrowse;
  const bool Editing = D != nullptr && (D->State() == dsEdit || D->State() == dsInsert);
  // Posting and cancelling do not depend on this, so an edit already begun can still be ended
  // after the link turns read-only.
  const bool CanModify = D != nullptr && D->CanModify() && !FLink->ReadOnly();
  const bool Empty = D == nullptr || D->IsEmpty();
  FButtons[nbFirst]->SetEnabled(D != nullptr && !D->Bof());
  FButtons[nbPrior]->SetEnabled(D != nullptr && !D->Bof());
  FButtons[nbNext]->SetEnabled(D != nullptr && !D->Eof());
  FButtons[nbLast]->SetEnabled(D != nullptr && !D->Eof());
  FButtons[nbInsert]->SetEnabled(CanModify);
  // Deleting needs a record and no edit in progress, whereas inserting is offered on an empty data
  // set and during an edit too.
  FButtons[nbDelete]->SetEnabled(CanModify && Browsing && !Empty);
  FButtons[nbEdit]->SetEnabled(CanModify && Browsing);
  FButtons[nbPost]->SetEnabled(Editing);
  FButtons[nbCancel]->SetEnabled(Editing);
  FButtons[nbRefresh]->SetEnabled(Browsing);
}

// Serves both the buttons and the keys. It looks up the data set afresh at each call and does
// nothing when none is open.
void TDBNavigator::BtnClick(TNavigateBtn Button) {
  TDataSet* D = FLink->Active() ? FLink->DataSet() : nullptr;
  if (D == nullptr) return;
  switch (Button) {
    case nbFirst: D->First(); break;
    case nbPrior: D->Prior(); break;
    case nbNext: D->Next(); break;
    case nbLast: D->Last(); break;
    case nbInsert: D->Insert(); break;
    case nbDelete:
      if (MessageDlg(u"Delete record?", mtConfirmation, mbOKCancel) == mrOk) D->Delete();
      break;
    case nbEdit: D->Edit(); break;
    case nbPost: D->Post(); break;
    case nbCancel: D->Cancel(); break;
    case nbRefresh: D->Refresh(); break;
  }
  UpdateButtons();
}

bool TDBNavigator::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  TDataSet* D = FLink->Active() ? FLink->DataSet() : nullptr;
  // A key held with Shift, Ctrl or Alt is left to the inherited handling, as are all keys while no
  // data set is open.
  if (D == nullptr || !Shift.Empty()) return TWinControl::ChildKeyDown(Key, Shift);
  switch (Key) {
    // Keys work even when the matching button is hidden by VisibleButtons, because they call
    // BtnClick directly.
    case VK_DOWN: BtnClick(nbNext); return true;
    case VK_UP: BtnClick(nbPrior); return true;
    case VK_HOME: BtnClick(nbFirst); return true;
    case VK_END: BtnClick(nbLast); return true;
    default: return TWinControl::ChildKeyDown(Key, Shift);
  }
}

// ---- TDBCtrlGrid ----

class TDBCtrlGrid::TLink : public TDataLink {
 public:
  explicit TLink(TDBCtrlGrid& Grid) : FGrid(Grid) {}

 protected:
  // A changed field value needs a new layout as well, since the pictures of the other panels show
  // field values.
  void ActiveChanged() override { FGrid.Layout(); }
  void DataSetChanged() override { FGrid.Layout(); }
  void RecordChanged(TField*) override { FGrid.Layout(); }

 private:
  TDBCtrlGrid& FGrid;
};

// One picture for each panel, at the panel's index. The entries of the current panel and of panels
// without a record stay null.
struct TDBCtrlGrid::TSnapshots {
  std::vector<QPixmap> Panels;
};

// Paints the panels of the records beside the current one; a press picks a panel.
class TCtrlGridWidget : public QWidget {
 public:
  explicit TCtrlGridWidget(TDBCtrlGrid& Grid) : FGrid(Grid) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    P.fillRect(rect(), QColorOf(FGrid.Color()));
    const int32_t Active = FGrid.PanelIndex();
    for (int32_t I = 0; I < FGrid.PanelCount(); ++I) {
      // The live panel covers the current record's place, so nothing is painted there. Panels past
      // the last record keep the background.
      if (I == Active || !FGrid.PanelHasRecord(I)) continue;
      const QRect R = QtRect(FGrid.PanelRect(I));
      // The list has the size of the last TakeSnapshots. It can be shorter than PanelCount() when
      // columns or rows were added while a record was being edited, as no new pictures are taken
      // then.
      if (I < static_cast<int32_t>(FGrid.FSnapshots->Panels.size()) && !FGrid.FSnapshots->Panels[I].isNull())
        P.drawPixmap(R.topLeft(), FGrid.FSnapshots->Panels[I]);
      P.setPen(QColor(160, 160, 160));
      // A one-pixel pen draws the right and bottom edges one pixel beyond the given size. For a
      // panel 100 wide, the frame must be 99 wide to end on the panel's last pixel.
      P.drawRect(R.adjusted(0, 0, -1, -1));
    }
  }
  void mousePressEvent(QMouseEvent* Event) override {
    const QPoint At = Event->position().toPoint();
    FGrid.CallEvent([&] { FGrid.PanelPressed(TPoint{At.x(), At.y()}); });
  }

 private:
  TDBCtrlGrid& FGrid;
};

// Calls here that set the size or colour may come back through Resized to Layout, which returns
// while FPanel is still null. The link's buffer count has to equal the number of panels, as each
// buffered record fills one panel.
TDBCtrlGrid::TDBCtrlGrid(TComponent* AOwner)
    : TWinControl(AOwner), FLink(std::make_unique<TLink>(*this)), FSnapshots(std::make_unique<TSnapshots>()) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TCtrlGridWidget(*this)));
  SetColor(clWindow);
  FPanel = Make<TPanel>(this);
  FPanel->SetBevelOuter(bvNone);
  FPanel->SetParent(this);
  FPanel->SetColor(FSelectedColor);
  FLink->SetBufferCount(PanelCount());
  SetBounds(0, 0, FPanelWidth * FColCount, FPanelHeight * FRowCount);
}

TDBCtrlGrid::~TDBCtrlGrid() { FLink->SetDataSource(nullptr); }

TDataSource* TDBCtrlGrid::DataSource() const { return FLink->DataSource(); }

void TDBCtrlGrid::SetDataSource(TDataSource* Value) {
  FLink->SetDataSource(Value);
  Layout();
}

void TDBCtrlGrid::SetColCount(int32_t Value) {
  // At least one column is kept, because Resized, PanelRect and PanelPressed divide by the count.
  FColCount = std::max(1, Value);
  // The link must buffer the new number of records before the layout, which asks it how many
  // panels are filled.
  FLink->SetBufferCount(PanelCount());
  SetPanelSize(FPanelWidth, FPanelHeight);
}

void TDBCtrlGrid::SetRowCount(int32_t Value) {
  FRowCount = std::max(1, Value);
  FLink->SetBufferCount(PanelCount());
  SetPanelSize(FPanelWidth, FPanelHeight);
}

void TDBCtrlGrid::SetPanelSize(int32_t Width, int32_t Height) {
  FPanelWidth = std::max(1, Width);
  FPanelHeight = std::max(1, Height);
  // The panel size is kept and the grid grows or shrinks around it: 3 columns of 100 become 4 of
  // 100, from 300 wide to 400.
  SetBounds(Left(), Top(), FPanelWidth * FColCount, FPanelHeight * FRowCount);
  Layout();
}

void TDBCtrlGrid::SetSelectedColor(TColor Value) {
  FSelectedColor = Value;
  FPanel->SetColor(Value);
}

void TDBCtrlGrid::Resized() {
  TWinControl::Resized();
  // Here the grid's size is given and the panels follow, the reverse of SetPanelSize. A client
  // width of 302 with 4 columns gives panels of 75 and leaves 2 pixels over at the right.
  FPanelWidth = std::max(1, ClientWidth() / FColCount);
  FPanelHeight = std::max(1, ClientHeight() / FRowCount);
  Layout();
}

// This is the record's place in the link's buffer, not its number in the data set. It changes when
// the buffer scrolls, so read it again after each move.
int32_t TDBCtrlGrid::PanelIndex() const { return FLink->ActiveRecord(); }

TRect TDBCtrlGrid::PanelRect(int32_t Index) const {
  // Panels fill row by row. With 3 columns of 100 x 50, index 4 is column 1 of row 1, at (100,
  // 50).
  return Bounds((Index % FColCount) * FPanelWidth, (Index / FColCount) * FPanelHeight, FPanelWidth, FPanelHeight);
}

bool TDBCtrlGrid::PanelHasRecord(int32_t Index) const { return Index >= 0 && Index < FLink->RecordCount(); }

bool TDBCtrlGrid::ReadPanel(int32_t Index, const std::function<void()>& Read) const {
  return FLink->ReadRecord(Index, Read);
}

void TDBCtrlGrid::SetPanelIndex(int32_t Index) {
  // A press on a panel without a record, or on the current one, changes nothing.
  if (!PanelHasRecord(Index) || Index == PanelIndex()) return;
  FLink->SetActiveRecord(Index);
}

void TDBCtrlGrid::PanelPressed(TPoint Pos) {
  // Pixels outside the panels must go before the division. With 3 columns of 100, X = 301 would
  // give column 3, which is the first panel of the next row, and X = -1 would round to column 0.
  if (Pos.X < 0 || Pos.Y < 0 || Pos.X >= FPanelWidth * FColCount || Pos.Y >= FPanelHeight * FRowCount) return;
  // The inverse of PanelRect: with 3 columns of 100 x 50, a press at (150, 60) gives row 1 and
  // column 1, so index 4.
  SetPanelIndex((Pos.Y / FPanelHeight) * FColCount + Pos.X / FPanelWidth);
}

bool TDBCtrlGrid::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  TDataSet* D = FLink->Active() ? FLink->DataSet() : nullptr;
  if (D == nullptr || !Shift.Empty()) return TWinControl::ChildKeyDown(Key, Shift);
  const int32_t Count = PanelCount();
  const int32_t Active = PanelIndex();
  switch (Key) {
    // Records run along the rows, so moving by a whole row of records reaches the panel below in
    // the same column.
    case VK_DOWN: D->MoveBy(FColCount); return true;
    case VK_UP: D->MoveBy(-FColCount); return true;
    case VK_NEXT:
      // The next page shows whole with its first panel current: on to its last record, then back.
      D->MoveBy(2 * Count - 1 - Active);
      D->MoveBy(-PanelIndex());
      return true;
    case VK_PRIOR:
      // A move back past the window's first record shows the page before with it first.
      D->MoveBy(-(Active + Count));
      return true;
    default: return TWinControl::ChildKeyDown(Key, Shift);
  }
}

void TDBCtrlGrid::Layout() {
  // Showing other records during TakeSnapshots can send notifications that lead here. Without the
  // FSnapping test, each would start the pictures again from inside the loop.
  if (FSnapping || FPanel == nullptr) return;
  const int32_t Active = PanelIndex();
  // The panel gets its size before the pictures are taken, because each picture is as large as the
  // panel at that moment.
  FPanel->SetBounds(PanelRect(Active).Left, PanelRect(Active).Top, FPanelWidth, FPanelHeight);
  FPanel->SetVisible(FLink->Active() && FLink->RecordCount() > 0);
  TakeSnapshots();
  Invalidate();
}

namespace {

// Goes down through nested containers, so a bound control inside a group on the panel is found
// too. The list is built anew for each use, since the pointers are good only while those controls
// exist.
void CollectBinders(TWinControl* Parent, std::vector<TDBBinder*>& Out) {
  for (int32_t I = 0; I < Parent->ControlCount(); ++I) {
    TControl* C = Parent->Controls(I);
    if (auto* B = dynamic_cast<TDBBindable*>(C)) Out.push_back(&B->Binder());
    if (auto* W = dynamic_cast<TWinControl*>(C)) CollectBinders(W, Out);
  }
}

}  // namespace

void TDBCtrlGrid::TakeSnapshots() {
  TDataSet* D = FLink->Active() ? FLink->DataSet() : nullptr;
  // While a record is edited only its own panel changes; the pictures of the others stay.
  if (D == nullptr || D->State() != dsBrowse) return;
  std::vector<TDBBinder*> Binders;
  CollectBinders(FPanel, Binders);
  // ShowField would replace the user's value and clear the modified flag, so pictures wait while
  // any control on the panel holds an unwritten change.
  if (std::any_of(Binders.begin(), Binders.end(), [](TDBBinder* B) { return B->Modified(); })) return;
  FSnapping = true;
  // Drops the old pictures, so panels that have lost their record keep none.
  FSnapshots->Panels.assign(static_cast<size_t>(PanelCount()), QPixmap());
  const int32_t Active = PanelIndex();
  // The panel takes the grid's own colour while it is drawn for the other records, so that only
  // the current one appears in FSelectedColor.
  FPanel->SetColor(Color());
  try {
    for (int32_t I = 0; I < FLink->RecordCount(); ++I) {
      if (I == Active) continue;
      FLink->ReadRecord(I, [&] {
        for (TDBBinder* B : Binders) B->ShowField();
      });
      if (QWidget* W = WidgetOf(FPanel)) FSnapshots->Panels[static_cast<size_t>(I)] = W->grab();
    }
  } catch (...) {
    // A failure has to restore as much as success does: the colour, the current record's values
    // and the flag. If FSnapping stayed set, Layout would never run again.
    FPanel->SetColor(FSelectedColor);
    for (TDBBinder* B : Binders) B->ShowField();
    FSnapping = false;
    throw;
  }
  FPanel->SetColor(FSelectedColor);
  // Outside ReadRecord the fields belong to the current record again, so this puts its values back
  // in the live panel. FSnapping is cleared only after that, to hold off Layout until the panel is
  // restored.
  for (TDBBinder* B : Binders) B->ShowField();
  FSnapping = false;
}

}  // namespace kvr
