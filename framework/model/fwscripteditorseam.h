// How the framework reaches the script editor window of a resource's script: the window lives with the
// dialogs that come later and is made by its registered class name; a made window is a form
// implementing IfwScriptEditorForm. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TComponent;
class TCustomForm;
class TDM;

inline constexpr std::u16string_view fwScriptEditorFormClass = u"TfwScriptEditorForm";
inline constexpr std::u16string_view SNoScriptEditor = u"No script editor is available to edit the script";

class IfwScriptEditorForm {
 public:
  IfwScriptEditorForm() = default;
  IfwScriptEditorForm(const IfwScriptEditorForm&) = delete;
  IfwScriptEditorForm& operator=(const IfwScriptEditorForm&) = delete;
  virtual ~IfwScriptEditorForm() = default;
  // The Resources row whose ObjectProperties the editor saves.
  virtual void SetResourceID(int32_t aID) = 0;
  virtual void SetScriptContent(const std::u16string& aScript) = 0;
  // The script text last given or saved (after its modal run: what the resource now holds).
  virtual std::u16string ScriptContent() const = 0;
  // The data module the editor runs and tests the script on (not owned; nullptr: none).
  virtual void SetDataModule(TDM* aDM) = 0;
};

// A script editor of the registered class owned by aOwner (nullptr: by the caller); nullptr, nothing
// made, while no class is registered or the registered one is not a form implementing the interface.
TCustomForm* MakeScriptEditorForm(TComponent* aOwner);
std::unique_ptr<TCustomForm> NewScriptEditorForm();

}  // namespace kvr
