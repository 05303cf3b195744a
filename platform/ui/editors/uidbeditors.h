// The data-aware twins of the editors set: each editor bound to one field through its binder, in the
// value kind its editor holds (text, a number, a colour as an integer, a picture as JPEG bytes).
// GUI thread only.
#pragma once

#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uidbctrls.h"

#include <string>

namespace kvr {

class TDBTextEdit : public TDBControl<TTextEdit> {
 public:
  explicit TDBTextEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBTextEdit"; }
};

class TDBMemoEdit : public TDBControl<TMemoEdit> {
 public:
  explicit TDBMemoEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBMemoEdit"; }
};

// A number field; an empty text writes null.
class TDBCalcEdit : public TDBControl<TCalcEdit> {
 public:
  explicit TDBCalcEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBCalcEdit"; }

 protected:
  void DoCloseUp(bool Accept) override;
};

class TDBButtonEdit : public TDBControl<TButtonEdit> {
 public:
  explicit TDBButtonEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBButtonEdit"; }
};

class TDBHyperLinkEdit : public TDBControl<THyperLinkEdit> {
 public:
  explicit TDBHyperLinkEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBHyperLinkEdit"; }
};

// A colour held in an integer field; a null field shows an empty text.
class TDBColorEdit : public TDBControl<TColorEdit> {
 public:
  explicit TDBColorEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBColorEdit"; }

 protected:
  void ColorPicked() override;
};

// A text field whose value the pop-up's accepted close sets (OnCloseUp sets the text).
class TDBPopupEdit : public TDBControl<TPopupEdit> {
 public:
  explicit TDBPopupEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBPopupEdit"; }

 protected:
  void DoCloseUp(bool Accept) override;
};

// The field holds the chosen item's value (compared as text).
class TDBImageComboBox : public TDBControl<TImageComboBox> {
 public:
  explicit TDBImageComboBox(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBImageComboBox"; }
};

// The field holds the tokens' texts joined by the separator.
class TDBTokenEdit : public TDBControl<TTokenEdit> {
 public:
  explicit TDBTokenEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBTokenEdit"; }

 protected:
  void TokensChanged() override { FBinder.Changed(); }
  // What is typed becomes a token before the value is written.
  void DoExit() override;
};

class TDBImageEdit : public TDBControl<TImageEdit> {
 public:
  explicit TDBImageEdit(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TDBImageEdit"; }

 protected:
  void UserChanged() override;
  bool Editable() const override { return FBinder.CanModify(); }
};

}  // namespace kvr
