/*
 * Builds small forms around a layout control, changes their tree of groups, items and splitters
 * from code, by mouse or through the customise dialog, and checks where the controls end up. The
 * forms share one base that supplies a layout of known size and named edits, so expected
 * coordinates can be worked out from the look's paddings and measured label widths. Two snapshot
 * helpers, one of the tree and one of the rectangles, key everything by name and so let a test
 * compare a layout before and after a change or with a second form. Saving and loading rest on the
 * same names.
 */
#include "platform/ui/layout/uilayout.h"

#include "platform/ui/layout/uilayouttext.h"

#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"

#include <QImage>

#include <map>

namespace kvr {
namespace {

class LayoutTest : public TGuiTest {};

// Measures with the look's own label font, so expected columns hold whatever fonts the machine
// has.
int32_t LabelWidth(const TLayoutControl& Layout, std::u16string_view Text) {
  TCanvas C;
  C.Font().Assign(&Layout.Look().LabelFont());
  return C.TextWidth(Text);
}

// A form with a 400-pixel-wide layout and edits of 100 × 21 placed by the test.
class TLayoutForm : public TForm {
 public:
  explicit TLayoutForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 420, 400);
    // The client size is set after the outer bounds so that the layout gets exactly 400 by 380
    // pixels, however wide the window frame is. The tests' arithmetic starts from that 400.
    SetClientWidth(400);
    SetClientHeight(380);
    Layout = Make<TLayoutControl>(this);
    Layout->SetName(u"DataLayout");
    Layout->SetParent(this);
    Layout->SetBounds(0, 0, 400, 380);
  }
  // The edit is given no parent here; it gets one when it becomes an item's control. Its width at
  // that moment is the own width that items not aligned to the client keep.
  TEdit* Edit(const std::u16string& Name, int32_t Width = 100) {
    auto* E = Make<TEdit>(this);
    E->SetName(Name);
    E->SetBounds(0, 0, Width, 21);
    return E;
  }
  // Field names both parts: "Name" gives the edit EditName and the item ItemName. The saved texts
  // in the tests refer to the item's name, so changing the prefixes breaks them.
  TLayoutItem* Add(TLayoutGroup* Group, const std::u16string& Field, const std::u16string& Caption,
                   TLayoutAlignHorz Horz = ahClient) {
    TLayoutItem* Item = Group->CreateItem(Edit(u"Edit" + Field), u"Item" + Field);
    Item->SetCaption(Caption);
    Item->SetAlignHorz(Horz);
    return Item;
  }
  TLayoutControl* Layout;
};

// The address form: name and notes in the root, street and city in a titled group between them.
class TAddressForm : public TLayoutForm {
 public:
  explicit TAddressForm(TComponent* AOwner) : TLayoutForm(AOwner) {
    // Creation order is tree order: in the root Name is 0, the group 1 and Notes 2; in the group
    // Street is 0 and City 1. Index checks in several tests depend on it.
    Layout->BeginUpdate();
    Name = Add(Layout->Root(), u"Name", u"Name");
    Address = Layout->Root()->CreateGroup(u"GroupAddress");
    Address->SetCaption(u"Address");
    Address->SetAlignHorz(ahClient);
    Street = Add(Address, u"Street", u"Street");
    City = Add(Address, u"City", u"City");
    Notes = Add(Layout->Root(), u"Notes", u"Notes");
    Layout->EndUpdate();
  }
  TLayoutItem *Name, *Street, *City, *Notes;
  TLayoutGroup* Address;
};

