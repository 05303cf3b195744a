/*
 * Carries values both ways between a control and a data set field, as Variants of one kind per
 * control. A data change reaches OnDataChange, and ShowField reads the field and hands the value
 * to ShowValue. A user's change enters through Changed, which gets the data set into edit state
 * and marks the link modified. UpdateRecord on the link later comes back through OnUpdateData,
 * which takes ReadValue and stores it in the field. The flags FShowing, FEntering and FReturning
 * stop these paths from setting each other off.
 */
#include "platform/ui/uidbbinder.h"

#include "platform/component/cmpexception.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstream.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uiforms.h"

namespace kvr {

namespace {

bool IsTextField(TFieldType Type) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftGuid:
      return true;
    default:
      return false;
  }
}

std::vector<uint8_t> ReadBytes(const TField& Field) {
  // The BLOB stream comes from the data set, so a BLOB field that belongs to none is read with
  // AsBytes, as the other types are.
  if (!IsBlobFieldType(Field.DataType()) || Field.DataSet() == nullptr) return Field.AsBytes();
  std::unique_ptr<TStream> Stream = Field.DataSet()->CreateBlobStream(const_cast<TField&>(Field), bmRead);
  std::vector<uint8_t> Bytes(static_cast<size_t>(Stream->Size()));
  if (!Bytes.empty()) Stream->ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  return Bytes;
}

void WriteBytes(TField& Field, const std::vector<uint8_t>& Bytes) {
  if (!IsBlobFieldType(Field.DataType()) || Field.DataSet() == nullptr) {
    Field.SetAsBytes(Bytes);
    return;
  }
  std::unique_ptr<TStream> Stream = Field.DataSet()->CreateBlobStream(Field, bmWrite);
  if (!Bytes.empty()) Stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

}  // namespace

Variant ReadFieldAs(const TField& Field, TBindKind Kind) {
  if (Field.IsNull()) return Variant::Null();
  switch (Kind) {
    case bkText: return Variant::FromUString(Field.AsString());
    case bkInteger: return Variant::FromInt64(Field.AsLargeInt());
    case bkFloat: return Variant::FromDouble(Field.AsFloat());
    case bkDateTime: return Variant::FromDate(Field.AsDateTime());
    case bkChecked: return Variant::FromBoolean(Field.AsBoolean());
    case bkBytes: return Variant::FromBytes(ReadBytes(Field));
  }
  return Variant::Null();
}

void WriteFieldAs(TField& Field, TBindKind Kind, const Variant& Value) {
  // Bytes() is asked only for bkBytes, and a byte value of length 0 counts as null.
  if (Value.IsEmptyOrNull() || (Kind == bkBytes && Value.Bytes().empty())) {
    Field.Clear();
    return;
  }
  switch (Kind) {
    case bkText:
      // Emptying an edit bound to an integer field makes the field null, since "" is no number
      // there. The same empty text in an ftString field is stored as "".
      if (Value.Text().empty() && !IsTextField(Field.DataType())) Field.Clear();
      else Field.SetAsString(Value.Text());
      return;
    case bkInteger: Field.SetAsLargeInt(Value.Int()); return;
    case bkFloat: Field.SetAsFloat(Value.Float()); return;
    case bkDateTime: Field.SetAsDateTime(Value.Float()); return;
    case bkChecked: Field.SetAsBoolean(Value.Bool()); return;
    case bkBytes: WriteBytes(Field, Value.Bytes()); return;
  }
}

TDBBinder::TDBBinder(TControl& Control, TBindKind Kind)
    : FControl(Control), FKind(Kind), FLink(std::make_unique<TFieldDataLink>()) {
  FLink->SetControl(&Control);
  FLink->OnDataChange = [this] {
    // Putting the data set into edit state re-reads the record: the user's change stays shown.
    if (!FEntering) ShowField();
  };
  FLink->OnEditingChange = [this] { UpdateState(); };
  FLink->OnActiveChange = [this] { UpdateState(); };
  // Until the control has supplied ReadValue, as with a label, nothing is written. FModified is
  // cleared after the write, so when the conversion raises, the change still counts and Escape can
  // still drop it.
  FLink->OnUpdateData = [this] {
    TField* F = FLink->Field();
    if (F == nullptr || !ReadValue) return;
    WriteFieldAs(*F, FKind, ReadValue());
    FModified = false;
  };
}

TDBBinder::~TDBBinder() {
  // The handlers capture this, so none may run once destruction has begun.
  FLink->OnDataChange = nullptr;
  FLink->OnEditingChange = nullptr;
  FLink->OnActiveChange = nullptr;
  FLink->OnUpdateData = nullptr;
  FLink.reset();
}

TDataSource* TDBBinder::DataSource() const { return FLink->DataSource(); }

