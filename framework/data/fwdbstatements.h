// The database object's statement services that need no framework query: single statements, engine
// scripts, texts of statements separated by "!", stored procedures run by name with a result window,
// the copy of a row into an insert query's parameters, the identity generator, and the protection of
// Format placeholders in stored SQL. The methods are TfwDBObject's (declared in uDB.h). GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kvr {

class TComponent;
class TCustomForm;
class TDataSet;
class TKVRStoredProc;
class TObject;

// The procedure result window, made by registered class name "TfwGridForm" as a form implementing this.
class IfwGridForm {
 public:
  IfwGridForm() = default;
  IfwGridForm(const IfwGridForm&) = delete;
  IfwGridForm& operator=(const IfwGridForm&) = delete;
  virtual ~IfwGridForm() = default;
  // The name the window keeps its settings under.
  virtual void SetSettingsName(const std::u16string& Value) = 0;
  // The grid shows aDataSet (nullptr: nothing) with one column per field, the old columns gone.
  // The window must let go of the data set when it is freed.
  virtual void SetDataSet(TDataSet* aDataSet) = 0;
};

inline constexpr char16_t fwGridFormClass[] = u"TfwGridForm";

// A procedure result window owned by aOwner: a grid form of the registered class under settings name
// "DBProcGrid", two thirds of the screen high (so that it fits on it) and half its width, closing
// through aCloseQuery. Raises EComponentError when the class is missing or is no grid form.
TCustomForm* MakeProcResultGrid(TComponent* aOwner, std::function<void(TObject* Sender, bool& CanClose)> aCloseQuery);
// Shows aProc's rows in aGrid (made by MakeProcResultGrid) with one column per field, captioned aTitle.
void ShowProcResultGrid(TCustomForm& aGrid, TKVRStoredProc& aProc, std::u16string_view aTitle);
// The completion text of a procedure run: the name in capitals, a carriage return, the value and a
// carriage return, of the last parameter named exactly "Result" or "UserMessage"; empty when none.
std::u16string ProcResultText(TKVRStoredProc& aProc);

// The protected spelling of Format placeholders: "%s" as "##s", "%:0d" as "##:0d", for the letters s, d,
// f, e, i and x and the indexes 0 to 3. Decoding gives the text back unchanged.
std::u16string EncodeFormatSpecifiers(std::u16string_view aText);
std::u16string DecodeFormatSpecifiers(std::u16string_view aText);

// Puts the database object's statement services into DBHooks() (ExecData, ExecScript), so that ExecSQL
// runs through them. The program's start and the tests call it.
void InstallStatementServices();

}  // namespace kvr