TPoint Middle(const TRect& R) { return TPoint{(R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2}; }

TEST_F(LayoutTest, ClientItemsFillTheWidthBesideALabelColumnAndOthersKeepTheirOwnWidth) {
  auto* Form = Application().CreateForm<TLayoutForm>();
  TLayoutControl* L = Form->Layout;
  TLayoutItem* Items[] = {Form->Add(L->Root(), u"Name", u"Name"), Form->Add(L->Root(), u"Town", u"Town"),
                          Form->Add(L->Root(), u"Remarks", u"Longer remarks")};
  Form->Show();
  const TLayoutLookAndFeel& Look = L->Look();
  // The longest caption sets the column for all three items, so the controls line up even beside
  // the short labels.
  const int32_t Column = LabelWidth(*L, u"Longer remarks");
  // Carries the expected top from item to item: the first starts at the padding, each later one at
  // the bottom of the item before it plus the spacing.
  int32_t Top = Look.LayoutPadding();
  for (TLayoutItem* Item : Items) {
    SCOPED_TRACE(std::string(Item->Name().begin(), Item->Name().end()));
    TControl* C = Item->Control();
    EXPECT_EQ(C->Parent(), L);
    EXPECT_EQ(C->Left(), Look.LayoutPadding() + Column + Look.CaptionGap());
    EXPECT_EQ(C->Width(), 400 - 2 * Look.LayoutPadding() - Column - Look.CaptionGap());
    EXPECT_EQ(C->Top(), Item->BoundsRect().Top);
    EXPECT_EQ(Item->BoundsRect().Top, Top);
    EXPECT_EQ(Item->CaptionRect().Left, Look.LayoutPadding());
    Top = Item->BoundsRect().Bottom + Look.ItemSpacing();
  }

  // A frameless horizontal group places its two items side by side, each at its own width.
  TLayoutGroup* Row = L->Root()->CreateGroup(u"GroupRow");
  // Hidden takes away the group's frame, not its members: the first control then starts at the
  // layout's own padding, with no group padding added.
  Row->SetHidden(true);
  Row->SetLayoutDirection(ldHorizontal);
  Row->SetAlignHorz(ahClient);
  TLayoutItem* First = Form->Add(Row, u"First", u"", ahLeft);
  TLayoutItem* Second = Form->Add(Row, u"Second", u"", ahLeft);
  // Without captions no label column is kept, so the controls' edges can be worked out from
  // paddings and widths alone.
  First->SetShowCaption(false);
  Second->SetShowCaption(false);
  EXPECT_EQ(First->Control()->Top(), Second->Control()->Top());
  EXPECT_EQ(First->Control()->Left(), Look.LayoutPadding());
  EXPECT_EQ(First->Control()->Width(), 100);
  EXPECT_EQ(Second->Control()->Left(), Look.LayoutPadding() + 100 + Look.ItemSpacing());
  EXPECT_EQ(Second->Control()->Width(), 100);
  // Both aligned to the client share the row.
  First->SetAlignHorz(ahClient);
  Second->SetAlignHorz(ahClient);
  // What the two controls share once both paddings and the gap between them are taken off. An odd
  // number of pixels cannot be halved, hence the tolerance of one below.
  const int32_t Row2 = 400 - 2 * Look.LayoutPadding() - Look.ItemSpacing();
  EXPECT_EQ(First->Control()->Width() + Second->Control()->Width(), Row2);
  EXPECT_LE(std::abs(First->Control()->Width() - Second->Control()->Width()), 1);

  // Right alignment keeps the control's own width at the right edge.
  TLayoutItem* Right = Form->Add(L->Root(), u"Code", u"", ahRight);
  Right->SetShowCaption(false);
  EXPECT_EQ(Right->Control()->Width(), 100);
  EXPECT_EQ(Right->Control()->Left() + 100, 400 - Look.LayoutPadding());

  // A control resized by code keeps its new width.
  Right->Control()->SetWidth(150);
  // The new width becomes the control's own width, and the item is placed again so that its right
  // edge stays put.
  EXPECT_EQ(Right->Control()->Width(), 150);
  EXPECT_EQ(Right->Control()->Left() + 150, 400 - Look.LayoutPadding());
}

TEST_F(LayoutTest, AlignmentPlacesTheItemInItsCell) {
  struct TCase {
    TLayoutAlignHorz Horz;
    int32_t Left, Width;
  };
  // The padding is 10 on each side, leaving 380. A 100-pixel edit thus starts at 10 on the left,
  // at 10 + 280 / 2 = 150 in the centre and at 290 on the right; aligned to the client it takes
  // all 380.
  const int32_t Inner = 400 - 20;
  const TCase Cases[] = {{ahLeft, 10, 100}, {ahCenter, 10 + (Inner - 100) / 2, 100}, {ahRight, 390 - 100, 100}, {ahClient, 10, Inner}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Horz));
    auto* Form = Application().CreateForm<TLayoutForm>();
    TLayoutItem* Item = Form->Add(Form->Layout->Root(), u"Value", u"", C.Horz);
    Item->SetShowCaption(false);
    Form->Show();
    EXPECT_EQ(Item->Control()->Left(), C.Left);
    EXPECT_EQ(Item->Control()->Width(), C.Width);
    // Squeezed below its own width and widened again, the control gets its width back.
    Form->Layout->SetWidth(70);
    // 70 less the two paddings leaves 50, under the edit's own 100. The squeezed width must not
    // replace the remembered one, or widening the layout could not bring 100 back.
    EXPECT_EQ(Item->Control()->Width(), 50);
    Form->Layout->SetWidth(400);
    EXPECT_EQ(Item->Control()->Left(), C.Left);
    EXPECT_EQ(Item->Control()->Width(), C.Width);
    // Freed in the loop so that the next case starts without this form.
    Form->Free();
  }
}

// Two sizeable groups side by side with a vertical splitter between them.
class TSplitForm : public TLayoutForm {
 public:
  // The splitter acts on the group created before it, which must be sizeable. The group after it
  // is aligned to the client and so takes up whatever the first one gives or needs.
  explicit TSplitForm(TComponent* AOwner) : TLayoutForm(AOwner) {
    TLayoutGroup* Root = Layout->Root();
    Root->SetLayoutDirection(ldHorizontal);
    LeftGroup = Root->CreateGroup(u"GroupLeft");
    LeftGroup->SetSizeableHorz(true);
    LeftGroup->SetAlignVert(avClient);
    Add(LeftGroup, u"A", u"A", ahClient);
    Splitter = Root->CreateSplitter(u"SplitterMiddle");
    RightGroup = Root->CreateGroup(u"GroupRight");
    RightGroup->SetAlignHorz(ahClient);
    RightGroup->SetAlignVert(avClient);
    Add(RightGroup, u"B", u"B", ahClient);
  }
  TLayoutGroup *LeftGroup, *RightGroup;
  TLayoutSplitterItem* Splitter;
};

