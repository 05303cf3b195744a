// The arrangement text. UTF-16 text, lines ended by '\n' (a '\r' before it is ignored):
//
//   KVRLayout 1                                      the marker and the version: the first line
//   R<TAB>Root<TAB><TAB>sc=0<TAB>ah=x<TAB>...         then one line per member in tree order: a
//   G<TAB>GroupAddress<TAB>Root<TAB>cap=Address...    group before its members, members in their
//   I<TAB>ItemNotes<TAB>GroupAddress<TAB>sc=1...      order; the available ones last, parent "*"
//
// Fields, tab-separated: kind (R root, G group, I item, S splitter), name (an identifier, unique in the
// text ignoring case), parent name (empty for the root alone, "*" for an available member, else a group
// or the root named on an earlier line, so the tree has no cycles), then key=value settings: cap
// (caption), sc (caption shown, 0/1), ah (l c r x: left, centre, right, client), av (t c b x), vis (0/1),
// w and h (fixed sizes in pixels, 0 for none, at most 1,000,000), and for the root and groups dir (v h)
// and hid (no frame, 0/1). Names and values escape '\\' '\t' '\n' '\r' with a backslash; no other escape
// exists. Unknown keys are ignored, so that a later writer of version 1 may add some; a known key with a
// bad value makes the whole text unreadable.

#include "platform/ui/layout/uilayouttext.h"

#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"

#include <unordered_map>

