// The help context: the help-class cache read once per connection, the "Show Help" items of the three
// AddHelp forms (own class, a parent class up to four up, a database object), and nothing at all
// without a HelpItems table.
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwhelpcontext.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// An object of any class name.
class THelpProbe : public TComponent {
 public:
  // The class name is plain data here, so a case can pose as a sender of a class that does not
  // exist as a C++ type.
  explicit THelpProbe(std::u16string aClass) : TComponent(nullptr), FClass(std::move(aClass)) {}
  std::u16string ClassName() const override { return FClass; }

 private:
  std::u16string FClass;
};

// The seeded help pages get their IDs in insertion order, 1 to 6, and the expected ContextID
// values below are those IDs. Adding or reordering a row in the INSERT shifts the numbers the
// tests compare with.
class HelpContextTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    ASSERT_TRUE(DatabaseConnected);
    // Page 1 documents TOneClass; the others a probe chain and the data-edit window.
    Run(u"INSERT INTO HelpItems (Name, CodeClassName) VALUES ('One', 'TOneClass'), ('Probe', 'tprobed'), "
        u"('Edit window', 'TfwFrameworkForm'), ('Crops', 'Crops'), ('Far', 'TProbeF'), ('Twice', 'TProbeD')");
    // Builds the chain TProbeA, B, C, D, E, F, each class the child of the next, plus TProbeX as a
    // second child of TProbeB. Pages exist for TProbeD (2 and 6) and TProbeF (5), so the distance
    // from a class to D or F decides what its help search finds.
    for (auto [Class, Parent] : {std::pair{u"TProbeA", u"TProbeB"}, {u"TProbeB", u"TProbeC"}, {u"TProbeC", u"TProbeD"},
                                 {u"TProbeD", u"TProbeE"}, {u"TProbeE", u"TProbeF"}, {u"TProbeX", u"TProbeB"}})
      RegisterHelpClassParent(Class, Parent);
    Menu = std::make_unique<TfwPopupMenu>(nullptr);
  }
  // The cache is reached through free functions and not through the fixture, so it is freed here
  // to keep one test's help classes out of the next.
  void TearDown() override {
    Menu.reset();
    FreeHelpClassCache();
    FrameworkDBTest::TearDown();
  }
  // The captions of the menu's top-level items.
  std::vector<std::string> Items() const {
    std::vector<std::string> Result;
    for (int32_t I = 0; I < Menu->Items().Count(); ++I) Result.push_back(U8(Menu->Items().Items(I)->Caption()));
    return Result;
  }
  // Expected captions go through the same NiceClassName call as the framework's, so the tests fix
  // the wording around the name but not how a class name is made readable.
  static std::string Nice(std::u16string_view aClass) { return U8(FrameworkFunctions()->NiceClassName(aClass)); }
  std::unique_ptr<TfwPopupMenu> Menu;
};

// Rows 2 ('tprobed') and 6 ('TProbeD') differ in case alone. Looking up TProbeD must give 2, which
// shows both that case is ignored and that the earlier row wins.
TEST_F(HelpContextTest, TheCacheIgnoresCaseKeepsTheFirstEntryAndIsReadOncePerConnection) {
  EXPECT_EQ(HelpIDForClassName(u"TONECLASS"), 1);
  EXPECT_EQ(HelpIDForClassName(u"TProbeD"), 2);
  EXPECT_EQ(HelpIDForClassName(u"TNobody"), -1);
  // The lookups above have already filled the cache, so this row stays invisible until the
  // reconnect. It then appears as 7, the next ID after the six seeded pages.
  Run(u"INSERT INTO HelpItems (Name, CodeClassName) VALUES ('Late', 'TLate')");
  EXPECT_EQ(HelpIDForClassName(u"TLate"), -1) << "read once per connection";
  DBObject()->Disconnect();
  ConnectLocal();
  EXPECT_EQ(HelpIDForClassName(u"TLate"), 7);
}

// Page 1 is the special case: passing the class name with a menu yields an item, while the sender
// form adds nothing for the same class and the form variant leaves a lone separator.
TEST_F(HelpContextTest, AClassOfPageOneHasHelpOnlyThroughTheNamedForm) {
  TfwHelpContext Named;
  Named.AddHelp(u"TOneClass", Menu.get());
  // Repeating the call on one context must not add a second item.
  Named.AddHelp(u"TOneClass", Menu.get());
  EXPECT_EQ(Named.ContextID, 1);
  EXPECT_TRUE(Named.SetUpDone);
  EXPECT_EQ(Items(), std::vector<std::string>{"Show Help for \"" + Nice(u"TOneClass") + "\""}) << "one item, twice";
  EXPECT_EQ(Menu->Items().Items(0)->ImageIndex(), fwHelpMenuImage);

  // Menu already holds the item from the named form, so the other two forms need an empty menu to
  // count from.
  auto Other = std::make_unique<TfwPopupMenu>(nullptr);
  THelpProbe One(u"TOneClass");
  TfwHelpContext BySender;
  BySender.AddHelp(&One, Other.get());
  EXPECT_EQ(Other->Items().Count(), 0);
  // Declared after Other, so the form is destroyed before the menu it points to.
  TForm Form(nullptr);
  SetPopupMenu(&Form, Other.get());
  TfwHelpContext ByForm;
  ByForm.AddHelp(&Form, u"TOneClass");
  // Asserted, not just expected, because the next line indexes item 0.
  ASSERT_EQ(Other->Items().Count(), 1);
  EXPECT_TRUE(Other->Items().Items(0)->IsLine()) << "only the separator";
}