TEST_F(LayoutTest, DraggingAVerticalSplitterWidensTheGroupBeforeItWithinItsLimits) {
  auto* Form = Application().CreateForm<TSplitForm>();
  Form->Show();
  TLayoutControl* L = Form->Layout;
  const int32_t Start = Form->LeftGroup->BoundsRect().Width();
  const TPoint At = Middle(Form->Splitter->BoundsRect());
  // Fifty pixels of mouse travel are fifty pixels of group width. The splitter moves along behind
  // the group, while the right group gives up the room and keeps its outer edge.
  Drag(L, At, TPoint{At.X + 50, At.Y});
  EXPECT_EQ(Form->LeftGroup->BoundsRect().Width(), Start + 50);
  EXPECT_EQ(Form->Splitter->BoundsRect().Left, Form->LeftGroup->BoundsRect().Right + L->Look().ItemSpacing());
  EXPECT_EQ(Form->RightGroup->BoundsRect().Right, 400 - L->Look().LayoutPadding());
  // The group's controls follow it.
  TControl* A = static_cast<TLayoutItem*>(Form->LeftGroup->Items(0))->Control();
  EXPECT_EQ(A->Left() + A->Width(), Form->LeftGroup->BoundsRect().Right - L->Look().GroupPadding());

  // Neither group goes below the room it needs.
  const TLayoutLookAndFeel& Look = L->Look();
  // The least a group needs: its padding on both sides, the label, the gap and the edit's own 100
  // pixels. The left group starts at exactly this width, having no fixed one yet.
  const int32_t LeftNeed = 2 * Look.GroupPadding() + LabelWidth(*L, u"A") + Look.CaptionGap() + 100;
  const int32_t RightNeed = 2 * Look.GroupPadding() + LabelWidth(*L, u"B") + Look.CaptionGap() + 100;
  EXPECT_EQ(Start, LeftNeed);
  // The room both groups share, after the outer paddings, a gap on each side of the splitter and
  // the splitter itself.
  const int32_t Inner = 400 - 2 * Look.LayoutPadding() - 2 * Look.ItemSpacing() - TLayoutSplitterItem::Thickness;
  // MoveBy returns the distance really moved. The drag widened the group by 50 over its need, so
  // of the 1000 pixels asked for just those 50 can be taken back.
  EXPECT_EQ(Form->Splitter->MoveBy(-1000), -50);
  EXPECT_EQ(Form->LeftGroup->BoundsRect().Width(), LeftNeed);
  // In the other direction the limit is the right group's need, so the left one ends at Inner less
  // RightNeed.
  Form->Splitter->MoveBy(10000);
  EXPECT_EQ(Form->LeftGroup->BoundsRect().Width(), Inner - RightNeed);
  EXPECT_EQ(Form->RightGroup->BoundsRect().Width(), RightNeed);

  // A group that is not sizeable stays as it is.
  Form->LeftGroup->SetSizeableHorz(false);
  // The splitter left a fixed width on the group; zero removes it, which is why the group is back
  // at its starting width below.
  Form->LeftGroup->SetFixedWidth(0);
  EXPECT_EQ(Form->Splitter->MoveBy(30), 0);
  EXPECT_EQ(Form->LeftGroup->BoundsRect().Width(), Start);
}

TEST_F(LayoutTest, HidingAnItemClosesItsGapAndAnUpdateRunsOnePass) {
  auto* Form = Application().CreateForm<TAddressForm>();
  Form->Show();
  TLayoutControl* L = Form->Layout;
  // Copies, not references: the rectangles must survive the changes they are compared with.
  const TRect Street = Form->Street->BoundsRect(), City = Form->City->BoundsRect(), Notes = Form->Notes->BoundsRect();
  Form->Street->SetVisible(false);
  EXPECT_FALSE(Form->Street->Control()->Visible());
  // City moves up into the very place Street had, so neither the hidden item nor its spacing takes
  // room.
  EXPECT_EQ(Form->City->BoundsRect().Top, Street.Top);
  EXPECT_LT(Form->Notes->BoundsRect().Top, Notes.Top);
  Form->Street->SetVisible(true);
  EXPECT_TRUE(Form->Street->Control()->Visible());
  EXPECT_EQ(Form->Street->BoundsRect(), Street);
  EXPECT_EQ(Form->City->BoundsRect(), City);
  EXPECT_EQ(Form->Notes->BoundsRect(), Notes);
  // A hidden group hides its members' controls too.
  const int32_t AddressTop = Form->Address->BoundsRect().Top;
  Form->Address->SetVisible(false);
  EXPECT_FALSE(Form->City->Control()->Visible());
  // Notes rises to where the group began: the frame and padding go along with the members.
  EXPECT_EQ(Form->Notes->BoundsRect().Top, AddressTop);
  Form->Address->SetVisible(true);
  EXPECT_EQ(Form->Notes->BoundsRect(), Notes);

  std::vector<TLayoutItem*> Many;
  L->BeginUpdate();
  // Component names have to differ, so two letters count the items: 0 gives Faa, 27 gives Fbb and
  // 199 gives Frh.
  for (int I = 0; I < 200; ++I) Many.push_back(Form->Add(L->Root(), u"F" + std::u16string(1, u'a' + I % 26) + std::u16string(1, u'a' + I / 26), u"F"));
  L->EndUpdate();
  const int64_t Before = L->LayoutPassCount();
  L->BeginUpdate();
  for (TLayoutItem* I : Many) I->SetVisible(false);
  // Two hundred changes inside the update cause no pass; leaving it causes exactly one, which
  // hides all their controls.
  EXPECT_EQ(L->LayoutPassCount(), Before);
  L->EndUpdate();
  EXPECT_EQ(L->LayoutPassCount(), Before + 1);
  for (TLayoutItem* I : Many) EXPECT_FALSE(I->Control()->Visible());
  EXPECT_EQ(Form->Notes->BoundsRect(), Notes);
}

