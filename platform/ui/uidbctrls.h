// The data-aware controls: the basic controls bound to one field each through a TDBBinder (edit, label,
// memo, check box, combo box, spin edit, picture), the navigator that moves and edits a data set, and
// the control grid that repeats one panel of controls per record. GUI thread only.
#pragma once

#include "platform/ui/uidbbinder.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvr {

// What every data-aware twin adds to its control: DataSource and DataField (a field named first is
// resolved when the source arrives), a ReadOnly flag of its link, Escape and Enter through the binder,
// and leaving that runs nothing further (OnExit included) when the field refuses the value.
template <class TBase>
class TDBControl : public TBase, public TDBBindable {
 public:
  TDataSource* DataSource() const { return FBinder.DataSource(); }
  void SetDataSource(TDataSource* Value) { FBinder.SetDataSource(Value); }
  const std::u16string& DataField() const { return FBinder.DataField(); }
  void SetDataField(const std::u16string& Value) { FBinder.SetDataField(Value); }
  TField* Field() const { return FBinder.Field(); }
  bool ReadOnly() const { return FBinder.ReadOnly(); }
  void SetReadOnly(bool Value) { FBinder.SetReadOnly(Value); }
  TDBBinder& Binder() override { return FBinder; }
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override {
    if (Shift.Empty() && FBinder.KeyDown(Key)) return true;
    return TBase::ChildKeyDown(Key, Shift);
  }

 protected:
  TDBControl(TComponent* AOwner, TBindKind Kind) : TBase(AOwner), FBinder(*this, Kind) {}
  void DoExit() override {
    if (FBinder.Exit()) TBase::DoExit();
  }
  TDBBinder FBinder;
};

// The wiring of each basic control to a binder, shared by the twins here and those of the editors set:
// the shown and read value, the read-only state and the user's changes.
void BindLineEdit(TDBBinder& Binder, TEdit& Edit);
void BindMemo(TDBBinder& Binder, TMemo& Memo);
// Bytes that are no picture show nothing; a picture of another kind is written as JPEG.
void BindPicture(TDBBinder& Binder, TPictureEdit& Edit);

// A one-line edit of the field's text; Escape before leaving restores it, Enter writes it.
class TDBEdit : public TDBControl<TEdit> {
 public:
  explicit TDBEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBEdit"; }
};

// Shows the field's display text; takes no input.
class TDBText : public TLabel, public TDBBindable {
 public:
  explicit TDBText(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBText"; }
  TDataSource* DataSource() const { return FBinder.DataSource(); }
  void SetDataSource(TDataSource* Value) { FBinder.SetDataSource(Value); }
  const std::u16string& DataField() const { return FBinder.DataField(); }
  void SetDataField(const std::u16string& Value) { FBinder.SetDataField(Value); }
  TField* Field() const { return FBinder.Field(); }
  TDBBinder& Binder() override { return FBinder; }

 private:
  TDBBinder FBinder;
};

// A multi-line edit of a text or memo field; Enter makes a new line.
class TDBMemo : public TDBControl<TMemo> {
 public:
  explicit TDBMemo(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBMemo"; }
};

// A check box of a Boolean field; a null field shows grayed when AllowGrayed, else unchecked, and the
// grayed state writes null.
class TDBCheckBox : public TDBControl<TCheckBox> {
 public:
  explicit TDBCheckBox(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBCheckBox"; }
};

// A combo box of the field's text: an item picked or a text typed.
class TDBComboBox : public TDBControl<TComboBox> {
 public:
  explicit TDBComboBox(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBComboBox"; }
};

// A spin edit of an integer field: a null field shows empty, and emptying the edit writes null.
class TDBSpinEdit : public TDBControl<TSpinEdit> {
 public:
  explicit TDBSpinEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBSpinEdit"; }
};

// A picture of a BLOB field: the field's bytes are shown as the picture they hold (bytes that are no
// picture show nothing and leave the field as it is); a picture pasted, loaded or cleared by the user
// is written as JPEG.
class TDBImage : public TDBControl<TPictureEdit> {
 public:
  explicit TDBImage(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBImage"; }

 protected:
  void UserChanged() override;
  bool Editable() const override { return FBinder.CanModify(); }
};

enum TNavigateBtn : uint8_t { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
using TNavigateBtns = TSet<TNavigateBtn, 16>;

// A row of buttons that move and edit the data set of DataSource; Up and Down (Page Up, Page Down, Home
// and End too) move it while the navigator has the focus. Buttons that cannot act are disabled.
class TDBNavigator : public TWinControl {
 public:
  explicit TDBNavigator(TComponent* AOwner);
  ~TDBNavigator() override;
  std::u16string ClassName() const override { return u"TDBNavigator"; }
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  TNavigateBtns VisibleButtons() const { return FVisibleButtons; }
  void SetVisibleButtons(TNavigateBtns Value);
  // Does what Button does (nothing without an open data set).
  void BtnClick(TNavigateBtn Button);
  // The button's control, for tests and hints.
  TButton* Button(TNavigateBtn Button) const { return FButtons[Button]; }
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;