namespace kvr {

namespace {

constexpr std::u16string_view SMarker = u"KVRLayout";
constexpr std::u16string_view SVersion = u"1";

constexpr char16_t HorzCodes[] = {u'l', u'c', u'r', u'x'};
constexpr char16_t VertCodes[] = {u't', u'c', u'b', u'x'};

// Sizes up to a million pixels; anything else is malformed.
bool ParseSize(std::u16string_view S, int32_t& V) {
  if (S.empty() || S.size() > 7) return false;
  V = 0;
  for (char16_t C : S) {
    if (C < u'0' || C > u'9') return false;
    V = V * 10 + (C - u'0');
  }
  return V <= 1000000;
}

bool ParseFlag(std::u16string_view S, bool& V) {
  if (S == u"0" || S == u"1") {
    V = S == u"1";
    return true;
  }
  return false;
}

template <size_t N>
bool ParseCode(std::u16string_view S, const char16_t (&Codes)[N], uint8_t& V) {
  if (S.size() != 1) return false;
  for (size_t I = 0; I < N; ++I) {
    if (Codes[I] == S[0]) {
      V = static_cast<uint8_t>(I);
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseLayoutText(std::u16string_view Text, std::vector<TLayoutTextEntry>& Entries, std::u16string& Why) {
  Entries.clear();
  auto Lines = SplitOn(Text, u'\n');
  auto Clean = [](std::u16string_view L) { return !L.empty() && L.back() == u'\r' ? L.substr(0, L.size() - 1) : L; };
  std::u16string Head(Clean(Lines[0]));
  const std::u16string Expected = std::u16string(SMarker) + u" ";
  if (Head.rfind(Expected, 0) != 0) {
    Why = u"the text does not begin with the layout marker";
    return false;
  }
  if (std::u16string_view(Head).substr(Expected.size()) != SVersion) {
    Why = u"the layout text is of another version";
    return false;
  }
  std::unordered_map<std::u16string, int32_t> Index;
  for (size_t N = 1; N < Lines.size(); ++N) {
    std::u16string_view L = Clean(Lines[N]);
    if (L.empty()) continue;
    auto F = SplitOn(L, u'\t');
    TLayoutTextEntry E;
    std::u16string Value;
    if (F.size() < 3 || F[0].size() != 1 || std::u16string_view(u"RGIS").find(F[0][0]) == std::u16string_view::npos ||
        !UnescapeLineField(F[1], E.Name) || !IsValidIdent(E.Name) || !UnescapeLineField(F[2], E.Parent)) {
      Why = u"line " + IntToStr(static_cast<int32_t>(N + 1)) + u" is malformed";
      return false;
    }
    E.Kind = F[0][0];
    const bool Root = E.Kind == u'R';
    if (Root != Entries.empty() || Root != E.Parent.empty()) {
      Why = u"line " + IntToStr(static_cast<int32_t>(N + 1)) + u" is out of place";
      return false;
    }
    if (!Root && E.Parent != u"*") {
      auto It = Index.find(FoldCase(E.Parent));
      if (It == Index.end() || Entries[static_cast<size_t>(It->second)].Kind == u'I' ||
          Entries[static_cast<size_t>(It->second)].Kind == u'S') {
        Why = u"line " + IntToStr(static_cast<int32_t>(N + 1)) + u" names no group before it as parent";
        return false;
      }
      E.ParentEntry = It->second;
    }
    bool Ok = true;
    for (size_t K = 3; K < F.size() && Ok; ++K) {
      size_t Eq = F[K].find(u'=');
      if (Eq == std::u16string_view::npos || !UnescapeLineField(F[K].substr(Eq + 1), Value)) {
        Ok = false;
        break;
      }
      std::u16string_view Key = F[K].substr(0, Eq);
      if (Key == u"cap") { E.HasCaption = true; E.Caption = Value; }
      else if (Key == u"sc") Ok = ParseFlag(Value, E.ShowCaption);
      else if (Key == u"ah") Ok = ParseCode(Value, HorzCodes, E.Horz);
      else if (Key == u"av") Ok = ParseCode(Value, VertCodes, E.Vert);
      else if (Key == u"vis") Ok = ParseFlag(Value, E.Visible);
      else if (Key == u"w") Ok = ParseSize(Value, E.Width);
      else if (Key == u"h") Ok = ParseSize(Value, E.Height);
      else if (Key == u"hid") Ok = ParseFlag(Value, E.Hidden);
      else if (Key == u"dir") {
        Ok = Value == u"h" || Value == u"v";
        E.Horizontal = Value == u"h";
      }
    }
    if (!Ok || !Index.emplace(FoldCase(E.Name), static_cast<int32_t>(Entries.size())).second) {
      Why = u"line " + IntToStr(static_cast<int32_t>(N + 1)) + u" is malformed";
      return false;
    }
    Entries.push_back(std::move(E));
  }
  if (Entries.empty()) {
    Why = u"the layout text holds no root group";
    return false;
  }
  return true;
}

std::u16string WriteLayoutText(const std::vector<TLayoutTextEntry>& Entries) {
  std::u16string Out(SMarker);
  Out += u' ';
  Out += SVersion;
  Out += u'\n';
  for (const TLayoutTextEntry& E : Entries) {
    Out += E.Kind;
    Out += u'\t';
    Out += EscapeLineField(E.Name);
    Out += u'\t';
    Out += EscapeLineField(E.Parent);
    auto Key = [&](std::u16string_view K, std::u16string_view V) {
      Out += u'\t';
      Out += K;
      Out += u'=';
      Out += EscapeLineField(V);
    };
    if (E.HasCaption) Key(u"cap", E.Caption);
    Key(u"sc", E.ShowCaption ? u"1" : u"0");
    Key(u"ah", std::u16string(1, HorzCodes[E.Horz & 3]));
    Key(u"av", std::u16string(1, VertCodes[E.Vert & 3]));
    Key(u"vis", E.Visible ? u"1" : u"0");
    Key(u"w", IntToStr(E.Width));
    Key(u"h", IntToStr(E.Height));
    if (E.Kind == u'R' || E.Kind == u'G') {
      Key(u"dir", E.Horizontal ? u"h" : u"v");
      Key(u"hid", E.Hidden ? u"1" : u"0");
    }
    Out += u'\n';
  }
  return Out;
}

}  // namespace kvr