// The caption tells how the page was found: "Show Help for:" for the sender's own class, "Show
// General Help information for:" with the parent's name when a parent supplied it. TProbeA reaches
// D in three steps (B, C, D), TProbeB in two, TProbeX in three (B, C, D), and TProbeE reaches F in
// one and so gets page 5.
TEST_F(HelpContextTest, SenderHelpClimbsAtMostFourParentClasses) {
  struct {
    const char16_t* Class;
    int32_t ContextID;
    std::vector<std::string> Items;
  } Cases[] = {
      {u"TProbeD", 2, {"Show Help for: \"" + Nice(u"TProbeD") + "\""}},
      {u"TProbeA", 2, {"Show General Help information for: \"" + Nice(u"TProbeD") + "\""}},
      {u"TProbeB", 2, {"Show General Help information for: \"" + Nice(u"TProbeD") + "\""}},
      {u"TProbeX", 2, {"Show General Help information for: \"" + Nice(u"TProbeD") + "\""}},
      {u"TProbeE", 5, {"Show General Help information for: \"" + Nice(u"TProbeF") + "\""}},
      {u"TNoParents", -1, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.Class));
    // A fresh menu per case, since Items() lists whatever the menu has gathered so far.
    Menu = std::make_unique<TfwPopupMenu>(nullptr);
    THelpProbe Probe(C.Class);
    TfwHelpContext Context;
    Context.AddHelp(&Probe, Menu.get());
    Context.AddHelp(&Probe, Menu.get());
    EXPECT_EQ(Context.ContextID, C.ContextID);
    EXPECT_EQ(Items(), C.Items);
  }
  // The fifth parent up is not searched: TProbeA's chain only reaches TProbeF past four.
  Run(u"UPDATE HelpItems SET CodeClassName = 'TGone' WHERE ID IN (2, 6)");
  // Both pages of TProbeD had to be renamed, or row 6 would have taken over from row 2. The
  // reconnect makes the cache read the changed rows.
  DBObject()->Disconnect();
  ConnectLocal();
  Menu = std::make_unique<TfwPopupMenu>(nullptr);
  // From TProbeA the four parents searched are B, C, D and E, none of which has a page now.
  // TProbeF still has page 5 but is the fifth.
  THelpProbe Probe(u"TProbeA");
  TfwHelpContext Context;
  Context.AddHelp(&Probe, Menu.get());
  EXPECT_LT(Context.ContextID, 1);
  EXPECT_EQ(Menu->Items().Count(), 0);
}

// Crops has a page under its own name (4). Farmers has none, so it falls back to page 3, the one
// filed under TfwFrameworkForm.
TEST_F(HelpContextTest, ADatabaseObjectGetsItsOwnOrTheGeneralDataEditHelp) {
  struct {
    const char16_t* Name;
    int32_t ContextID;
    std::string Caption;
  } Cases[] = {
      {u"Crops", 4, "Show Help for the \"Crops\" database object"},
      {u"Farmers", 3, "Show general Help about how to use the system data-edit window ... "},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.Name));
    Menu = std::make_unique<TfwPopupMenu>(nullptr);
    TForm Form(nullptr);
    SetPopupMenu(&Form, Menu.get());
    TfwHelpContext Context;
    Context.AddHelp(&Form, C.Name);
    EXPECT_EQ(Context.ContextID, C.ContextID);
    // The form variant adds two entries, a separator and then the help item, which is why the
    // caption is read from index 1.
    ASSERT_EQ(Menu->Items().Count(), 2);
    EXPECT_TRUE(Menu->Items().Items(0)->IsLine());
    EXPECT_EQ(Items()[1], C.Caption);
    EXPECT_EQ(Menu->Items().Items(1)->ImageIndex(), fwHelpMenuImage);
  }
  // The names asked for are gathered in the system settings, comma-separated and in the order of
  // the cases above.
  EXPECT_NE(U8(SystemSettingsObject().HelpContextClassNames).find(",Crops,Farmers"), std::string::npos);
  // A window whose menu is no framework popup menu gets nothing.
  TPopupMenu Plain(nullptr);
  TForm Form(nullptr);
  SetPopupMenu(&Form, &Plain);
  TfwHelpContext Context;
  Context.AddHelp(&Form, u"Crops");
  EXPECT_EQ(Plain.Items().Count(), 0);
}

TEST_F(HelpContextTest, WithoutAHelpItemsTableOnlySetUpDoneIsSet) {
  Run(u"DROP TABLE HelpItems");
  DBObject()->Disconnect();
  ConnectLocal();
  // Taken after the reconnect and compared at the end, to show that without the table no call adds
  // a name to the list.
  const std::u16string Before = SystemSettingsObject().HelpContextClassNames;
  TForm Form(nullptr);
  SetPopupMenu(&Form, Menu.get());
  THelpProbe Probe(u"TOneClass");
  TfwHelpContext Named, BySender, ByForm;
  Named.AddHelp(u"TOneClass", Menu.get());
  BySender.AddHelp(&Probe, Menu.get());
  ByForm.AddHelp(&Form, u"Crops");
  // SetUpDone is set even though nothing was found, so it means that the setup ran and not that
  // help exists. ContextID below 1 is the sign of no help.
  for (TfwHelpContext* Context : {&Named, &BySender, &ByForm}) {
    EXPECT_TRUE(Context->SetUpDone);
    EXPECT_LT(Context->ContextID, 1);
  }
  EXPECT_EQ(Menu->Items().Count(), 0);
  EXPECT_EQ(U8(SystemSettingsObject().HelpContextClassNames), U8(Before));
}

}  // namespace
}  // namespace kvr::test