 protected:
  void Resized() override;

 private:
  class TLink;
  void UpdateButtons();
  void PlaceButtons();
  std::unique_ptr<TLink> FLink;
  TButton* FButtons[nbRefresh + 1] = {};
  TNavigateBtns FVisibleButtons{nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh};
};

// One panel of controls repeated per record: ColCount × RowCount panels of PanelWidth × PanelHeight,
// filled across then down, each showing one record of the window. The controls placed on Panel() are
// the current record's; the other panels show pictures of them over their own records. A click on a
// panel makes its record current; Up, Down, Left, Right, Page Up and Page Down move through the records.
// The current record's panel is drawn in SelectedColor.
class TDBCtrlGrid : public TWinControl {
 public:
  explicit TDBCtrlGrid(TComponent* AOwner);
  ~TDBCtrlGrid() override;
  std::u16string ClassName() const override { return u"TDBCtrlGrid"; }
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  int32_t ColCount() const { return FColCount; }
  void SetColCount(int32_t Value);
  int32_t RowCount() const { return FRowCount; }
  void SetRowCount(int32_t Value);
  int32_t PanelCount() const { return FColCount * FRowCount; }
  int32_t PanelWidth() const { return FPanelWidth; }
  int32_t PanelHeight() const { return FPanelHeight; }
  void SetPanelSize(int32_t Width, int32_t Height);
  // Where the controls of the current record go (its children are repeated on every panel).
  TPanel* Panel() const { return FPanel; }
  // The panel of the current record, 0 to PanelCount - 1.
  int32_t PanelIndex() const;
  // Makes the record of panel Index current; nothing for a panel without a record.
  void SetPanelIndex(int32_t Index);
  // The panel's place in the grid's coordinates.
  TRect PanelRect(int32_t Index) const;
  // Whether panel Index shows a record.
  bool PanelHasRecord(int32_t Index) const;
  // Runs Read while the data set's fields read the record of panel Index; false for a panel without one.
  bool ReadPanel(int32_t Index, const std::function<void()>& Read) const;
  TColor SelectedColor() const { return FSelectedColor; }
  void SetSelectedColor(TColor Value);
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;
  // A press at Pos (grid coordinates) from the grid's widget.
  void PanelPressed(TPoint Pos);

 protected:
  void Resized() override;

 private:
  class TLink;
  friend class TCtrlGridWidget;
  void Layout();
  // Pictures the panel's controls over each record of the window but the current one.
  void TakeSnapshots();
  std::unique_ptr<TLink> FLink;
  TPanel* FPanel = nullptr;
  struct TSnapshots;
  std::unique_ptr<TSnapshots> FSnapshots;
  bool FSnapping = false;
  int32_t FColCount = 1, FRowCount = 3;
  int32_t FPanelWidth = 200, FPanelHeight = 72;
  TColor FSelectedColor = clHighlight;
};

}  // namespace kvr