// The tree as names: each member with its parent's name ("*" for available), in tree order.
std::vector<std::pair<std::u16string, std::u16string>> Tree(const TLayoutControl& L) {
  std::vector<std::pair<std::u16string, std::u16string>> R;
  for (int32_t I = 0; I < L.AbsoluteItemCount(); ++I) {
    TLayoutCustomItem* M = L.AbsoluteItems(I);
    // Both the root and an available member have no parent, so the root is told apart by comparing
    // with L.Root() and gets an empty string.
    R.emplace_back(M->Name(), M->Parent() != nullptr ? M->Parent()->Name() : (M == L.Root() ? u"" : u"*"));
  }
  return R;
}

// Maps names to rectangles, with a second entry ending in ".Control" for an item that holds one.
// Keys are names and not pointers, so two forms built alike can be compared with one check.
std::map<std::u16string, TRect> Places(const TLayoutControl& L) {
  std::map<std::u16string, TRect> R;
  for (int32_t I = 0; I < L.AbsoluteItemCount(); ++I) {
    TLayoutCustomItem* M = L.AbsoluteItems(I);
    R[M->Name()] = M->BoundsRect();
    if (auto* Item = dynamic_cast<TLayoutItem*>(M); Item != nullptr && Item->Control() != nullptr) {
      R[M->Name() + u".Control"] = Item->Control()->BoundsRect();
    }
  }
  return R;
}

TEST_F(LayoutTest, CustomisationMovesAnItemIntoAGroupAndTheSavedTextRebuildsTheSameLayout) {
  auto* Form = Application().CreateForm<TAddressForm>();
  Form->Show();
  TLayoutControl* L = Form->Layout;
  Screenshot(L, "layout-before-rearrangement");
  L->SetCustomization(true);
  // The dialog exists only while customisation is on; it is null again once that is turned off
  // below.
  ASSERT_NE(L->CustomizeForm(), nullptr);
  EXPECT_TRUE(L->CustomizeForm()->Visible());
  const TRect Group = Form->Address->BoundsRect();
  // The drop point is three pixels above the group's lower edge, so Notes lands after Street and
  // City, at index 2.
  Drag(L, Middle(Form->Notes->BoundsRect()), TPoint{Group.Left + 40, Group.Bottom - 3});
  L->SetCustomization(false);
  EXPECT_EQ(L->CustomizeForm(), nullptr);
  EXPECT_EQ(Form->Notes->Parent(), Form->Address);
  EXPECT_EQ(Form->Notes->Index(), 2);
  EXPECT_GT(Form->Notes->BoundsRect().Top, Form->City->BoundsRect().Top);
  EXPECT_LT(Form->Notes->BoundsRect().Bottom, Form->Address->BoundsRect().Bottom);
  Screenshot(L, "layout-after-rearrangement");

  // Dragging a group into itself is refused.
  EXPECT_FALSE(L->CustomizeMove(Form->Address, Form->Address, 0));
  // The two ways in differ: CustomizeMove, the user's, answers false, while Move, called by the
  // program, throws.
  EXPECT_THROW(Form->Address->Move(Form->Address), EInvalidOperation);

  const std::u16string Text = L->SaveToText();
  // Searching backwards from position 0 can match only there, so this checks that the text starts
  // with the header.
  EXPECT_EQ(Text.rfind(u"KVRLayout 1\n", 0), 0u);
  auto* Fresh = Application().CreateForm<TAddressForm>();
  Fresh->Show();
  // The new form must start out different, or the load would prove nothing.
  ASSERT_NE(Tree(*Fresh->Layout), Tree(*L));
  ASSERT_TRUE(Fresh->Layout->LoadFromText(Text));
  EXPECT_EQ(Tree(*Fresh->Layout), Tree(*L));
  EXPECT_EQ(Places(*Fresh->Layout), Places(*L));
  // Loading and saving again gives the same text, so nothing is lost on the way.
  EXPECT_EQ(Fresh->Layout->SaveToText(), Text);
}

