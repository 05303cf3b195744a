/*
 * Reads markup into trees of THtmlElement and writes such trees back. ParseHtml and
 * ParseHtmlFragment hold Gumbo's output in a TGumbo while Convert copies it into model nodes,
 * filtering tags and attributes on the way. The public writers all go through Write and differ
 * only in the settings they pass. Parents own their children, and the raw pointer back to the
 * parent is kept in step by InsertChild and RemoveChild. Walks that must visit nodes in document
 * order push children last to first, so that the first one pops first.
 */
#include "platform/ui/html/uihtmlmodel.h"

#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"

#include <gumbo.h>

#include <algorithm>
#include <string>

namespace kvr {

namespace {

// Changes ASCII letters only and ignores the locale, which is how HTML compares tag and attribute
// names.
char16_t Lower(char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; }

std::u16string LowerCase(std::u16string_view S) {
  std::u16string Out(S);
  for (char16_t& C : Out) C = Lower(C);
  return Out;
}

// Tests the prefix alone, so no list of events is needed: "onclick" and "ONLOAD" match, and so
// does any other name starting with "on".
bool IsEventAttribute(std::u16string_view Name) { return Name.size() >= 2 && Lower(Name[0]) == u'o' && Lower(Name[1]) == u'n'; }

// Names our writer can put in markup without changing its structure.
bool IsSafeName(std::u16string_view Name, bool Attribute) {
  if (Name.empty()) return false;
  for (size_t I = 0; I < Name.size(); ++I) {
    const char16_t C = Name[I];
    const bool Letter = (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z');
    const bool Digit = C >= u'0' && C <= u'9';
    const bool Mark = C == u'-' || (Attribute && (C == u'_' || C == u':' || C == u'.'));
    // The first character has the stricter rule: "h1" passes, "1h" and "-x" fail. An attribute may
    // also start with "_" or ":", but a "." is accepted only further on.
    if (I == 0 ? !(Letter || (Attribute && (C == u'_' || C == u':'))) : !(Letter || Digit || Mark)) return false;
  }
  return true;
}

std::u16string Utf16Of(const char* Text, size_t Length) { return Utf8ToUtf16(std::string_view(Text, Length)); }

std::u16string TagNameOf(const GumboElement& E) {
  if (E.tag != GUMBO_TAG_UNKNOWN) {
    const char* Name = gumbo_normalized_tagname(E.tag);
    return Utf16Of(Name, std::char_traits<char>::length(Name));
  }
  GumboStringPiece Piece = E.original_tag;
  gumbo_tag_from_original_text(&Piece);
  return LowerCase(Utf16Of(Piece.data, Piece.length));
}

// Gumbo's tree below Node as model nodes appended to Parent.
void Convert(const GumboNode* Node, THtmlElement* Parent, int32_t Depth) {
  struct TFrame {
    const GumboNode* Node;
    THtmlElement* Parent;
    int32_t Depth;
  };
  std::vector<TFrame> Stack{{Node, Parent, Depth}};
  while (!Stack.empty()) {
    const TFrame F = Stack.back();
    Stack.pop_back();
    switch (F.Node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
        F.Parent->AppendChild(THtmlElement::NewText(Utf8ToUtf16(F.Node->v.text.text)));
        break;
      case GUMBO_NODE_COMMENT: F.Parent->AppendChild(THtmlElement::NewComment(Utf8ToUtf16(F.Node->v.text.text))); break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& E = F.Node->v.element;
        // Foreign content parses by other rules than the writer's: not kept.
        if (E.tag_namespace != GUMBO_NAMESPACE_HTML || E.tag == GUMBO_TAG_SCRIPT) break;
        const std::u16string Tag = TagNameOf(E);
        // An element that is not kept passes its children to its own parent at the same depth.
        // With the callers starting at 1, elements at depths 1 to 255 are kept; one at 256 is left
        // out and its text lands in the element at 255.
        THtmlElement* Target = F.Parent;
        int32_t ChildDepth = F.Depth;
        if (F.Depth < HtmlMaxDepth && IsSafeName(Tag, false)) {
          auto New = THtmlElement::NewElement(Tag);
          // Covers whatever element the parser supplies, for example the tbody of a table whose
          // markup goes straight from table to tr.
          New->SetImplied((F.Node->parse_flags & GUMBO_INSERTION_IMPLIED) != 0 || E.original_tag.length == 0);
          for (unsigned I = 0; I < E.attributes.length; ++I) {
            const auto* A = static_cast<const GumboAttribute*>(E.attributes.data[I]);
            const std::u16string Name = LowerCase(Utf8ToUtf16(A->name));
            // SetAttribute would replace an earlier value, so the HasAttribute test is what makes
            // the first of two equal names win.
            if (IsSafeName(Name, true) && !IsEventAttribute(Name) && !New->HasAttribute(Name)) {
              New->SetAttribute(Name, Utf8ToUtf16(A->value));
            }
          }
          Target = F.Parent->AppendChild(std::move(New));
          ChildDepth = F.Depth + 1;
        }
        for (unsigned I = E.children.length; I-- > 0;) {
          Stack.push_back({static_cast<const GumboNode*>(E.children.data[I]), Target, ChildDepth});
        }
        break;
      }
      default: break;
    }
  }
}

// Owns one parse: Output lives until the end of the scope and is freed with the options it was
// made with. Copying is ruled out because two copies would free the same output. A Context of
// GUMBO_TAG_LAST means a whole document, other tags mean a fragment inside that element.
struct TGumbo {
  GumboOptions Options = kGumboDefaultOptions;
  GumboOutput* Output = nullptr;
  TGumbo(std::u16string_view Markup, GumboTag Context) {
    Options.max_errors = 0;
    Options.fragment_context = Context;
    const std::string Utf8 = Utf16ToUtf8(Markup);
    Output = gumbo_parse_with_options(&Options, Utf8.data(), Utf8.size());
  }
  ~TGumbo() { gumbo_destroy_output(&Options, Output); }
  TGumbo(const TGumbo&) = delete;
  TGumbo& operator=(const TGumbo&) = delete;
};

void AppendComment(std::u16string& Out, std::u16string_view Text) {
  std::u16string Safe(Text);
  // Searches from the start again after each replacement, because a run of dashes leaves a new
  // pair behind: "---" becomes "- --" and then "- - -".
  for (size_t At; (At = Safe.find(u"--")) != std::u16string::npos;) Safe.replace(At, 2, u"- -");
  // A comment starting with ">" or "->" would end at once when read back, and a final "-" would
  // run into the closing dashes. Blanks keep them apart.
  if (!Safe.empty() && (Safe.front() == u'>' || Safe.front() == u'-')) Safe.insert(Safe.begin(), u' ');
  if (!Safe.empty() && Safe.back() == u'-') Safe += u' ';
  Out += u"<!--";
  Out += Safe;
  Out += u"-->";
}

// Entities are not decoded inside a style element, so escaping has to be done in CSS terms:
// "</style" goes out as "<\/style", and in a CSS string "\/" still reads as "/".
void AppendRawStyle(std::u16string& Out, std::u16string_view Text) {
  for (size_t I = 0; I < Text.size(); ++I) {
    Out += Text[I];
    if (Text[I] == u'<' && I + 1 < Text.size() && Text[I + 1] == u'/') Out += u'\\';
  }
}

// Text that a reader shows: not blanks alone, not inside the head or an element whose text is no
// content of the page.
bool IsShownText(const THtmlElement& Text) {
  // The no-break space is not among these blanks, so the text of "<p>&nbsp;</p>" counts as shown
  // and gets a mark.
  if (Text.Text().find_first_not_of(u" \t\r\n\f") == std::u16string::npos) return false;
  for (const THtmlElement* P = Text.Parent(); P != nullptr; P = P->Parent()) {
    const std::u16string& T = P->Tag();
    if (T == u"head" || T == u"style" || T == u"title" || T == u"textarea" || T == u"option" || T == u"select") return false;
  }
  return true;
}

// The size of Marks is also the counter for the next id, so the two cannot drift apart.
struct TMarking {
  std::u16string_view Prefix;
  std::vector<const THtmlElement*>* Marks;
};

// The end tag's frame is pushed before the children and so pops after their whole subtrees. For a
// p holding "a" and a br: "<p>" is written, the stack gets the end of p, the br and the text, and
// they come off as "a", "<br>", "</p>". With Inner set, Node itself never enters the stack, so its
// tags are not written.
void Write(const THtmlElement& Node, bool Inner, std::u16string& Out, const TMarking* Marking = nullptr) {
  // A null node stands for the end tag of the element below it on the stack.
  struct TFrame {
    const THtmlElement* Node;
    const THtmlElement* Closes;
  };
  std::vector<TFrame> Stack;
  auto PushChildren = [&](const THtmlElement& E) {
    for (int32_t I = E.ChildCount(); I-- > 0;) Stack.push_back({E.Children(I), nullptr});
  };
  if (Inner) PushChildren(Node);
  else Stack.push_back({&Node, nullptr});
  while (!Stack.empty()) {
    const TFrame F = Stack.back();
    Stack.pop_back();
    if (F.Closes != nullptr) {
      Out += u"</";
      Out += F.Closes->Tag();
      Out += u'>';
      continue;
    }
    const THtmlElement& N = *F.Node;
    switch (N.Kind()) {
      case hnText:
        // The parent is looked up in the tree and not on the stack, so WriteInnerHtml called on a
        // style element writes raw text as well.
        if (N.Parent() != nullptr && N.Parent()->Tag() == u"style") {
          AppendRawStyle(Out, N.Text());
        } else if (Marking != nullptr && IsShownText(N)) {
          Out += u"<span id=\"";
          Out += Marking->Prefix;
          // The number is taken before the node is added below, so the span with number n belongs
          // to Marks[n].
          Out += Utf8ToUtf16(std::to_string(Marking->Marks->size()));
          Out += u"\">";
          Out += HtmlEscape(N.Text());
          Out += u"</span>";
          Marking->Marks->push_back(&N);
        } else {
          Out += HtmlEscape(N.Text());
        }
        break;
      case hnComment: AppendComment(Out, N.Text()); break;
      case hnElement:
        // No end frame is pushed either. Attributes set on an implied element therefore do not
        // show up in the markup until SetImplied(false) is called.
        if (N.Implied()) {
          PushChildren(N);
          break;
        }
        Out += u'<';
        Out += N.Tag();
        for (const THtmlAttribute& A : N.Attributes()) {
          Out += u' ';
          Out += A.Name;
          Out += u"=\"";
          Out += HtmlEscape(A.Value);
          Out += u'"';
        }
        Out += u'>';
        // Leaves before the children are pushed: any that a void element has in the model are not
        // written.
        if (IsVoidHtmlElement(N.Tag())) break;
        Stack.push_back({nullptr, &N});
        PushChildren(N);
        break;
    }
  }
}

}  // namespace

// ---- THtmlElement ----

std::unique_ptr<THtmlElement> THtmlElement::NewElement(std::u16string Tag) {
  // The constructor is private, so std::make_unique cannot be used. The tag is lowered but not
  // checked, and Write puts it out as it stands; callers must pass a name that is valid in markup.
  std::unique_ptr<THtmlElement> E(new THtmlElement(hnElement));
  E->FTag = LowerCase(Tag);
  return E;
}

std::unique_ptr<THtmlElement> THtmlElement::NewText(std::u16string Text) {
  std::unique_ptr<THtmlElement> E(new THtmlElement(hnText));
  E->FText = std::move(Text);
  return E;
}

std::unique_ptr<THtmlElement> THtmlElement::NewComment(std::u16string Text) {
  std::unique_ptr<THtmlElement> E(new THtmlElement(hnComment));
  E->FText = std::move(Text);
  return E;
}

THtmlElement::~THtmlElement() {
  std::vector<std::unique_ptr<THtmlElement>> Pending = std::move(FChildren);
  while (!Pending.empty()) {
    std::unique_ptr<THtmlElement> Last = std::move(Pending.back());
    Pending.pop_back();
    // Moves the grandchildren out before Last is destroyed. Its own destructor then finds no
    // children and returns at once, so the call depth stays constant.
    for (auto& C : Last->FChildren) Pending.push_back(std::move(C));
    Last->FChildren.clear();
  }
}

bool THtmlElement::HasAttribute(std::u16string_view Name) const {
  // Only the name asked for needs lowering, since SetAttribute stores names in lower case.
  const std::u16string Key = LowerCase(Name);
  return std::any_of(FAttributes.begin(), FAttributes.end(), [&](const THtmlAttribute& A) { return A.Name == Key; });
}

std::u16string THtmlElement::Attribute(std::u16string_view Name) const {
  const std::u16string Key = LowerCase(Name);
  for (const THtmlAttribute& A : FAttributes) {
    if (A.Name == Key) return A.Value;
  }
  // An attribute with an empty value gives the same answer; HasAttribute tells the two cases
  // apart.
  return {};
}

void THtmlElement::SetAttribute(std::u16string_view Name, std::u16string Value) {
  const std::u16string Key = LowerCase(Name);
  // Names that do not pass IsSafeName are dropped without notice too, because Write puts names out
  // unescaped.
  if (IsEventAttribute(Key) || !IsSafeName(Key, true)) return;
  for (THtmlAttribute& A : FAttributes) {
    if (A.Name == Key) {
      // Replacing in place keeps the attribute's position, so the order in the written markup does
      // not change.
      A.Value = std::move(Value);
      return;
    }
  }
  FAttributes.push_back({Key, std::move(Value)});
}

void THtmlElement::RemoveAttribute(std::u16string_view Name) {
  const std::u16string Key = LowerCase(Name);
  std::erase_if(FAttributes, [&](const THtmlAttribute& A) { return A.Name == Key; });
}

std::vector<std::u16string> THtmlElement::Classes() const {
  std::vector<std::u16string> Names;
  const std::u16string Value = Attribute(u"class");
  size_t I = 0;
  while (I < Value.size()) {
    while (I < Value.size() && (Value[I] == u' ' || Value[I] == u'\t' || Value[I] == u'\n' || Value[I] == u'\r')) ++I;
    size_t End = I;
    while (End < Value.size() && Value[End] != u' ' && Value[End] != u'\t' && Value[End] != u'\n' && Value[End] != u'\r') ++End;
    // With trailing blanks the last turn finds no name: "a b " gives "a" and "b" and no empty
    // entry. Repeated names are kept.
    if (End > I) Names.push_back(Value.substr(I, End - I));
    I = End;
  }
  return Names;
}

bool THtmlElement::HasClass(std::u16string_view Name) const {
  const std::vector<std::u16string> Names = Classes();
  // Class names are compared exactly, case included, unlike attribute names.
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

int32_t THtmlElement::Index() const {
  if (FParent == nullptr) return -1;
  // A linear search among the siblings, so calling it for every child of a large parent costs
  // quadratic time.
  for (size_t I = 0; I < FParent->FChildren.size(); ++I) {
    if (FParent->FChildren[I].get() == this) return static_cast<int32_t>(I);
  }
  return -1;
}

THtmlElement* THtmlElement::AppendChild(std::unique_ptr<THtmlElement> Child) {
  return InsertChild(ChildCount(), std::move(Child));
}

THtmlElement* THtmlElement::InsertChild(int32_t Index, std::unique_ptr<THtmlElement> Child) {
  // Child must not be null. The pointer returned stays valid when siblings are added or removed,
  // since the vector holds pointers and not the nodes themselves.
  Child->FParent = this;
  THtmlElement* Raw = Child.get();
  // An index out of range is moved to the nearest end: -1 inserts first, 99 among three children
  // appends.
  FChildren.insert(FChildren.begin() + std::clamp(Index, 0, ChildCount()), std::move(Child));
  return Raw;
}

std::unique_ptr<THtmlElement> THtmlElement::RemoveChild(int32_t Index) {
  // Unlike InsertChild, a wrong index throws std::out_of_range, and does so before anything has
  // changed. A negative one becomes a huge size_t and fails the same way.
  std::unique_ptr<THtmlElement> Child = std::move(FChildren.at(static_cast<size_t>(Index)));
  FChildren.erase(FChildren.begin() + Index);
  Child->FParent = nullptr;
  return Child;
}

// Adds nothing between blocks, so "<p>a</p><p>b</p>" gives "ab". Comments are left out, while the
// text of style and title elements is included.
std::u16string THtmlElement::InnerText() const {
  std::u16string Out;
  std::vector<const THtmlElement*> Stack{this};
  while (!Stack.empty()) {
    const THtmlElement* N = Stack.back();
    Stack.pop_back();
    if (N->FKind == hnText) Out += N->FText;
    for (size_t I = N->FChildren.size(); I-- > 0;) Stack.push_back(N->FChildren[I].get());
  }
  return Out;
}

std::unique_ptr<THtmlElement> THtmlElement::Clone() const {
  auto CopyOne = [](const THtmlElement& From) {
    std::unique_ptr<THtmlElement> E(new THtmlElement(From.FKind));
    E->FImplied = From.FImplied;
    E->FTag = From.FTag;
    E->FText = From.FText;
    E->FAttributes = From.FAttributes;
    return E;
  };
  std::unique_ptr<THtmlElement> Root = CopyOne(*this);
  std::vector<std::pair<const THtmlElement*, THtmlElement*>> Stack{{this, Root.get()}};
  while (!Stack.empty()) {
    auto [From, To] = Stack.back();
    Stack.pop_back();
    // The children can be pushed in forward order here: AppendChild has already put each copy in
    // its place, so the order in which parents are visited does not matter.
    for (const auto& C : From->FChildren) Stack.emplace_back(C.get(), To->AppendChild(CopyOne(*C)));
  }
  return Root;
}

// ---- Reading and writing ----

std::unique_ptr<THtmlElement> ParseHtml(std::u16string_view Markup) {
  TGumbo G(Markup, GUMBO_TAG_LAST);
  // The root is built by hand, so it exists even for empty markup. Gumbo's root is the html
  // element, which means that a doctype or a comment outside it does not enter the tree.
  auto Root = THtmlElement::NewElement(u"html");
  const GumboNode* Html = G.Output->root;
  Root->SetImplied((Html->parse_flags & GUMBO_INSERTION_IMPLIED) != 0 || Html->v.element.original_tag.length == 0);
  for (unsigned I = 0; I < Html->v.element.attributes.length; ++I) {
    const auto* A = static_cast<const GumboAttribute*>(Html->v.element.attributes.data[I]);
    Root->SetAttribute(Utf8ToUtf16(A->name), Utf8ToUtf16(A->value));
  }
  for (unsigned I = 0; I < Html->v.element.children.length; ++I) {
    Convert(static_cast<const GumboNode*>(Html->v.element.children.data[I]), Root.get(), 1);
  }
  return Root;
}

std::vector<std::unique_ptr<THtmlElement>> ParseHtmlFragment(std::u16string_view Markup, std::u16string_view Context) {
  const std::string ContextName = Utf16ToUtf8(LowerCase(Context));
  GumboTag Tag = gumbo_tag_enum(ContextName.c_str());
  // An unknown context falls back to body. GUMBO_TAG_LAST must not get through, as it would start
  // a whole-document parse. The context decides what survives: "<td>x</td>" gives a cell inside
  // tr, but only the text inside body.
  if (Tag == GUMBO_TAG_UNKNOWN || Tag == GUMBO_TAG_LAST) Tag = GUMBO_TAG_BODY;
  TGumbo G(Markup, Tag);
  // A temporary parent for Convert to append to. Its nodes are then detached from the front, which
  // keeps their order and leaves them without a parent.
  auto Holder = THtmlElement::NewElement(u"div");
  const GumboNode* Html = G.Output->root;
  for (unsigned I = 0; I < Html->v.element.children.length; ++I) {
    Convert(static_cast<const GumboNode*>(Html->v.element.children.data[I]), Holder.get(), 1);
  }
  std::vector<std::unique_ptr<THtmlElement>> Nodes;
  while (Holder->ChildCount() > 0) Nodes.push_back(Holder->RemoveChild(0));
  return Nodes;
}

std::u16string WriteHtml(const THtmlElement& Node) {
  std::u16string Out;
  Write(Node, false, Out);
  return Out;
}

std::u16string WriteHtmlMarked(const THtmlElement& Node, std::u16string_view MarkPrefix,
                               std::vector<const THtmlElement*>& Marks) {
  std::u16string Out;
  // Marks is not cleared, so numbering continues from its current size; pass an empty vector to
  // start at 0. The pointers added refer to nodes of Node's tree and must not outlive it.
  const TMarking Marking{MarkPrefix, &Marks};
  Write(Node, false, Out, &Marking);
  return Out;
}

std::u16string WriteInnerHtml(const THtmlElement& Node) {
  std::u16string Out;
  Write(Node, true, Out);
  return Out;
}

std::vector<THtmlElement*> HtmlElements(THtmlElement& Root) {
  std::vector<THtmlElement*> Out;
  std::vector<THtmlElement*> Stack{&Root};
  while (!Stack.empty()) {
    THtmlElement* N = Stack.back();
    Stack.pop_back();
    // A text or comment node as Root therefore gives an empty list.
    if (!N->IsElement()) continue;
    Out.push_back(N);
    for (int32_t I = N->ChildCount(); I-- > 0;) Stack.push_back(N->Children(I));
  }
  return Out;
}

std::vector<THtmlElement*> HtmlElementsByTag(THtmlElement& Root, std::u16string_view Tag) {
  const std::u16string Key = LowerCase(Tag);
  // The result is a snapshot of pointers, so a caller may rename or add elements while going
  // through it, but must not use entries whose nodes it has freed.
  std::vector<THtmlElement*> All = HtmlElements(Root);
  std::erase_if(All, [&](const THtmlElement* E) { return E->Tag() != Key; });
  return All;
}

THtmlElement* HtmlBody(THtmlElement& Root) {
  for (int32_t I = 0; I < Root.ChildCount(); ++I) {
    // Looks at direct children only. Text and comments have an empty tag and cannot match.
    if (Root.Children(I)->Tag() == u"body") return Root.Children(I);
  }
  return nullptr;
}

bool IsVoidHtmlElement(std::u16string_view Tag) {
  static constexpr std::u16string_view Void[] = {u"area", u"base",  u"br",   u"col",   u"embed", u"hr",  u"img",
                                                 u"input", u"link", u"meta", u"param", u"source", u"track", u"wbr"};
  // An exact comparison: Tag must already be in lower case, as NewElement makes it.
  return std::find(std::begin(Void), std::end(Void), Tag) != std::end(Void);
}

}  // namespace kvr
