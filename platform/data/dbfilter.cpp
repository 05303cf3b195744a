/*
 * Turns a filter text into a tree of tests and answers whether a data set's current record passes
 * it. Parse builds the tree by recursive descent, Bind attaches each test to a field of one data
 * set, and Evaluate walks the tree, reading those fields as they stand at that moment. The order
 * is Parse, Bind, Evaluate; without a completed Bind the answer is false. CompareValues settles
 * single tests and reports values of unrelated kinds as not comparable, which makes the test false
 * instead of raising an error.
 */
#include "platform/data/dbfilter.h"

#include <algorithm>

#include "platform/data/dbdataset.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlvarconv.h"

namespace kvr {

namespace {

// Bounds the parser's recursion, and so the depth of the tree that BindNode and EvaluateNode
// recurse through. Each NOT or opening parenthesis costs one level: 255 around a test still parse,
// 256 fail.
constexpr int32_t MaxNesting = 256;

enum TValueClass : uint8_t { vcNone, vcInteger, vcFloat, vcText, vcBoolean, vcBytes };

TValueClass ClassOf(const Variant& V) {
  switch (V.VarType()) {
    case vtShortInt:
    case vtByte:
    case vtSmallInt:
    case vtWord:
    case vtInteger:
    case vtLongWord:
    case vtInt64: return vcInteger;
    // Above the signed 64-bit range Int() could not carry the value, so unsigned 64-bit values are
    // compared as doubles instead of as integers.
    case vtUInt64:
    case vtSingle:
    case vtDouble:
    case vtCurrency:
    case vtDate: return vcFloat;
    case vtOleStr:
    case vtUString:
    case vtString: return vcText;
    case vtBoolean: return vcBoolean;
    case vtByteArray: return vcBytes;
    default: return vcNone;
  }
}

// Uses only the less-than operator, so it also orders byte arrays: first differing byte decides,
// and a prefix comes before the longer array.
template <class T>
int32_t Order(const T& A, const T& B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

// Expects a value of class vcInteger or vcFloat. Currency and unsigned 64-bit values have their
// own accessors and must be picked out before the general cases. Integers beyond 2^53 lose their
// low digits here.
double AsNumber(const Variant& V) {
  if (V.VarType() == vtCurrency) return V.CurrencyValue().ToDouble();
  if (V.VarType() == vtUInt64) return static_cast<double>(V.UInt());
  if (ClassOf(V) == vcInteger) return static_cast<double>(V.Int());
  return V.Float();
}

// Text read as the kind of Other; false when it does not read.
bool TextAs(const Variant& Text, const Variant& Other, Variant& Out) {
  try {
    // Tested before the numeric case because ClassOf puts dates in vcFloat; otherwise a date text
    // would be read as a plain number.
    if (Other.VarType() == vtDate) {
      Out = Variant::FromDate(VarToDateTime(Text));
    } else if (ClassOf(Other) == vcBoolean) {
      Out = Variant::FromBoolean(VarToBool(Text));
    } else {
      double D = 0;
      if (!TryStrToFloat(VarToStr(Text), D)) return false;
      Out = Variant::FromDouble(D);
    }
    return true;
  } catch (const EVariantError&) {
    return false;
  } catch (const EConvertError&) {
    return false;
  }
}

}  // namespace

// Sets Result to -1, 0 or 1 for A before, equal to or after B. Returns false, with Result
// untouched, when the two cannot be ordered.
bool CompareValues(const Variant& A, const Variant& B, bool CaseInsensitive, int32_t& Result) {
  const TValueClass CA = ClassOf(A), CB = ClassOf(B);
  if (CA == vcNone || CB == vcNone) return false;
  if (CA == vcText && CB == vcText) {
    // 16-bit texts are compared in place: a filter reads this for every row.
    const bool Wide = A.VarType() != vtString && B.VarType() != vtString;
    // These strings own the converted text that the views below point into, so they must live as
    // long as the views. They stay empty when both sides are already 16-bit.
    const std::u16string TA = Wide ? std::u16string() : VarToStr(A), TB = Wide ? std::u16string() : VarToStr(B);
    const std::u16string_view VA = Wide ? std::u16string_view(A.Text()) : TA;
    const std::u16string_view VB = Wide ? std::u16string_view(B.Text()) : TB;
    const int32_t R = CaseInsensitive ? CompareText(VA, VB) : VA.compare(VB);
    Result = R < 0 ? -1 : (R > 0 ? 1 : 0);
    return true;
  }
  if (CA == vcText || CB == vcText) {
    Variant Read;
    // Text against another kind is read as that kind and compared again, so '10' against 9 gives
    // 1, where a text comparison would give -1. The recursion goes one level only, as the value
    // read is no longer text. Operands keep their sides, or the sign would flip.
    if (CA == vcText) return TextAs(A, B, Read) && CompareValues(Read, B, CaseInsensitive, Result);
    return TextAs(B, A, Read) && CompareValues(A, Read, CaseInsensitive, Result);
  }
  if (CA == vcBoolean || CB == vcBoolean) {
    if (CA != CB) return false;
    Result = Order(A.Bool(), B.Bool());
    return true;
  }
  if (CA == vcBytes || CB == vcBytes) {
    if (CA != CB) return false;
    Result = Order(A.Bytes(), B.Bytes());
    return true;
  }
  // Compared as integers to stay exact: 9007199254740993 and 9007199254740992 would be equal as
  // doubles.
  if (CA == vcInteger && CB == vcInteger) {
    Result = Order(A.Int(), B.Int());
    return true;
  }
  if (A.VarType() == vtCurrency && B.VarType() == vtCurrency) {
    Result = Order(A.CurrencyValue().Raw(), B.CurrencyValue().Raw());
    return true;
  }
  const double DA = AsNumber(A), DB = AsNumber(B);
  // A NaN is neither less nor greater than anything, so Order would call it equal; it is reported
  // as not comparable instead.
  if (DA != DA || DB != DB) return false;
  Result = Order(DA, DB);
  return true;
}

// ---- The tree ----

enum TFilterOp : uint8_t { foEqual, foNotEqual, foLess, foGreater, foLessEqual, foGreaterEqual };

// One node of the tree. OR and AND hold two or more operands, NOT exactly one; the three test
// kinds have none and use FieldName and Field, with Op and Literal only for nkCompare. Field is
// not owned and stays null until Bind.
struct TFilterExpression::TNode {
  enum TKind : uint8_t { nkOr, nkAnd, nkNot, nkCompare, nkIsNull, nkIsNotNull };
  TKind Kind = nkCompare;
  TFilterOp Op = foEqual;
  std::u16string FieldName;
  TField* Field = nullptr;
  Variant Literal;
  std::vector<std::unique_ptr<TNode>> Operands;
};

namespace {

using TNode = TFilterExpression::TNode;

bool IsNameStart(char16_t C) { return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C == u'_'; }
bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }
bool IsBlank(char16_t C) { return C <= u' '; }

// One method per grammar level, loosest first: Expression (OR), Conjunct (AND), Factor (NOT,
// parentheses, a single test). All share FPos, which moves past whatever was accepted. The text is
// only viewed and must outlive the parser.
class TParser {
 public:
  TParser(std::u16string_view Text, const TDataSet* Owner) : FText(Text), FOwner(Owner) {}

