// How the layers below the document units reach the HTML editors and their toolbar: the editor classes
// and the toolbar class live with the documents and are made by their registered class names; a made
// editor implements IfwHtmlEditor (with IfwDataHtmlEditor or IfwDBHtmlEditor for the bound kinds), a
// made toolbar is a TfwToolbar implementing IfwHtmlEdToolbar. GUI thread only.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

class TComponent;
class TDataSource;
class TfwToolbar;
class TWinControl;

// The registered class names: the plain editor, the editor of one field of a table by record
// identity, the data-aware editor, and the editor's toolbar.
inline constexpr char16_t fwHtmlEditorClass[] = u"TfwHtmlEditor";
inline constexpr char16_t fwDataHtmlEditorClass[] = u"TfwDataHtmlEditor";
inline constexpr char16_t fwDBHtmlEditorClass[] = u"TfwDBHtmlEditor";
inline constexpr char16_t fwHtmlEdToolbarClass[] = u"TfwHtmlEdToolbar";

class IfwHtmlEdToolbar;

class IfwHtmlEditor {
 public:
  IfwHtmlEditor() = default;
  IfwHtmlEditor(const IfwHtmlEditor&) = delete;
  IfwHtmlEditor& operator=(const IfwHtmlEditor&) = delete;
  virtual ~IfwHtmlEditor() = default;

  // The editor itself (placed, aligned and freed through its owner like any control).
  virtual TWinControl* Control() = 0;
  // Takes away the double-click and "Open Editor Window" access to the pop-out editor window.
  virtual void RemoveEditorFormAccess() = 0;
  virtual bool ReadOnly() const = 0;
  virtual void SetReadOnly(bool Value) = 0;
};

// The editor of one field of a table, found by record identity.
class IfwDataHtmlEditor {
 public:
  IfwDataHtmlEditor() = default;
  IfwDataHtmlEditor(const IfwDataHtmlEditor&) = delete;
  IfwDataHtmlEditor& operator=(const IfwDataHtmlEditor&) = delete;
  virtual ~IfwDataHtmlEditor() = default;
  virtual void SetDataField(std::u16string_view aFieldName) = 0;
  virtual void SetTableName(std::u16string_view aTableName) = 0;
  // Off, the editor stays read-only.
  virtual void SetPostDirectToDatabase(bool Value) = 0;
};

// The data-aware editor of a field of a data source.
class IfwDBHtmlEditor {
 public:
  IfwDBHtmlEditor() = default;
  IfwDBHtmlEditor(const IfwDBHtmlEditor&) = delete;
  IfwDBHtmlEditor& operator=(const IfwDBHtmlEditor&) = delete;
  virtual ~IfwDBHtmlEditor() = default;
  virtual void SetDataField(std::u16string_view aFieldName) = 0;
  virtual void SetDataSource(TDataSource* aDataSource) = 0;
};

class IfwHtmlEdToolbar {
 public:
  IfwHtmlEdToolbar() = default;
  IfwHtmlEdToolbar(const IfwHtmlEdToolbar&) = delete;
  IfwHtmlEdToolbar& operator=(const IfwHtmlEdToolbar&) = delete;
  virtual ~IfwHtmlEdToolbar() = default;
  // Binds the toolbar's commands to the editor.
  virtual void SetHtmlEditor(IfwHtmlEditor* aEditor) = 0;
  // The buttons of a read-only editor (contents, find, zoom, save as PDF).
  virtual void CreateReadOnlyUI() = 0;
  // The buttons of an editable one (lists, web link, styles, save).
  virtual void CreateReadWriteUI() = 0;
};

// What a pop-out editor window is made from.
struct TfwHtmlEditorFormProperties {
  // The registered class of the editor (fwHtmlEditorClass, fwDataHtmlEditorClass, fwDBHtmlEditorClass).
  std::u16string EditorClass = fwHtmlEditorClass;
  std::u16string DataField;
  std::u16string TableName;
  TDataSource* Datasource = nullptr;
  bool PostDirectToDatabase = false;
  bool ReadOnly = false;
};

// An editor of class aClassName owned by aOwner; nullptr (nothing made) while no class is registered
// under that name or the registered class does not implement IfwHtmlEditor.
IfwHtmlEditor* fwMakeHtmlEditor(std::u16string_view aClassName, TComponent* aOwner);
// The editor toolbar owned and parented by aOwner; nullptr (nothing made) while no class is registered
// under fwHtmlEdToolbarClass or the registered class is no TfwToolbar implementing IfwHtmlEdToolbar.
TfwToolbar* fwMakeHtmlEdToolbar(TComponent* aOwner);

}  // namespace kvr
