/*
 * Keeps what scripts can name: classes with their members, and units with objects, routines and
 * variables. Lookup takes the first match, walking from a unit through its parents to the standard
 * unit, or from a class through its ancestors. Adding or replacing entries, adding classes,
 * clearing a unit and changing its parent raise its generation, on which the plain pointers in
 * compiled programs depend. Replaced registrations go to a retired list while a script runs, so
 * that the running tree can still use them.
 */
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/component/cmpcomponent.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/script/screngine.h"
#include "platform/script/scrnodes.h"
#include "platform/script/scrtree.h"

namespace kvr {


EScriptRuntimeError::EScriptRuntimeError(std::u16string Reason, std::u16string UnitName, int32_t Line, int32_t Column)
    : EScriptError(Reason + u" at line " + IntToStr(Line) + u", column " + IntToStr(Column) +
                   (UnitName.empty() ? std::u16string() : u" in unit " + UnitName)),
      FReason(std::move(Reason)),
      FUnitName(std::move(UnitName)),
      FLine(Line),
      FColumn(Column) {}

EScriptTerminated::EScriptTerminated(int32_t Line)
    : EAbort(u"Script terminated at line " + IntToStr(Line)), FLine(Line) {}

// ---- Classes ----

TScriptClass::TScriptClass(std::u16string Name, const TScriptClass* Ancestor)
    : FName(std::move(Name)), FAncestor(Ancestor) {}
TScriptClass::~TScriptClass() = default;

bool TScriptClass::InheritsFrom(const TScriptClass* Other) const {
  for (const TScriptClass* C = this; C != nullptr; C = C->FAncestor)
    if (C == Other) return true;
  return false;
}

// Properties and methods share one list, so a property added under a method's name replaces that
// method. An empty Setter is accepted; an empty Getter raises before anything changes.
void TScriptClass::AddProperty(std::u16string_view Name, TScriptGetter Getter, TScriptSetter Setter) {
  if (!Getter) throw EScriptDeclarationError(u"A property needs a getter: " + std::u16string(Name));
  auto M = std::make_unique<TMember>();
  M->Name = std::u16string(Name);
  M->Getter = std::move(Getter);
  M->Setter = std::move(Setter);
  for (auto& Old : FMembers)
    if (scriptimpl::SameName(Old->Name, Name)) {
      scriptimpl::RetireRegistration(std::shared_ptr<TMember>(std::move(Old)));
      Old = std::move(M);
      return;
    }
  FMembers.push_back(std::move(M));
}

void TScriptClass::AddMethod(std::u16string_view Declaration, TScriptMethodEvent Callback) {
  if (!Callback) throw EScriptDeclarationError(u"A method needs a callback: " + std::u16string(Declaration));
  auto M = std::make_unique<TMember>();
  M->Decl = scriptimpl::ParseRoutineDecl(Declaration);
  M->Name = M->Decl.Name;
  M->IsMethod = true;
  M->Callback = std::move(Callback);
  for (auto& Old : FMembers)
    if (scriptimpl::SameName(Old->Name, M->Name)) {
      scriptimpl::RetireRegistration(std::shared_ptr<TMember>(std::move(Old)));
      Old = std::move(M);
      // Must leave here: M is empty after the move, and the next comparison would read its name.
      return;
    }
  FMembers.push_back(std::move(M));
}

const TScriptClass::TMember* TScriptClass::FindMember(std::u16string_view Name) const {
  for (const TScriptClass* C = this; C != nullptr; C = C->FAncestor)
    for (const auto& M : C->FMembers)
      if (scriptimpl::SameName(M->Name, Name)) return M.get();
  return nullptr;
}

// ---- Units ----

TScriptUnit::TScriptUnit(std::u16string Name) : FName(std::move(Name)) {}
TScriptUnit::~TScriptUnit() = default;

void TScriptUnit::SetParent(TScriptUnit* Value) {
  // Checked before FParent changes, because a cycle would make the lookup walks endless. With B as
  // A's parent, setting A as B's parent walks A, then B, and raises. nullptr passes and leaves
  // only the standard unit behind this one.
  for (TScriptUnit* U = Value; U != nullptr; U = U->FParent)
    if (U == this) throw EScriptDeclarationError(u"A unit cannot be its own parent");
  FParent = Value;
  ++FGeneration;
}

void TScriptUnit::Clear() {
  for (auto& E : FEntries) scriptimpl::RetireRegistration(std::shared_ptr<TEntry>(std::move(E)));
  for (auto& C : FClasses) scriptimpl::RetireRegistration(std::shared_ptr<TScriptClass>(std::move(C)));
  // The moves above left empty pointers in both lists, and a search would follow them. The parent
  // stays set.
  FEntries.clear();
  FClasses.clear();
  ++FGeneration;
}

const TScriptClass* TScriptUnit::FindClass(std::u16string_view Name) const {
  for (const TScriptUnit* U = this; U != nullptr;) {
    for (const auto& C : U->FClasses)
      if (scriptimpl::SameName(C->Name(), Name)) return C.get();
    const TScriptUnit* Next = U->FParent;
    // A chain that ends elsewhere goes on to the standard unit; the test on U ends the walk there
    // instead of repeating that unit forever.
    if (Next == nullptr && U != &scriptimpl::StandardUnit()) Next = &scriptimpl::StandardUnit();
    U = Next;
  }
  return nullptr;
}

// When this unit already has the name, that class is answered and AncestorName is not looked at,
// so an existing class keeps its ancestor.
TScriptClass* TScriptUnit::AddClass(std::u16string_view ClassName, std::u16string_view AncestorName) {
  if (ClassName.empty()) throw EScriptDeclarationError(u"A class needs a name");
  for (const auto& C : FClasses)
    if (scriptimpl::SameName(C->Name(), ClassName)) return C.get();
  const TScriptClass* Ancestor = nullptr;
  if (!AncestorName.empty()) {
    Ancestor = FindClass(AncestorName);
    if (Ancestor == nullptr)
      throw EScriptDeclarationError(u"Unknown ancestor class '" + std::u16string(AncestorName) + u"' of '" +
                                    std::u16string(ClassName) + u"'");
  }
  // A class of the same name further up (TDataSet registered again as a TDataset) is that class.
  if (Ancestor != nullptr && scriptimpl::SameName(Ancestor->Name(), ClassName)) return const_cast<TScriptClass*>(Ancestor);
  FClasses.push_back(std::make_unique<TScriptClass>(std::u16string(ClassName), Ancestor));
  ++FGeneration;
  return FClasses.back().get();
}

// One name holds one entry whatever its kind: adding a variable named like a routine replaces the
// routine. The new entry takes the old one's place in the list, and the generation rises either
// way.
void TScriptUnit::Put(std::unique_ptr<TEntry> Entry) {
  Entry->Owner = this;
  ++FGeneration;
  for (auto& Old : FEntries)
    if (scriptimpl::SameName(Old->Name, Entry->Name)) {
      scriptimpl::RetireRegistration(std::shared_ptr<TEntry>(std::move(Old)));
      Old = std::move(Entry);
      return;
    }
  FEntries.push_back(std::move(Entry));
}

void TScriptUnit::AddObject(std::u16string_view Name, TObject* Object, std::u16string_view ClassName) {
  if (Name.empty()) throw EScriptDeclarationError(u"An object needs a name");
  auto E = std::make_unique<TEntry>();
  E->Kind = TEntry::ekObject;
  E->Name = std::u16string(Name);
  E->Object = Object;
  E->ClassName = std::u16string(ClassName);
  Put(std::move(E));
}

// Goes through the form's component list once, without descending into each component. Unnamed
// ones are skipped because AddObject raises on an empty name.
void TScriptUnit::AddForm(TComponent* Form) {
  if (Form == nullptr) return;
  if (!Form->Name().empty()) AddObject(Form->Name(), Form);
  for (int32_t I = 0; I < Form->ComponentCount(); ++I) {
    TComponent* C = Form->Components(I);
    if (!C->Name().empty()) AddObject(C->Name(), C);
  }
}

void TScriptUnit::AddMethod(std::u16string_view Declaration, TScriptMethodEvent Callback) {
  if (!Callback) throw EScriptDeclarationError(u"A routine needs a callback: " + std::u16string(Declaration));
  auto E = std::make_unique<TEntry>();
  E->Kind = TEntry::ekRoutine;
  E->Decl = scriptimpl::ParseRoutineDecl(Declaration);
  E->Name = E->Decl.Name;
  E->Callback = std::move(Callback);
  Put(std::move(E));
}

void TScriptUnit::AddVariable(std::u16string_view Name, TScriptValue Value) {
  if (Name.empty()) throw EScriptDeclarationError(u"A variable needs a name");
  auto E = std::make_unique<TEntry>();
  E->Kind = TEntry::ekVariable;
  E->Name = std::u16string(Name);
  E->Value = std::move(Value);
  Put(std::move(E));
}

TScriptUnit::TEntry* TScriptUnit::FindOwnEntry(std::u16string_view Name) const {
  for (const auto& E : FEntries)
    if (scriptimpl::SameName(E->Name, Name)) return E.get();
  return nullptr;
}

// Looks in this unit only, not in its parents. An unknown name, or one that belongs to an object
// or routine, gives an empty value, just like a variable that holds empty.
TScriptValue TScriptUnit::Variable(std::u16string_view Name) const {
  const TEntry* E = FindOwnEntry(Name);
  return E != nullptr && E->Kind == TEntry::ekVariable ? E->Value : TScriptValue();
}

// The generation rises only when the name is new in this unit or belongs to an object or routine,
// which the variable then replaces. A parent's variable is not changed but hidden.
void TScriptUnit::SetVariable(std::u16string_view Name, TScriptValue Value) {
  TEntry* E = FindOwnEntry(Name);
  if (E != nullptr && E->Kind == TEntry::ekVariable)
    E->Value = std::move(Value);  // storage stays: compiled programs keep pointing at it
  else
    AddVariable(Name, std::move(Value));
}

const TScriptUnit::TEntry* TScriptUnit::FindEntry(std::u16string_view Name) const {
  for (const TScriptUnit* U = this; U != nullptr;) {
    if (const TEntry* E = U->FindOwnEntry(Name)) return E;
    const TScriptUnit* Next = U->FParent;
    if (Next == nullptr && U != &scriptimpl::StandardUnit()) Next = &scriptimpl::StandardUnit();
    U = Next;
  }
  return nullptr;
}

TScriptUnit& GlobalUnit() {
  static TScriptUnit Global(u"");
  return Global;
}

namespace {

std::mutex& ScriptMessageLock() {
  static std::mutex Lock;
  return Lock;
}
TScriptMessageHandler& ScriptMessageHandlerSlot() {
  static TScriptMessageHandler Handler;
  return Handler;
}

}  // namespace

TScriptMessageHandler SetScriptMessageHandler(TScriptMessageHandler Handler) {
  std::lock_guard<std::mutex> Guard(ScriptMessageLock());
  std::swap(ScriptMessageHandlerSlot(), Handler);
  return Handler;
}

namespace scriptimpl {

namespace {
int ScriptRunsActive = 0;
std::vector<std::shared_ptr<void>>& ScriptRetired() {
  static std::vector<std::shared_ptr<void>> Retired;
  return Retired;
}
}  // namespace

// With no run active, Old is dropped on return, which frees the registration unless it has another
// owner. shared_ptr<void> keeps the deleter of the real type, so one list can hold members,
// entries and classes.
void RetireRegistration(std::shared_ptr<void> Old) {
  if (ScriptRunsActive > 0) ScriptRetired().push_back(std::move(Old));
}

void RunStarted() { ++ScriptRunsActive; }

// Each RunStarted needs one RunEnded, also after an error. With two nested runs the count goes 2,
// 1, 0 and the list is cleared only at 0, since the outer tree may still point into it.
void RunEnded() {
  if (--ScriptRunsActive == 0) ScriptRetired().clear();
}

void ShowScriptMessage(const std::u16string& Message) {
  TScriptMessageHandler Handler;
  {
    // The handler is copied under the lock and called outside it: one that installs another
    // handler would otherwise block on this non-recursive mutex.
    std::lock_guard<std::mutex> Guard(ScriptMessageLock());
    Handler = ScriptMessageHandlerSlot();
  }
  if (Handler) Handler(Message);
}

TScriptUnit& StandardUnit() {
  static TScriptUnit* Standard = [] {
    auto* U = new TScriptUnit(u"");  // lives as long as the program: engines may run at exit
    TScriptClass* Obj = U->AddClass(u"TObject", u"");
    Obj->AddProperty(u"ClassName", [](TObject* Self) {
      return TScriptValue::FromString(Self != nullptr ? Self->ClassName() : std::u16string());
    });
    // Ancestors must be added before their descendants. AddClass then finds them among U's own
    // classes; a name missing there would make FindClass call StandardUnit again from inside its
    // own initialisation.
    U->AddClass(u"TPersistent", u"TObject");
    TScriptClass* Cmp = U->AddClass(u"TComponent", u"TPersistent");
    Cmp->AddProperty(u"Name", [](TObject* Self) {
      return TScriptValue::FromString(static_cast<TComponent*>(Self)->Name());
    });
    Cmp->AddProperty(
        u"Tag", [](TObject* Self) { return TScriptValue::FromInteger(static_cast<TComponent*>(Self)->Tag()); },
        [](TObject* Self, const TScriptValue& V) { static_cast<TComponent*>(Self)->SetTag(V.AsInteger()); });
    Cmp->AddProperty(u"ComponentCount", [](TObject* Self) {
      return TScriptValue::FromInteger(static_cast<TComponent*>(Self)->ComponentCount());
    });
    U->AddClass(u"TDataModule", u"TComponent");
    U->AddClass(u"Exception", u"TObject")->AddProperty(u"Message", [](TObject* Self) {
      auto* E = dynamic_cast<scriptimpl::TScriptErrorObject*>(Self);
      return TScriptValue::FromString(E != nullptr ? E->Message() : std::u16string());
    });
    RegisterDataClasses(*U);
    RegisterStandardRoutines(*U);
    return U;
  }();
  return *Standard;
}

const TScriptClass* ClassOfObject(const TScriptUnit& Unit, TObject* Object, std::u16string_view ClassName) {
  if (!ClassName.empty()) {
    if (const TScriptClass* C = Unit.FindClass(ClassName)) return C;
  }
  if (Object == nullptr) return Unit.FindClass(u"TObject");
  if (const TScriptClass* C = Unit.FindClass(Object->ClassName())) return C;
  // Reached when neither ClassName nor the object's own class name is registered. The general
  // TComponent test comes last; placed first, it would take any dataset that is also a component
  // and hide the dataset members.
  if (dynamic_cast<TField*>(Object) != nullptr) return Unit.FindClass(u"TField");
  if (dynamic_cast<TDataSet*>(Object) != nullptr) return Unit.FindClass(u"TDataSet");
  if (dynamic_cast<TComponent*>(Object) != nullptr) return Unit.FindClass(u"TComponent");
  return Unit.FindClass(u"TObject");
}

std::u16string ExceptionText(const std::exception& E) {
  if (const auto* K = dynamic_cast<const Exception*>(&E)) return K->Message();
  return Utf8ToUtf16(E.what());
}

}  // namespace scriptimpl

}  // namespace kvr