void TDBBinder::SetDataSource(TDataSource* Value) {
  // Stays set when the source is later taken away. UpdateState then disables a control that lost
  // its source but leaves alone one that was never bound.
  if (Value != nullptr) FBound = true;
  FLink->SetDataSource(Value);
  ShowField();
}

const std::u16string& TDBBinder::DataField() const { return FLink->FieldName(); }

void TDBBinder::SetDataField(const std::u16string& Value) {
  FLink->SetFieldName(Value);
  ShowField();
}

TField* TDBBinder::Field() const { return FLink->Field(); }

bool TDBBinder::ReadOnly() const { return FLink->ReadOnly(); }

void TDBBinder::SetReadOnly(bool Value) {
  FLink->SetReadOnly(Value);
  UpdateState();
}

bool TDBBinder::CanModify() const { return FLink->CanModify(); }

bool TDBBinder::Editing() const { return FLink->Editing(); }

void TDBBinder::BindText(std::function<std::u16string()> GetText, std::function<void(const std::u16string&)> SetText) {
  ShowValue = [SetText = std::move(SetText)](const Variant& V) { SetText(V.IsEmptyOrNull() ? std::u16string() : V.Text()); };
  ReadValue = [GetText = std::move(GetText)] { return Variant::FromUString(GetText()); };
}

void TDBBinder::ShowField() {
  FModified = false;
  if (ShowValue) {
    TField* F = FLink->Field();
    Variant V = F != nullptr ? ReadFieldAs(*F, FKind) : Variant::Null();
    // Setting the control's value can fire its change signal, and Changed ignores that while
    // FShowing is set. The flag must be cleared on the raising path too, or the user's later input
    // would be ignored.
    FShowing = true;
    try {
      ShowValue(V);
    } catch (...) {
      FShowing = false;
      throw;
    }
    FShowing = false;
  }
  UpdateState();
}

void TDBBinder::UpdateState() {
  if (ShowReadOnly) ShowReadOnly(!FLink->CanModify());
  if (!FBound) return;
  // A control whose field went (its source freed, the data set closed) shows empty and takes no input.
  const bool HasField = FLink->Field() != nullptr;
  // FDisabled records that the binder itself did the disabling. A control the program had already
  // disabled is not marked, so the return of the field does not enable it.
  if (!HasField && FControl.Enabled()) {
    FControl.SetEnabled(false);
    FDisabled = true;
  } else if (HasField && FDisabled) {
    FControl.SetEnabled(true);
    FDisabled = false;
  }
}

void TDBBinder::Changed() {
  if (FShowing) return;
  bool Editing = false;
  FEntering = true;
  try {
    Editing = FLink->Edit();
  } catch (...) {
    FEntering = false;
    // The field's value is back in the control before the report, so whatever the handler shows or
    // runs finds no half-made change.
    ShowField();
    Report(std::current_exception());
    return;
  }
  FEntering = false;
  if (!Editing) {
    ShowField();
    return;
  }
  FLink->Modified();
  FModified = true;
}

bool TDBBinder::UpdateRecord() {
  try {
    FLink->UpdateRecord();
  } catch (...) {
    Report(std::current_exception());
    return false;
  }
  return true;
}

bool TDBBinder::Exit() {
  // SetActiveControl in ReturnFocus can make the focus move and call Exit again. Answering true
  // there lets that move finish without a second write and report.
  if (FReturning) return true;
  try {
    FLink->UpdateRecord();
  } catch (...) {
    const std::exception_ptr Error = std::current_exception();
    // Back first, then one report: the report cannot start another attempt to leave.
    ReturnFocus();
    Report(Error);
    return false;
  }
  return true;
}

void TDBBinder::ReturnFocus() {
  auto* Win = dynamic_cast<TWinControl*>(&FControl);
  TCustomForm* Form = Win != nullptr ? Win->ParentForm() : nullptr;
  // Nothing is moved for a control that is no window, has no form, is still the active one or
  // cannot take the focus.
  if (Form == nullptr || Form->ActiveControl() == Win || !Win->CanFocus()) return;
  FReturning = true;
  try {
    Form->SetActiveControl(Win);
  } catch (...) {
    FReturning = false;
    throw;
  }
  FReturning = false;
}

void TDBBinder::Report(std::exception_ptr Error) { ApplicationHandleException(Error, &FControl); }

bool TDBBinder::KeyDown(uint16_t Key) {
  if (Key == VK_ESCAPE) {
    if (!FModified) return false;
    Reset();
    return true;
  }
  // The result is inverted: a successful write answers false, so Enter goes on to its usual use,
  // while a failed one answers true and stops the key here.
  if (Key == VK_RETURN && FEnterUpdates && FModified) return !UpdateRecord();
  return false;
}

void TDBBinder::Reset() { FLink->Reset(); }

}  // namespace kvr
