// The binder that makes a control data-aware: it owns the control's field data link, shows the field
// in the control, writes the control's value back in the conversion of the control's value kind, and
// keeps the control read-only and enabled as the link allows. Any control that can show and give a
// value and reports the user's changes can be bound. GUI thread only, as the data set it follows.
#pragma once

#include "platform/rtl/rtlvariant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvr {

class TControl;
class TDataSource;
class TField;
class TFieldDataLink;

// The kind of value a control holds and the conversion its field is read and written through.
// bkText: a 16-bit string; bkInteger: Int(); bkFloat: Float() (float, currency and BCD fields);
// bkDateTime: a vtDate; bkChecked: Bool(); bkBytes: Bytes() (BLOBs through the data set's BLOB
// streams). Null (or empty) always stands for a null field or for no field.
enum TBindKind : uint8_t { bkText, bkInteger, bkFloat, bkDateTime, bkChecked, bkBytes };

// The field's value as a value of Kind: Null for a null field.
Variant ReadFieldAs(const TField& Field, TBindKind Kind);
// Stores Value (of Kind) in Field, which must be in edit state: Null or empty clears it, except that an
// empty text of a text field stays an empty text.
void WriteFieldAs(TField& Field, TBindKind Kind, const Variant& Value);

class TDBBinder;

// Implemented by every data-aware control, so that containers (a control grid) reach their binders.
class TDBBindable {
 public:
  virtual TDBBinder& Binder() = 0;

 protected:
  ~TDBBindable() = default;
};

class TDBBinder {
 public:
  // Control owns the binder and outlives it; Kind is what ShowValue gets and ReadValue answers.
  TDBBinder(TControl& Control, TBindKind Kind);
  // Clears the link's handlers before the link is freed, so that leaving the source tells nobody.
  ~TDBBinder();
  TDBBinder(const TDBBinder&) = delete;
  TDBBinder& operator=(const TDBBinder&) = delete;

  TDataSource* DataSource() const;
  // Binds to Value; a field named before is resolved once the source's data set is open.
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  // The bound field of the open data set, or nullptr.
  TField* Field() const;
  TBindKind Kind() const { return FKind; }
  // The link's own read-only flag (the field's and the data set's count too, through CanModify).
  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  // A field is bound and the link, the field and the data set all allow changes.
  bool CanModify() const;
  bool Editing() const;
  // The control holds a change the field does not have yet.
  bool Modified() const { return FModified; }
  // Enter writes the value too (as leaving does); off for controls where Enter is part of the text.
  bool EnterUpdates() const { return FEnterUpdates; }
  void SetEnterUpdates(bool Value) { FEnterUpdates = Value; }
  TFieldDataLink& Link() { return *FLink; }

  // What the control supplies, set once when it is made. ShowValue shows a value of Kind (Null: empty);
  // ReadValue answers the control's value (Null when empty); ShowReadOnly tells whether the user may
  // change it. ShowReadOnly may stay empty for a control that never takes input.
  std::function<void(const Variant& Value)> ShowValue;
  std::function<Variant()> ReadValue;
  std::function<void(bool ReadOnly)> ShowReadOnly;
  // The shortcut for text controls of kind bkText: ShowValue and ReadValue over the control's text.
  void BindText(std::function<std::u16string()> GetText, std::function<void(const std::u16string&)> SetText);

  // The user changed the control's value: the data set goes into edit state and the link is told of the
  // change. When the data set cannot edit (or refuses by raising, which is reported), the control shows
  // the field again. Changes the binder makes itself are ignored.
  void Changed();
  // The focus leaves the control: a change is written to the field. When that raises (EAbort too) the
  // focus goes back to the control, the error is reported once through the application's handler
  // (EAbort silently) and false is answered: the caller runs nothing further.
  bool Exit();
  // Writes a change now; a failure is reported as by Exit, without moving the focus. True on success.
  bool UpdateRecord();
  // Escape throws a change away (the field is shown again) and is consumed when there was one; Enter
  // writes a change when EnterUpdates, consumed only when that fails. True when consumed.
  bool KeyDown(uint16_t Key);
  // Shows the field's value again and forgets the control's change.
  void Reset();
  // Shows the field's current value (or empty) and the read-only state.
  void ShowField();

 private:
  void UpdateState();
  void ReturnFocus();
  void Report(std::exception_ptr Error);

  TControl& FControl;
  TBindKind FKind;
  std::unique_ptr<TFieldDataLink> FLink;
  bool FShowing = false;
  bool FEntering = false;
  bool FReturning = false;
  bool FModified = false;
  bool FEnterUpdates = true;
  bool FBound = false;
  bool FDisabled = false;
};

}  // namespace kvr