TEST_F(LayoutTest, TheCustomiseDialogHidesShowsAndMakesGroups) {
  auto* Form = Application().CreateForm<TAddressForm>();
  Form->Show();
  TLayoutControl* L = Form->Layout;
  L->SetCustomization(true);
  TLayoutCustomizeForm* Dialog = L->CustomizeForm();
  ASSERT_NE(Dialog, nullptr);
  ClickAt(L, Middle(Form->City->CaptionRect()));
  EXPECT_EQ(L->SelectedItem(), Form->City);
  // The button works on the selected item. Hiding takes the item out of the tree, so its parent
  // becomes null and it goes to the list of available ones.
  Click(Dialog->HideButton());
  EXPECT_EQ(Form->City->Parent(), nullptr);
  EXPECT_FALSE(Form->City->Control()->Visible());
  ASSERT_EQ(Dialog->AvailableList()->Count(), 1);
  // The list shows captions, whereas the saved text uses the item's name.
  EXPECT_EQ(Dialog->AvailableList()->ItemText(0), u"City");
  // Hidden by the user, the item keeps its place in the saved text as an available one.
  EXPECT_NE(L->SaveToText().find(u"I\tItemCity\t*\t"), std::u16string::npos);

  Click(Dialog->NewGroupButton());
  // The new group is added at the end of the root, so it is found as the last member.
  TLayoutCustomItem* Made = L->Root()->Items(L->Root()->Count() - 1);
  ASSERT_NE(dynamic_cast<TLayoutGroup*>(Made), nullptr);
  // Show puts the entry chosen in the list into the selected group, so both the selection and the
  // list index have to be set first.
  L->SetSelectedItem(Made);
  Dialog->AvailableList()->SetItemIndex(0);
  Click(Dialog->ShowButton());
  EXPECT_EQ(Form->City->Parent(), Made);
  EXPECT_TRUE(Form->City->Control()->Visible());
  EXPECT_EQ(Dialog->AvailableList()->Count(), 0);

  // Dragged onto the dialog's list an item is hidden; dragged from the list onto a group it comes back
  // there, at the place it was let go.
  TListBox* List = Dialog->AvailableList();
  const TPoint ListMiddle{List->Width() / 2, List->Height() / 2};
  // Drag takes both points in the layout's coordinates. The list sits in another window, so its
  // middle goes through screen coordinates to get there.
  Drag(L, Middle(Form->Street->CaptionRect()), L->ScreenToClient(List->ClientToScreen(ListMiddle)));
  EXPECT_EQ(Form->Street->Parent(), nullptr);
  ASSERT_EQ(List->Count(), 1);
  EXPECT_EQ(List->ItemText(0), u"Street");
  List->SetItemIndex(0);
  // Both members have left the group by now, City for the new group and Street for the list, yet
  // it still has a rectangle to drop on. Street therefore comes back as index 0.
  const TRect Address = Form->Address->BoundsRect();
  DragTo(List, L, TPoint{Address.Left + 40, Address.Top + 2}, Middle(List->ItemRect(0)));
  EXPECT_EQ(Form->Street->Parent(), Form->Address);
  EXPECT_EQ(Form->Street->Index(), 0);
  EXPECT_EQ(List->Count(), 0);

  // The group the user made comes back from the text into a layout built without it.
  const std::u16string Text = L->SaveToText();
  Click(Dialog->CloseButton());
  // Closing the dialog also ends customisation.
  EXPECT_FALSE(L->Customization());
  EXPECT_FALSE(L->OnDragOver) << "the program's own (none) drag handlers are back";
  auto* Fresh = Application().CreateForm<TAddressForm>();
  Fresh->Show();
  // Loading creates groups the form lacks, so the tree matches although the code of TAddressForm
  // never made this one.
  ASSERT_TRUE(Fresh->Layout->LoadFromText(Text));
  EXPECT_EQ(Tree(*Fresh->Layout), Tree(*L));
  EXPECT_EQ(Places(*Fresh->Layout), Places(*L));
}

TEST_F(LayoutTest, AnUnreadableTextChangesNothingAndIsSavedBackAsItWas) {
  // Besides the cases noted beside them, there is a header with another number, a width with a
  // letter after its digits, an unknown escape in a caption and a name with a space in it.
  const std::u16string Unreadable[] = {
      u"[DataLayout]\nItemNotes=GroupAddress\n",  // one the original programs stored
      u"KVRLayout 2\nR\tRoot\t\tsc=0\n",
      u"KVRLayout 1\nG\tGroupAddress\tRoot\n",                      // no root first
      u"KVRLayout 1\nR\tRoot\t\nI\tItemNotes\tGroupLater\nG\tGroupLater\tRoot\n",  // parent after child
      u"KVRLayout 1\nR\tRoot\t\nI\tItemNotes\tRoot\nI\tItemNotes\tRoot\n",       // a name twice
      u"KVRLayout 1\nR\tRoot\t\nI\tItemName\tRoot\nI\tItemNotes\tItemName\n",    // an item as parent
      u"KVRLayout 1\nR\tRoot\t\nI\tItemNotes\tRoot\tw=12x\n",
      u"KVRLayout 1\nR\tRoot\t\nG\tGroupX\tRoot\tcap=bad\\q\n",
      u"KVRLayout 1\nR\tRoot\t\nI\tItem Notes\tRoot\n",
      u"",
  };
  for (const std::u16string& Text : Unreadable) {
    SCOPED_TRACE(ToQString(Text).toStdString());
    auto* Form = Application().CreateForm<TAddressForm>();
    Form->Show();
    TLayoutControl* L = Form->Layout;
    int Logged = 0;
    L->OnLog = [&](TObject*, const std::u16string&) { ++Logged; };
    const auto TreeBefore = Tree(*L);
    const auto PlacesBefore = Places(*L);
    // A refused text gives false and one log entry, and neither the tree nor a rectangle changes.
    // The layout holds on to the text itself, so that saving without any rearrangement returns it
    // unaltered.
    EXPECT_FALSE(L->LoadFromText(Text));
    EXPECT_EQ(Logged, 1);
    EXPECT_EQ(Tree(*L), TreeBefore);
    EXPECT_EQ(Places(*L), PlacesBefore);
    EXPECT_EQ(L->SaveToText(), Text);
    // Once the user rearranges, the new arrangement is what is saved.
    ASSERT_TRUE(L->CustomizeMove(Form->Notes, Form->Address, 0));
    // A move made through CustomizeMove counts as the user's, so the kept text is dropped and the
    // current tree is written.
    EXPECT_EQ(L->SaveToText().rfind(u"KVRLayout 1\n", 0), 0u);
    Form->Free();
  }
}

