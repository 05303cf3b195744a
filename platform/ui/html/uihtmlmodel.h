// The element model of HTML as the panel and the editor keep it: elements with their tag, attributes
// (classes among them), children and parent, text and comments; read from markup by an HTML5 parser
// and written back by our own writer. What is read is made safe first: script elements, event
// attributes (on…) and SVG and MathML content are dropped, and elements nested deeper than
// HtmlMaxDepth give their children to the element at that depth. Every walk over a tree keeps its own
// stack. A tree belongs to one thread at a time.
//
// Markup out: tags and attribute names in lower case; attribute values in double quotes with & < " (and
// a no-break space) written as entities; text with & < > and the no-break space as entities; the text
// of a style element raw, with "</" written as "<\/" so that it cannot end the element; comments with
// "--" broken up; void elements (br, img, …) without an end tag. Elements the parser supplied itself
// (an html, head or body that the markup did not have) write only their children.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvr {

enum THtmlNodeKind : uint8_t { hnElement, hnText, hnComment };

inline constexpr int32_t HtmlMaxDepth = 256;

struct THtmlAttribute {
  std::u16string Name;
  std::u16string Value;
  bool operator==(const THtmlAttribute&) const = default;
};

class THtmlElement {
 public:
  static std::unique_ptr<THtmlElement> NewElement(std::u16string Tag);
  static std::unique_ptr<THtmlElement> NewText(std::u16string Text);
  static std::unique_ptr<THtmlElement> NewComment(std::u16string Text);
  // Frees the subtree without recursion, however deep it is.
  ~THtmlElement();
  THtmlElement(const THtmlElement&) = delete;
  THtmlElement& operator=(const THtmlElement&) = delete;

  THtmlNodeKind Kind() const { return FKind; }
  bool IsElement() const { return FKind == hnElement; }
  // Lower case; empty for text and comments.
  const std::u16string& Tag() const { return FTag; }
  void SetTag(std::u16string Value) { FTag = std::move(Value); }
  // The content of a text or comment node.
  const std::u16string& Text() const { return FText; }
  void SetText(std::u16string Value) { FText = std::move(Value); }
  // Supplied by the parser, not written in the markup (an html, head or body).
  bool Implied() const { return FImplied; }
  void SetImplied(bool Value) { FImplied = Value; }

  const std::vector<THtmlAttribute>& Attributes() const { return FAttributes; }
  bool HasAttribute(std::u16string_view Name) const;
  // Empty when absent. Names are matched in lower case.
  std::u16string Attribute(std::u16string_view Name) const;
  // Replaces the value or appends the attribute; an event attribute (on…) is refused and dropped.
  void SetAttribute(std::u16string_view Name, std::u16string Value);
  void RemoveAttribute(std::u16string_view Name);
  // The class attribute's names, split at blanks.
  std::vector<std::u16string> Classes() const;
  bool HasClass(std::u16string_view Name) const;

  THtmlElement* Parent() const { return FParent; }
  int32_t ChildCount() const { return static_cast<int32_t>(FChildren.size()); }
  THtmlElement* Children(int32_t Index) const { return FChildren.at(static_cast<size_t>(Index)).get(); }
  // The position among the parent's children, -1 without a parent.
  int32_t Index() const;
  THtmlElement* AppendChild(std::unique_ptr<THtmlElement> Child);
  THtmlElement* InsertChild(int32_t Index, std::unique_ptr<THtmlElement> Child);
  std::unique_ptr<THtmlElement> RemoveChild(int32_t Index);

  // The text of every text node below, in order.
  std::u16string InnerText() const;
  // A copy of the subtree (no parent).
  std::unique_ptr<THtmlElement> Clone() const;

 private:
  THtmlElement(THtmlNodeKind Kind) : FKind(Kind) {}
  THtmlNodeKind FKind;
  bool FImplied = false;
  std::u16string FTag;
  std::u16string FText;
  std::vector<THtmlAttribute> FAttributes;
  THtmlElement* FParent = nullptr;
  std::vector<std::unique_ptr<THtmlElement>> FChildren;
};

// A whole document: the html element, with head and body inside it (supplied when the markup lacks
// them).
std::unique_ptr<THtmlElement> ParseHtml(std::u16string_view Markup);
// Markup as the content of an element of tag Context (a td, a body, …): the nodes it gives, in order.
std::vector<std::unique_ptr<THtmlElement>> ParseHtmlFragment(std::u16string_view Markup,
                                                              std::u16string_view Context = u"body");

// The node as markup (an element with its tags), and only its children's markup.
std::u16string WriteHtml(const THtmlElement& Node);
std::u16string WriteInnerHtml(const THtmlElement& Node);
// As WriteHtml, with each text node a reader shows (not blanks alone, not in the head, a style, a title
// or a form field) inside <span id="MarkPrefix n">, n counting from 0 in document order; Marks gets those
// nodes in that order. For widgets that keep the marks to find the text nodes again.
std::u16string WriteHtmlMarked(const THtmlElement& Node, std::u16string_view MarkPrefix,
                               std::vector<const THtmlElement*>& Marks);

// The elements of the subtree in document order, Root first when it is one; those of tag Tag.
std::vector<THtmlElement*> HtmlElements(THtmlElement& Root);
std::vector<THtmlElement*> HtmlElementsByTag(THtmlElement& Root, std::u16string_view Tag);
// The body of a document from ParseHtml (nullptr when there is none).
THtmlElement* HtmlBody(THtmlElement& Root);
// Void elements take no children and have no end tag.
bool IsVoidHtmlElement(std::u16string_view Tag);

}  // namespace kvr
