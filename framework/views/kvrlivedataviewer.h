// The live data viewer of the home page (a data viewer whose registered subclass offers its own
// commands in the popup menu) and the content providers, each of which delivers one HTML section of a
// page. A subclass lists its commands in a table of named member functions when it registers under
// "T<table>DataViewer"; only names holding an underscore become commands. GUI thread only.
#pragma once

#include "framework/shell/fwapplicationform.h"
#include "framework/views/kvrdataviewer.h"
#include "platform/component/cmpregistry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TfwLiveDataviewer;
class TfwQuery;
class TMenuItem;

// A command of a live data viewer class: its name and the argument-less member it runs.
struct TfwLiveMethod {
  std::u16string Name;
  std::function<void(TfwLiveDataviewer& aViewer)> Call;
};

// What a live data viewer class declares itself, in declaration order (inherited ones not listed).
struct TfwLiveDataviewerType {
  std::u16string ClassName;
  std::u16string UnitName;
  std::vector<TfwLiveMethod> Methods;
};

// The type registered under aName ("Class" or "Unit.Class", ASCII case ignored); nullptr when none.
// The answer stays usable after the name is registered again.
std::shared_ptr<const TfwLiveDataviewerType> FindLiveDataviewerType(std::u16string_view aName);
// Records aType under its class name and under unit, full stop and class name, replacing earlier ones.
void RegisterLiveDataviewerType(TfwLiveDataviewerType aType);

class TfwLiveDataviewer : public TfwDataviewer, public IfwAppDataviewer {
 public:
  explicit TfwLiveDataviewer(TComponent* aOwner, std::u16string_view aIniName = {}, TAlign aAlign = alNone,
                             TDataviewerImageType aImageManagementType = ditImagesDB);
  ~TfwLiveDataviewer() override;
  std::u16string ClassName() const override { return u"TfwLiveDataviewer"; }
  // The unit a subclass's type is also found under ("<unit>.<class>").
  virtual std::u16string UnitName() const { return u"kvrlivedataviewer"; }

  // ---- IfwAppDataviewer (the data viewer's own operations) ----
  TWinControl* Control() override { return this; }
  void SetTableName(std::u16string_view aTableName) override { TfwDataviewer::SetTableName(aTableName); }
  void SetStyleSheet(std::u16string_view aStyleSheet) override { TfwDataviewer::SetStyleSheet(aStyleSheet); }
  void Execute(std::u16string_view aSQLStr) override { TfwDataviewer::Execute(aSQLStr); }
  void LoadSettings() override { TfwDataviewer::LoadSettings(); }
  void SaveSettings() override { TfwDataviewer::SaveSettings(); }
  // Refresh.
  void RefreshPage() override;
  // The "Refresh" item (a separator and the item with image 164 when there is none yet) runs
  // aRefreshAll instead of this viewer's own refresh.
  void SetRefreshAll(TNotifyEvent aRefreshAll) override;
  // Finds the class's type by class name, else by unit and class name; without one shows "Failed to
  // find type data for class: %s" and adds nothing. Otherwise adds, in declaration order, a command for
  // each of the class's own methods whose name holds an underscore, captioned with blanks in place of
  // the underscores, image 30. Errors while listing are swallowed.
  void AddRttiMethods() override;

  // An enabled popup item with that caption, handler and image, appended to the menu.
  TMenuItem* AddAction(const std::u16string& aCaption, TNotifyEvent aOnClick, int32_t aImageIndex);
  // The handler of the commands: runs the method named by Sender's caption (blanks read as
  // underscores) on this viewer, looking the type up again; "Failed to find type data for class: %s"
  // without the type, "Unable to find method %s" without the method.
  void RttiMethodClick(TObject* Sender);
  // An empty hook for subclasses.
  virtual void AfterCreate() {}

  // The class's type once found.
  std::shared_ptr<const TfwLiveDataviewerType> rttiType;
};

// Registers aClassName (normally FormatValues("T%sDataViewer", <link table>)) to make a T and records
// its command table; each entry binds a name to a member function of T without arguments. T's
// ClassName() answers aClassName, as the type is found by it.
template <class T>
void RegisterLiveDataviewerClass(std::u16string_view aClassName, std::u16string_view aUnitName,
                                 std::vector<std::pair<std::u16string, void (T::*)()>> aMethods);

// Registers TfwLiveDataviewer under the class name the application form makes it by, with its (empty)
// command table.
void RegisterLiveDataviewerClasses();

// A provider of one section of an HTML page, owned by its viewer.
class TfwBaseContentProvider : public TComponent {
 public:
  TfwBaseContentProvider(TComponent* aOwner, std::u16string_view aTitle);
  ~TfwBaseContentProvider() override;
  std::u16string ClassName() const override { return u"TfwBaseContentProvider"; }

  // The section as HTML. Here a test text: "<b>This is a test. Stream: <title></b> Some content
  // <n><br>", n counting the deliveries from 1.
  virtual std::u16string Content();
  // The provider's query, made on first request and owned.
  TfwQuery& LocalQ();

  int32_t iCounter = 0;
  // The framework image of the section's heading.
  int32_t IconID = 0;
  std::u16string Title;

 private:
  TfwQuery* FLocalQ = nullptr;
};

// A section made from the rows of a statement: a heading and one link per row to "<second column>,<first
// column>" captioned by the third, further columns after it. A statement holding "%d", "%:0d", "%:1d" or
// "%:2d" gets MinID there, and MinID becomes the first column of the last row delivered, so that each
// delivery can go on from the last. A failing statement or no rows gives an empty section.
class TfwDBContentProvider : public TfwBaseContentProvider {
 public:
  using TfwBaseContentProvider::TfwBaseContentProvider;
  std::u16string ClassName() const override { return u"TfwDBContentProvider"; }

  std::u16string Content() override;
  const std::u16string& SQLStr() const { return FSQLStr; }
  void SetSQLStr(std::u16string_view Value) { FSQLStr = Value; }

  int32_t MinID = 0;

 protected:
  // Empty while the program exits; "Content not yet set for <title>.<br>" for a blank statement.
  // Otherwise false and nothing set: the caller goes on.
  bool EarlyContent(std::u16string& aResult) const;

 private:
  std::u16string FSQLStr;
};

// A section of the activity viewer: rows of IconIndex, ApplicationActivitiesTypeID, LinkTable,
// RecordID and Name, each a link "<kind>,<table>,<record>,<name>" captioned "<table>: <name>" (or the
// name alone). A failing statement gives the failure text with the statement; no rows an empty section.
class TfwActivityViewerCP : public TfwDBContentProvider {
 public:
  using TfwDBContentProvider::TfwDBContentProvider;
  std::u16string ClassName() const override { return u"TfwActivityViewerCP"; }
  std::u16string Content() override;
};

template <class T>
void RegisterLiveDataviewerClass(std::u16string_view aClassName, std::u16string_view aUnitName,
                                 std::vector<std::pair<std::u16string, void (T::*)()>> aMethods) {
  TfwLiveDataviewerType Type{std::u16string(aClassName), std::u16string(aUnitName), {}};
  for (auto& [Name, Member] : aMethods)
    Type.Methods.push_back({Name, [Member](TfwLiveDataviewer& aViewer) {
                              if (auto* Own = dynamic_cast<T*>(&aViewer)) (Own->*Member)();
                            }});
  RegisterLiveDataviewerType(std::move(Type));
  RegisterClass(aClassName, [](TComponent* Owner) { return std::make_unique<T>(Owner); });
}

}  // namespace kvr