TEST_F(LayoutTest, ATextNamingAMissingItemLoadsTheRestAndLeavesUnnamedItemsInPlace) {
  auto* Form = Application().CreateForm<TAddressForm>();
  Form->Show();
  TLayoutControl* L = Form->Layout;
  Form->Notes->Move(Form->Address, 0);
  Form->Name->SetFixedHeight(40);
  std::u16string Text = L->SaveToText();
  // An item of an older version of the program, and a line for ItemName taken out.
  Text += u"I\tItemGone\tGroupAddress\tsc=1\n";
  const size_t At = Text.find(u"I\tItemName\t");
  ASSERT_NE(At, std::u16string::npos);
  // Erases from the start of the line up to and including its line end, so no blank line is left
  // behind. The fixed height of 40 set above goes with it.
  Text.erase(At, Text.find(u'\n', At) - At + 1);
  auto* Fresh = Application().CreateForm<TAddressForm>();
  Fresh->Show();
  Fresh->Name->Move(Fresh->Layout->Root(), 1);
  ASSERT_TRUE(Fresh->Layout->LoadFromText(Text));
  // A line for an item the form does not have is passed over without failing the load; items,
  // unlike groups, are not created from the text.
  EXPECT_EQ(Fresh->Layout->FindItem(u"ItemGone"), nullptr);
  EXPECT_EQ(Fresh->Notes->Parent(), Fresh->Address);
  EXPECT_EQ(Fresh->Notes->Index(), 0);
  // Not named: still in the root, its own height kept.
  EXPECT_EQ(Fresh->Name->Parent(), Fresh->Layout->Root());
  // Zero is the form's own value; the 40 stood only in the line taken out.
  EXPECT_EQ(Fresh->Name->FixedHeight(), 0);
  // Names are found whatever their case.
  EXPECT_EQ(Fresh->Layout->FindItem(u"itemnotes"), Fresh->Notes);

  // A text cannot hide the root, and a group it would make under a name another component of the
  // layout holds is skipped with its members.
  Fresh->Layout->SetCustomization(true);
  // The dialog belongs to the layout, so giving it this name makes the name taken for the group in
  // the text below.
  Fresh->Layout->CustomizeForm()->SetName(u"GroupTaken");
  const std::u16string Odd =
      u"KVRLayout 1\nR\tRoot\t\tvis=0\nG\tGroupTaken\tRoot\nI\tItemCity\tGroupTaken\n";
  // The load still succeeds. City's line names the skipped group as its parent, so City stays
  // where it was and does not vanish.
  ASSERT_TRUE(Fresh->Layout->LoadFromText(Odd));
  EXPECT_TRUE(Fresh->Layout->Root()->Visible());
  EXPECT_TRUE(Fresh->City->Control()->Visible());
  EXPECT_EQ(Fresh->City->Parent(), Fresh->Address);
  Fresh->Layout->SetCustomization(false);
}

TEST_F(LayoutTest, ChangingTheSharedLookRecoloursTheLabelsOfEveryLayoutUsingIt) {
  auto* Look = Make<TLayoutLookAndFeel>(&Application());
  TAddressForm* Forms[] = {Application().CreateForm<TAddressForm>(), Application().CreateForm<TAddressForm>()};
  for (TAddressForm* F : Forms) {
    F->Layout->SetLookAndFeel(Look);
    F->Show();
  }
  // No layout is told directly; changing the look's font is enough to reach both forms.
  Look->LabelFont().SetColor(clRed);
  for (TAddressForm* F : Forms) {
    EXPECT_EQ(F->Street->CaptionFont().Color(), clRed);
    QImage Image = WidgetOf(F->Layout)->grab().toImage();
    const TRect R = F->Street->CaptionRect();
    int Red = 0;
    for (int32_t Y = R.Top; Y < R.Bottom; ++Y) {
      for (int32_t X = R.Left; X < R.Right; ++X) {
        QColor C = Image.pixelColor(X, Y);
        // Counts clearly red pixels and lets the paler ones at the edges of smoothed letters go.
        if (C.red() > 200 && C.green() < 80 && C.blue() < 80) ++Red;
      }
    }
    EXPECT_GT(Red, 5) << "the label is drawn in the look's colour";
  }
  // A larger font widens the label column of both at once.
  const int32_t Left = Forms[0]->Street->Control()->Left();
  // The forms are built alike, so the left edge measured on the first serves for both.
  Look->LabelFont().SetSize(14);
  for (TAddressForm* F : Forms) EXPECT_GT(F->Street->Control()->Left(), Left);
  Look->Free();
  // Freeing the look makes the layouts let go of it. They fall back on the default one, whose
  // label column is as wide as it was before the font grew.
  EXPECT_EQ(Forms[0]->Layout->LookAndFeel(), nullptr);
  EXPECT_EQ(Forms[1]->Street->Control()->Left(), Left);
}