  std::unique_ptr<TNode> Run() {
    auto Root = Expression(0);
    SkipBlanks();
    // Text left after a complete expression is an error, as in "A = 1 B".
    if (FPos != FText.size()) Fail();
    return Root;
  }

 private:
  [[noreturn]] void Fail() const { DatabaseErrorFmt(SFilterNotSupported, FText, FOwner); }

  void SkipBlanks() {
    while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
  }

  // The bare word at the position (not consumed); empty when none.
  std::u16string_view PeekWord() {
    SkipBlanks();
    if (FPos >= FText.size() || !IsNameStart(FText[FPos])) return {};
    size_t End = FPos + 1;
    while (End < FText.size() && (IsNameStart(FText[End]) || IsDigit(FText[End]))) ++End;
    return FText.substr(FPos, End - FPos);
  }

  // Compares the whole word, so a field named ORDER is not taken for OR. On a mismatch only blanks
  // have been consumed, and the caller can try something else.
  bool TakeKeyword(std::u16string_view Word) {
    const std::u16string_view W = PeekWord();
    if (W.empty() || CompareText(W, Word) != 0) return false;
    FPos += W.size();
    return true;
  }

  bool TakeChar(char16_t C) {
    SkipBlanks();
    if (FPos < FText.size() && FText[FPos] == C) {
      ++FPos;
      return true;
    }
    return false;
  }

  static bool IsKeyword(std::u16string_view W) {
    for (std::u16string_view K : {u"AND", u"OR", u"NOT", u"IS", u"NULL", u"TRUE", u"FALSE"})
      if (CompareText(W, K) == 0) return true;
    return false;
  }

