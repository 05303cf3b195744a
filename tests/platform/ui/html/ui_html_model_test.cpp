// The HTML element model: what the reader keeps and drops, what the writer escapes, and trees too deep
// for recursion.
#include "platform/ui/html/uihtmlmodel.h"

#include "platform/rtl/rtlutf.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

TEST(HtmlModelTest, MarkupReadsIntoTheModelAndWritesBackSafely) {
  struct TCase {
    const char16_t* Markup;
    const char16_t* Written;
  };
  const TCase Cases[] = {
      // A fragment stays a fragment: the html, head and body the parser supplied are not written.
      {u"<p class=\"note\">Hello <b>world</b></p>", u"<p class=\"note\">Hello <b>world</b></p>"},
      // Scripts and event attributes go on input, in any letter case.
      {u"<p OnClick=\"steal()\" id=a>x<script>alert(1)</script><SCRIPT src=y></SCRIPT></p>", u"<p id=\"a\">x</p>"},
      {u"<img src=\"db:42\" onerror=\"x()\" ONLOAD=y alt=\"a&quot;b\">", u"<img src=\"db:42\" alt=\"a&quot;b\">"},
      // Text and attributes come out escaped, so that they never become markup.
      {u"<p title='1 < 2 & \"3\"'>a &lt;b&gt; &amp; c&nbsp;d</p>",
       u"<p title=\"1 &lt; 2 &amp; &quot;3&quot;\">a &lt;b&gt; &amp; c&nbsp;d</p>"},
      // Foreign content is dropped whole; its style would not be raw text in it.
      {u"<svg><style><img src=x onerror=alert(1)></style></svg>ok", u"<img src=\"x\">ok"},
      {u"<math><mi>x</mi></math>ok", u"ok"},
      // A style's text stays raw but cannot end its element.
      {u"<style>p.note {color: #DD0000}</style><p>x</p>", u"<style>p.note {color: #DD0000}</style><p>x</p>"},
      {u"<style>a{content:\"</p>\"}</style>", u"<style>a{content:\"<\\/p>\"}</style>"},
      // Comments keep their text without ending early.
      {u"<p>x</p><!-- a -- b -->", u"<p>x</p><!-- a - - b -->"},
      // A whole page keeps its head and body tags; the table body the parser supplied is not written.
      {u"<html><head><title>T</title></head><body class=\"k\"><table class=\"TwoColTable\"><tr><td>1</td></tr></table></body></html>",
       u"<html><head><title>T</title></head><body class=\"k\"><table class=\"TwoColTable\"><tr><td>1</td></tr></table></body></html>"},
      {u"<br><hr/><p>a<br>b", u"<br><hr><p>a<br>b</p>"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Markup));
    std::unique_ptr<THtmlElement> Root = ParseHtml(C.Markup);
    const std::u16string Written = WriteHtml(*Root);
    EXPECT_EQ(Utf16ToUtf8(Written), Utf16ToUtf8(C.Written));
    // What was written reads back to the same markup.
    EXPECT_EQ(Utf16ToUtf8(WriteHtml(*ParseHtml(Written))), Utf16ToUtf8(Written));
  }
}

TEST(HtmlModelTest, ElementsGiveTheirTagsClassesTextAndParents) {
  std::unique_ptr<THtmlElement> Root =
      ParseHtml(u"<h2>One</h2><p class=\" note  big\">Some <i>text</i></p><h2>Two</h2><h2 class=x>Three</h2>");
  const std::vector<THtmlElement*> Headings = HtmlElementsByTag(*Root, u"H2");
  ASSERT_EQ(Headings.size(), 3u);
  EXPECT_EQ(Headings[2]->InnerText(), u"Three");
  EXPECT_EQ(Headings[2]->Parent(), HtmlBody(*Root));
  const std::vector<THtmlElement*> Paragraphs = HtmlElementsByTag(*Root, u"p");
  ASSERT_EQ(Paragraphs.size(), 1u);
  EXPECT_EQ(Paragraphs[0]->Classes(), (std::vector<std::u16string>{u"note", u"big"}));
  EXPECT_TRUE(Paragraphs[0]->HasClass(u"big"));
  EXPECT_FALSE(Paragraphs[0]->HasClass(u"bi"));
  EXPECT_EQ(Paragraphs[0]->InnerText(), u"Some text");
  EXPECT_EQ(Paragraphs[0]->Index(), 1);
  // Event attributes cannot be set from code either.
  Paragraphs[0]->SetAttribute(u"onmouseover", u"x()");
  Paragraphs[0]->SetAttribute(u"bad name", u"1");
  Paragraphs[0]->SetAttribute(u"Title", u"t");
  EXPECT_EQ(WriteHtml(*Paragraphs[0]), u"<p class=\" note  big\" title=\"t\">Some <i>text</i></p>");
  // A fragment read in a cell's place.
  std::vector<std::unique_ptr<THtmlElement>> Cells = ParseHtmlFragment(u"<td>a</td><td onclick=x>b</td>", u"tr");
  ASSERT_EQ(Cells.size(), 2u);
  EXPECT_EQ(WriteHtml(*Cells[1]), u"<td>b</td>");
  const std::unique_ptr<THtmlElement> Copy = Root->Clone();
  EXPECT_EQ(WriteHtml(*Copy), WriteHtml(*Root));
}

TEST(HtmlModelTest, DeepNestingIsCutWithoutLosingText) {
  std::u16string Markup;
  for (int I = 0; I < 2000; ++I) Markup += u"<div>";
  Markup += u"deep";
  std::unique_ptr<THtmlElement> Root = ParseHtml(Markup);
  const std::vector<THtmlElement*> Divs = HtmlElementsByTag(*Root, u"div");
  // Below the body (at depth 2) the divs stop at the limit.
  EXPECT_EQ(static_cast<int32_t>(Divs.size()), HtmlMaxDepth - 2);
  EXPECT_EQ(Root->InnerText(), u"deep");
  EXPECT_NE(WriteHtml(*Root).find(u"deep"), std::u16string::npos);
  // A deep tree built by hand is written and freed without recursion.
  auto Top = THtmlElement::NewElement(u"div");
  THtmlElement* At = Top.get();
  for (int I = 0; I < 100000; ++I) At = At->AppendChild(THtmlElement::NewElement(u"span"));
  At->AppendChild(THtmlElement::NewText(u"end"));
  EXPECT_EQ(Top->InnerText(), u"end");
  EXPECT_EQ(WriteHtml(*Top).size(), 5u + 100000u * 13u + 3u + 6u);
}

}  // namespace
}  // namespace kvr