TEST_F(LayoutTest, ItemPaddingKeepsRoomAroundEachCaptionAndControl) {
  auto* Look = Make<TLayoutLookAndFeel>(&Application());
  auto* Form = Application().CreateForm<TAddressForm>();
  Form->Layout->SetLookAndFeel(Look);
  Form->Show();
  const TRect Name = Form->Name->BoundsRect();
  const TRect Caption = Form->Street->CaptionRect();
  const TRect Street = Form->Street->Control()->BoundsRect();
  // The order is left, top, right, bottom. The item grows by 4 + 6 = 10 in height, the caption and
  // control start 3 further right and 4 lower, and the control's right edge comes in by 5.
  Look->SetItemPadding(3, 4, 5, 6);
  // The item grows by the padding; its caption and control sit inside it.
  EXPECT_EQ(Form->Name->BoundsRect().Height(), Name.Height() + 4 + 6);
  EXPECT_EQ(Form->Name->Control()->Top(), Form->Name->BoundsRect().Top + 4);
  EXPECT_EQ(Form->Street->CaptionRect().Left, Caption.Left + 3);
  EXPECT_EQ(Form->Street->Control()->Left(), Street.Left + 3);
  EXPECT_EQ(Form->Street->Control()->BoundsRect().Right, Street.Right - 5);
  // Negative paddings count as none.
  Look->SetItemPadding(-1, -2, -3, -4);
  // Compared with the rectangles taken before any padding was set, so the negative values neither
  // shrink the items nor leave the earlier padding in force.
  EXPECT_EQ(Form->Name->BoundsRect(), Name);
  EXPECT_EQ(Form->Street->Control()->BoundsRect(), Street);
  Look->Free();
}

TEST_F(LayoutTest, TabFollowsTheVisualOrderAfterARearrangement) {
  auto* Form = Application().CreateForm<TAddressForm>();
  Form->Show();
  TLayoutControl* L = Form->Layout;
  ASSERT_TRUE(L->CustomizeMove(Form->Notes, L->Root(), 0));
  ASSERT_TRUE(L->CustomizeMove(Form->City, Form->Address, 0));
  // The order down the form after both moves: Notes first in the root, then Name, then the group
  // with City ahead of Street.
  TControl* Order[] = {Form->Notes->Control(), Form->Name->Control(), Form->City->Control(), Form->Street->Control()};
  static_cast<TWinControl*>(Order[0])->SetFocus();
  for (int Step = 1; Step <= 4; ++Step) {
    Key(VK_TAB);
    // Step % 4 wraps the expectation round: the fourth tab comes back to Notes, where the focus
    // started.
    EXPECT_EQ(Form->ActiveControl(), Order[Step % 4]) << "after " << Step << " tabs";
  }
}

TEST_F(LayoutTest, GroupButtonsRunTheirHandlersAndFreedMembersLeaveTheTree) {
  auto* Form = Application().CreateForm<TAddressForm>();
  TLayoutControl* L = Form->Layout;
  int Clicks[2] = {0, 0};
  Form->Address->Buttons().push_back({1, u"First", [&](TObject*) { ++Clicks[0]; }});
  Form->Address->Buttons().push_back({2, u"Second", [&](TObject*) { ++Clicks[1]; }});
  // Called once both buttons are in the group's list, so that their rectangles are worked out
  // before the clicks.
  L->LayoutChanged();
  Form->Show();
  // ButtonRect takes the place in the list counted from zero, not the number the button was given:
  // 1 is the button numbered 2.
  ClickAt(L, Middle(Form->Address->ButtonRect(1)));
  EXPECT_EQ(Clicks[0], 0);
  EXPECT_EQ(Clicks[1], 1);
  ClickAt(L, Middle(Form->Address->ButtonRect(0)));
  EXPECT_EQ(Clicks[0], 1);
  EXPECT_GE(Form->Address->BoundsRect().Height(), TLayoutGroup::ButtonSize);

  // A freed control leaves its item empty; a freed group hands its members to its parent.
  const int32_t Count = L->AbsoluteItemCount();
  Form->Street->Control()->Free();
  EXPECT_EQ(Form->Street->Control(), nullptr);
  Form->Address->Free();
  // One member fewer, the group itself. Its members take its place in the root in their old order:
  // Name 0, Street 1, City 2, and Notes after them.
  EXPECT_EQ(L->AbsoluteItemCount(), Count - 1);
  EXPECT_EQ(Form->Street->Parent(), L->Root());
  EXPECT_EQ(Form->Street->Index(), 1);
  EXPECT_EQ(Form->City->Index(), 2);
}