  // A chain becomes one flat node: "A = 1 OR B = 2 OR C = 3" gives a single nkOr with three
  // operands. A lone conjunct is returned without a wrapper.
  std::unique_ptr<TNode> Expression(int32_t Depth) {
    auto First = Conjunct(Depth);
    if (!TakeKeyword(u"OR")) return First;
    auto Or = std::make_unique<TNode>();
    Or->Kind = TNode::nkOr;
    Or->Operands.push_back(std::move(First));
    do Or->Operands.push_back(Conjunct(Depth));
    while (TakeKeyword(u"OR"));
    return Or;
  }

  std::unique_ptr<TNode> Conjunct(int32_t Depth) {
    auto First = Factor(Depth);
    if (!TakeKeyword(u"AND")) return First;
    auto And = std::make_unique<TNode>();
    And->Kind = TNode::nkAnd;
    And->Operands.push_back(std::move(First));
    do And->Operands.push_back(Factor(Depth));
    while (TakeKeyword(u"AND"));
    return And;
  }

  std::unique_ptr<TNode> Factor(int32_t Depth) {
    if (Depth >= MaxNesting) Fail();
    if (TakeKeyword(u"NOT")) {
      auto Not = std::make_unique<TNode>();
      Not->Kind = TNode::nkNot;
      // NOT takes just the next factor, so "NOT A = 1 AND B = 2" means (NOT A = 1) AND B = 2.
      Not->Operands.push_back(Factor(Depth + 1));
      return Not;
    }
    if (TakeChar(u'(')) {
      auto Inner = Expression(Depth + 1);
      if (!TakeChar(u')')) Fail();
      return Inner;
    }
    auto Test = std::make_unique<TNode>();
    Test->FieldName = Name();
    if (TakeKeyword(u"IS")) {
      Test->Kind = TakeKeyword(u"NOT") ? TNode::nkIsNotNull : TNode::nkIsNull;
      if (!TakeKeyword(u"NULL")) Fail();
      return Test;
    }
    Test->Kind = TNode::nkCompare;
    Test->Op = Operator();
    Test->Literal = Literal();
    return Test;
  }

  std::u16string Name() {
    SkipBlanks();
    // A quoted name skips the keyword check and the limits on characters, so a field called "NOT"
    // or one with spaces can be reached.
    if (FPos < FText.size() && FText[FPos] == u'"') return Quoted(u'"');
    const std::u16string_view W = PeekWord();
    if (W.empty() || IsKeyword(W)) Fail();
    FPos += W.size();
    return std::u16string(W);
  }

  // The text between Quote and its closing partner, a doubled Quote standing for one; the position
  // stands on the opening Quote.
  std::u16string Quoted(char16_t Quote) {
    std::u16string Out;
    ++FPos;
    for (;;) {
      if (FPos >= FText.size()) Fail();
      const char16_t C = FText[FPos++];
      if (C != Quote) {
        Out += C;
      } else if (FPos < FText.size() && FText[FPos] == Quote) {
        // 'it''s' yields it's: the first quote of the pair is already consumed, and this step
        // takes the second.
        Out += Quote;
        ++FPos;
      } else {
        return Out;
      }
    }
  }

  TFilterOp Operator() {
    SkipBlanks();
    const std::u16string_view Rest = FText.substr(FPos);
    // Two-character operators come first; with "<" ahead of "<=", the "=" would be left over and
    // fail as a literal.
    static constexpr struct {
      std::u16string_view Text;
      TFilterOp Op;
    } Ops[] = {{u"<>", foNotEqual}, {u"<=", foLessEqual}, {u">=", foGreaterEqual},
               {u"=", foEqual},     {u"<", foLess},       {u">", foGreater}};
    for (const auto& O : Ops)
      if (Rest.substr(0, O.Text.size()) == O.Text) {
        FPos += O.Text.size();
        return O.Op;
      }
    Fail();
  }

  // NULL is no literal: "A = NULL" falls through to Number and fails, leaving IS NULL as the way
  // to test for it.
  Variant Literal() {
    SkipBlanks();
    if (FPos >= FText.size()) Fail();
    if (FText[FPos] == u'\'') return Variant::FromUString(Quoted(u'\''));
    if (TakeKeyword(u"TRUE")) return Variant::FromBoolean(true);
    if (TakeKeyword(u"FALSE")) return Variant::FromBoolean(false);
    return Number();
  }

