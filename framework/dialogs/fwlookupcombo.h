// The lookup combo as the shared dialogs see it: the framework's controls build it (a combo box over an
// SQL list of name and identity rows) above this library, so dialogs make it by its registered class
// name and reach it through this interface. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

class TComboBox;
class TComponent;

class IfwLookupCombo {
 public:
  IfwLookupCombo() = default;
  IfwLookupCombo(const IfwLookupCombo&) = delete;
  IfwLookupCombo& operator=(const IfwLookupCombo&) = delete;
  virtual ~IfwLookupCombo() = default;
  // Stores the SQL text (rows of name and identity) and loads the list from it.
  virtual void SetSQLStr(const std::u16string& Value) = 0;
  // The identity of the chosen row; -1 when none is chosen or the row carries none.
  virtual int32_t ID() = 0;
};

// The class name the framework's controls register their lookup combo under.
inline constexpr char16_t fwComboBoxClass[] = u"TfwComboBox";

// A lookup combo of the registered class, owned by (and, for a windowed owner, parented to) aOwner,
// its list loaded from aSQLStr; Lookup answers its interface. EComponentError when no combo class with
// that interface is registered.
TComboBox* MakeLookupCombo(TComponent* aOwner, const std::u16string& aSQLStr, IfwLookupCombo*& Lookup);

}  // namespace kvr