TEST_F(LayoutTest, TheSavedTextIsExactlyTheArrangement) {
  auto* Form = Application().CreateForm<TLayoutForm>();
  TLayoutControl* L = Form->Layout;
  TLayoutGroup* Group = L->Root()->CreateGroup(u"GroupMain");
  // The caption holds a tab and a backslash, both of which must be escaped, because tabs separate
  // the fields of a saved line.
  Group->SetCaption(u"Main\tpart\\one");
  Group->SetLayoutDirection(ldHorizontal);
  TLayoutItem* Item = Form->Add(Group, u"Name", u"Name", ahRight);
  Item->SetAlignVert(avCenter);
  Item->SetFixedWidth(120);
  TLayoutSplitterItem* Splitter = L->Root()->CreateSplitter(u"SplitterA");
  Splitter->SetVisible(false);
  TLayoutItem* Hidden = Form->Add(L->Root(), u"Gone", u"Gone");
  Hidden->SetShowCaption(false);
  // Hiding by the user is not the same as SetVisible(false): the item below is written with "*" as
  // parent and keeps vis=1, while the splitter keeps its parent and has vis=0.
  L->CustomizeHide(Hidden);
  // Each line holds a kind letter, the name, the parent and then settings, parents before their
  // members. The alignments read l, r and x for left, right and client, and t, c and x for top,
  // centre and client; w and h are fixed sizes, 0 meaning none.
  const std::u16string Expected =
      u"KVRLayout 1\n"
      u"R\tRoot\t\tcap=Group\tsc=0\tah=x\tav=x\tvis=1\tw=0\th=0\tdir=v\thid=1\n"
      u"G\tGroupMain\tRoot\tcap=Main\\tpart\\\\one\tsc=1\tah=l\tav=t\tvis=1\tw=0\th=0\tdir=h\thid=0\n"
      u"I\tItemName\tGroupMain\tsc=1\tah=r\tav=c\tvis=1\tw=120\th=0\n"
      u"S\tSplitterA\tRoot\tsc=0\tah=l\tav=t\tvis=0\tw=0\th=0\n"
      u"I\tItemGone\t*\tsc=0\tah=x\tav=t\tvis=1\tw=0\th=0\n";
  EXPECT_EQ(L->SaveToText(), Expected);

  // The reader takes what the writer gives and a text with Windows line ends and keys it does not know.
  std::vector<TLayoutTextEntry> Entries;
  std::u16string Why;
  ASSERT_TRUE(ParseLayoutText(Expected, Entries, Why));
  ASSERT_EQ(Entries.size(), 5u);
  EXPECT_EQ(Entries[1].Caption, u"Main\tpart\\one");
  // ParentEntry is an index into the same list: GroupMain is entry 1, after the root. An available
  // item has no parent entry and gets -1.
  EXPECT_EQ(Entries[2].ParentEntry, 1);
  EXPECT_EQ(Entries[4].ParentEntry, -1);
  EXPECT_EQ(Entries[4].Parent, u"*");
  EXPECT_EQ(WriteLayoutText(Entries), Expected);
  std::u16string Crlf;
  for (char16_t C : Expected) {
    // Puts an unknown key and a carriage return before each line feed, so the return follows
    // directly on a value and must not be read as part of it.
    if (C == u'\n') Crlf += u"\tlater=1\r";
    Crlf += C;
  }
  // The loop added the key to the header too; this puts the bare header back and leaves its
  // Windows line end.
  Crlf.replace(0, Crlf.find(u'\r'), u"KVRLayout 1");
  std::vector<TLayoutTextEntry> Again;
  ASSERT_TRUE(ParseLayoutText(Crlf, Again, Why)) << ToQString(Why).toStdString();
  // Equal entries mean that the unknown key and the carriage returns left no trace.
  EXPECT_EQ(Again, Entries);
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

TEST_F(LayoutTest, AControlReplacedAndFreedInAShownLayoutLeavesTheTabOrder) {
  auto* Form = Application().CreateForm<TLayoutForm>();
  TLayoutControl* L = Form->Layout;
  TLayoutItem* Name = Form->Add(L->Root(), u"Name", u"Name");
  TLayoutItem* Town = Form->Add(L->Root(), u"Town", u"Town");
  Form->Show();
  // The layout realigns while the old editor leaves it: it must not take the editor back.
  auto* Old = dynamic_cast<TEdit*>(Name->Control());
  ASSERT_NE(Old, nullptr);
  TEdit* Replacement = Form->Edit(u"EditNameLookup");
  // The replaced edit is taken off the layout but not freed, so the caller still holds it and
  // frees it below. Losing its parent also takes it out of the tab order, shown as -1.
  Name->SetControl(Replacement);
  EXPECT_EQ(Old->Parent(), nullptr);
  EXPECT_EQ(Old->TabOrder(), -1);
  Old->Free();
  EXPECT_EQ(Replacement->TabOrder(), 0);
  // The replacement has the old editor's place at 0 and Town follows at 1, so the swap leaves no
  // hole in the order.
  EXPECT_EQ(dynamic_cast<TWinControl*>(Town->Control())->TabOrder(), 1);
  // Walking the tab order meets only living controls (the sanitizer tells otherwise).
  Form->SelectNext(true);
  // Nothing was focused by the test before, so the walk begins at the first control in the order.
  EXPECT_EQ(Form->ActiveControl(), Replacement);
  Form->SelectNext(true);
  EXPECT_EQ(Form->ActiveControl(), Town->Control());
}

}  // namespace
}  // namespace kvr