  // Scans with P and moves FPos only once the whole number is accepted. Digits are required on
  // both sides of a point and after an exponent mark: -12.5e3 reads, .5 and 5. do not.
  Variant Number() {
    const size_t Start = FPos;
    size_t P = FPos;
    auto Digits = [&] {
      const size_t From = P;
      while (P < FText.size() && IsDigit(FText[P])) ++P;
      return P > From;
    };
    if (P < FText.size() && (FText[P] == u'+' || FText[P] == u'-')) ++P;
    if (!Digits()) Fail();
    bool Integral = true;
    if (P < FText.size() && FText[P] == u'.') {
      ++P;
      if (!Digits()) Fail();
      Integral = false;
    }
    if (P < FText.size() && (FText[P] == u'E' || FText[P] == u'e')) {
      ++P;
      if (P < FText.size() && (FText[P] == u'+' || FText[P] == u'-')) ++P;
      if (!Digits()) Fail();
      Integral = false;
    }
    // A number runs into no name: "1AND" is not "1 AND".
    if (P < FText.size() && (IsNameStart(FText[P]) || FText[P] == u'.')) Fail();
    FPos = P;
    const std::u16string_view Text = FText.substr(Start, P - Start);
    int64_t I = 0;
    // Whole numbers too large for 64 bits, such as 9223372036854775808, fall through and become
    // doubles.
    if (Integral && TryStrToInt64(Text, I)) return Variant::FromInt64(I);
    // Numbers are C-locale text whatever the user's settings.
    double D = 0;
    if (!TryStrToFloat(Text, D, TFormatSettings())) Fail();
    return Variant::FromDouble(D);
  }

  std::u16string_view FText;
  const TDataSet* FOwner;
  size_t FPos = 0;
};

void BindNode(TNode& N, const TDataSet& DataSet) {
  if (N.Kind == TNode::nkCompare || N.Kind == TNode::nkIsNull || N.Kind == TNode::nkIsNotNull) {
    N.Field = DataSet.FieldByName(N.FieldName);
    return;
  }
  for (auto& O : N.Operands) BindNode(*O, DataSet);
}

// Logic is two-valued, and operands run left to right, stopping once the outcome is known. A test
// that is false because of a NULL or values that do not compare becomes true under NOT.
bool EvaluateNode(const TNode& N, bool CaseInsensitive) {
  switch (N.Kind) {
    case TNode::nkOr:
      return std::any_of(N.Operands.begin(), N.Operands.end(),
                         [&](const auto& O) { return EvaluateNode(*O, CaseInsensitive); });
    case TNode::nkAnd:
      return std::all_of(N.Operands.begin(), N.Operands.end(),
                         [&](const auto& O) { return EvaluateNode(*O, CaseInsensitive); });
    case TNode::nkNot: return !EvaluateNode(*N.Operands[0], CaseInsensitive);
    case TNode::nkIsNull: return N.Field->IsNull();
    case TNode::nkIsNotNull: return !N.Field->IsNull();
    case TNode::nkCompare: break;
  }
  // A NULL field fails every comparison, including <>; only IS NULL and IS NOT NULL look at the
  // NULL itself.
  if (N.Field->IsNull()) return false;
  int32_t R = 0;
  if (!CompareValues(N.Field->AsVariant(), N.Literal, CaseInsensitive, R)) return false;
  switch (N.Op) {
    case foEqual: return R == 0;
    case foNotEqual: return R != 0;
    case foLess: return R < 0;
    case foGreater: return R > 0;
    case foLessEqual: return R <= 0;
    case foGreaterEqual: return R >= 0;
  }
  return false;
}

}  // namespace

TFilterExpression::TFilterExpression() = default;
// Kept below the definition of TNode, since destroying the owned tree needs the complete type.
TFilterExpression::~TFilterExpression() = default;

std::unique_ptr<TFilterExpression> TFilterExpression::Parse(std::u16string_view Text, const TDataSet* Owner) {
  std::unique_ptr<TFilterExpression> E(new TFilterExpression());
  E->FRoot = TParser(Text, Owner).Run();
  return E;
}

void TFilterExpression::Bind(const TDataSet& DataSet) {
  // Cleared first so that an exception while binding leaves the expression unbound, not half
  // attached to new fields and half to old ones.
  FBound = false;
  BindNode(*FRoot, DataSet);
  FBound = true;
}

bool TFilterExpression::Evaluate(bool CaseInsensitive) const { return FBound && EvaluateNode(*FRoot, CaseInsensitive); }

}  // namespace kvr
