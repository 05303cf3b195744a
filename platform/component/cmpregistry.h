// The run-time class registry: component classes found by name, so that lower layers create the query,
// form and view classes of higher layers without naming them. Filled by explicit calls at start-up
// (there are no static initialisers); any thread may look a class up, registering is locked too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TComponent;

// Constructs a component with Owner as its constructor's owner argument, typically
// [](TComponent* Owner) { return std::make_unique<TFoo>(Owner); }. It is called inside the construction
// bracket of Make when Owner is set, so it must construct exactly one component with that owner.
using TComponentFactory = std::function<std::unique_ptr<TComponent>(TComponent* Owner)>;

// A registered class: its name as registered and its factory.
struct TComponentClass {
  std::u16string Name;
  TComponentFactory Factory;
};

// Registers Factory under Name; a later registration of a name (ignoring ASCII case) replaces the
// earlier one, so a program may put its own class in place of the framework's. An empty Name or
// Factory raises EComponentError.
void RegisterClass(std::u16string_view Name, TComponentFactory Factory);
// The class registered under Name ignoring ASCII case, nullptr when none. The answer stays usable after
// the name is registered again or the registry is cleared.
std::shared_ptr<const TComponentClass> FindClass(std::u16string_view Name);
// Forgets every registered class (for the end of the program and for tests).
void UnregisterAllClasses();

// Creates an object of Class owned by Owner (not nullptr), as Make does, and answers it.
TComponent* MakeComponent(const TComponentClass& Class, TComponent* Owner);
// Creates an unowned object of Class for the caller.
std::unique_ptr<TComponent> NewComponent(const TComponentClass& Class);

}  // namespace kvr
