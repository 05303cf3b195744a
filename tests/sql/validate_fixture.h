// Validating SQL in tests: a compiled expression that parses its text and binds names against a small
// in-memory catalog, and one call that gives the type of the validated root or the error raised.
//
// The catalog: table t has one column of every type (c_varchar VARCHAR(20), c_char CHAR(5), c_guid,
// c_varbyte VARBYTE(8), c_byte BYTE(4), c_blob, c_clob, c_bool, c_smallint, c_int, c_bigint, c_float,
// c_dec DECIMAL(19,2), c_date, c_time, c_ts and the intervals i_year, i_month, i_ytm, i_day, i_hour,
// i_minute, i_second, i_msecond, i_dayhour, i_dts (day to second), i_hts (hour to second)); table u has
// a INTEGER and b VARCHAR(10). An asterisk expands to the columns in this order. Only t.c_varchar has a text index. Collation DEU is number 1031.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrcompiled.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"
#include "tests/sql/parse_fixture.h"

namespace kvr::test {

struct TCatalogColumn {
  std::u16string Name;
  int32_t DataType;
  int32_t SubType;
  int32_t Length;
  int32_t Scale;
};

inline const std::map<std::u16string, std::vector<TCatalogColumn>>& TestCatalog() {
  static const std::map<std::u16string, std::vector<TCatalogColumn>> Tables = {
      {u"t",
       {{u"c_varchar", dtCharacter, subVarLength, 20, 0},
        {u"c_char", dtCharacter, subFixedLength, 5, 0},
        {u"c_guid", dtCharacter, subGUID, 38, 0},
        {u"c_varbyte", dtByte, subVarLength, 8, 0},
        {u"c_byte", dtByte, subFixedLength, 4, 0},
        {u"c_blob", dtLargeObject, subBLOB, 0, 0},
        {u"c_clob", dtLargeObject, subCLOB, 0, 0},
        {u"c_bool", dtBoolean, 0, 0, 0},
        {u"c_smallint", dtSmallInt, 0, 0, 0},
        {u"c_int", dtInteger, 0, 0, 0},
        {u"c_bigint", dtBigInt, 0, 0, 0},
        {u"c_float", dtFloat, 0, 0, 0},
        {u"c_dec", dtDecimal, 0, 0, 2},
        {u"c_date", dtDate, 0, 0, 0},
        {u"c_time", dtTime, 0, 0, 0},
        {u"c_ts", dtTimeStamp, 0, 0, 0},
        {u"i_year", dtYearMonthInterval, subYear, 0, 0},
        {u"i_month", dtYearMonthInterval, subMonth, 0, 0},
        {u"i_ytm", dtYearMonthInterval, subYearToMonth, 0, 0},
        {u"i_day", dtDayTimeInterval, subDay, 0, 0},
        {u"i_hour", dtDayTimeInterval, subHour, 0, 0},
        {u"i_minute", dtDayTimeInterval, subMinute, 0, 0},
        {u"i_second", dtDayTimeInterval, subSecond, 0, 0},
        {u"i_msecond", dtDayTimeInterval, subMSecond, 0, 0},
        {u"i_dayhour", dtDayTimeInterval, subDayToHour, 0, 0},
        {u"i_dts", dtDayTimeInterval, subDayToSecond, 0, 0},
        {u"i_hts", dtDayTimeInterval, subHourToSecond, 0, 0}}},
      {u"u", {{u"a", dtInteger, 0, 0, 0}, {u"b", dtCharacter, subVarLength, 10, 0}}},
  };
  return Tables;
}

// Parses with ParseExpr or ParseQuery and validates with its own validater against the test catalog.
// DefaultTable stands for the table a filter or constraint runs against.
class TCatalogExpr : public TKVRCompiledExpr {
 public:
  explicit TCatalogExpr(std::u16string Text, bool Query = false) : FQuery(Query) { SetExpression(Text); }
  ~TCatalogExpr() override { Clear(); }

  std::unique_ptr<TKVRExprToken> ParseTokens() override {
    TKVRExprParser Parser;
    Parser.Initialize(this);
    return FQuery ? Parser.ParseQuery(Options) : Parser.ParseExpr(Options);
  }
  void ValidateTokens() override {
    Validater.Initialize(this);
    Validater.SetRequiredDataType(RequiredDataType);
    Validater.SetRequiredSubType(RequiredSubType);
    try {
      Validater.Validate();
    } catch (...) {
      Validater.Initialize(this);
      Validater.Unlock();
      throw;
    }
  }
  std::u16string Build(const TKVRExprToken* Token, bool, bool, bool) override {
    TKVRExprBuilder Builder;
    if (Token != nullptr && Token->TokenType() == ttQUERY)
      Builder.BuildQuery(Token, true);
    else
      Builder.BuildExpr(Token);
    return Builder.ExpressionLiteral();
  }
  std::u16string GetDefaultTableName(const TKVRExprToken* Token) override {
    const std::u16string Name = TKVRCompiledExpr::GetDefaultTableName(Token);
    return Name.empty() && Token->OwnerQuery() == nullptr ? DefaultTable : Name;
  }
  bool SourceHasColumn(TKVRExprToken* Source, TKVRExprToken* Column) override {
    return FindColumn(Source->Name(), Column->Name()) != nullptr;
  }
  void ExpandSelectAll(TKVRExprToken* Query, TKVRExprToken* Source, TKVRExprToken* SelectColumn,
                       int32_t& Position) override {
    TKVRExprToken* Select = SelectColumn->UpperToken();
    const TKVRExprToken* From = Query->ArgumentTokens(6);
    Select->DeleteArgument(Position);
    for (int32_t S = 0; S < From->NumArguments(); ++S) {
      TKVRExprToken* Each = From->ArgumentTokens(S);
      if (Source != nullptr && Each != Source) continue;
      const auto Found = TestCatalog().find(Each->Name());
      if (Found == TestCatalog().end()) continue;
      for (const TCatalogColumn& Column : Found->second) {
        auto Reference = std::make_unique<TKVRExprToken>();
        Reference->SetTokenType(ttCOLUMNREF);
        Reference->SetName(Column.Name);
        Reference->SetSourceToken(Each);
        Reference->SetDataType(Column.DataType);
        Reference->SetSubType(Column.SubType);
        Reference->SetLength(Column.Length);
        Reference->SetScale(Column.Scale);
        auto Item = std::make_unique<TKVRExprToken>();
        Item->SetTokenType(ttSELECTCOLUMN);
        Item->AddArgument(std::move(Reference));
        Select->InsertArgument(Position++, std::move(Item));
      }
    }
  }
  bool CheckTextIndex(TKVRExprToken* Token) override {
    return SameTextNoLocale(Token->Name(), u"c_varchar");
  }
  void OpenQualifiedDatabase(TKVRExprToken* Token) override {
    if (!Token->DatabaseName().empty()) {
      Token->SetDatabaseOpen(true);
      ++OpenDatabases;
    }
  }
  void CloseQualifiedDatabase(TKVRExprToken* Token) override {
    if (Token->DatabaseOpen()) {
      Token->SetDatabaseOpen(false);
      --OpenDatabases;
    }
  }
  void ResolveSymbol(TKVRExprToken* Token, TKVRTokenType Kind, bool) override {
    switch (Kind) {
      case ttTABLEREF:
        if (TestCatalog().count(Token->Name()) == 0) Fail(Token, u"the table " + Token->Name() + u" does not exist");
        break;
      case ttCOLUMNREF: {
        const std::u16string Table =
            Token->SourceToken() != nullptr ? Token->SourceToken()->Name() : GetDefaultTableName(Token);
        const TCatalogColumn* Column = FindColumn(Table, Token->Name());
        if (Column == nullptr) Fail(Token, u"the column " + Token->Name() + u" does not exist");
        Token->SetDataType(Column->DataType);
        Token->SetSubType(Column->SubType);
        Token->SetLength(Column->Length);
        Token->SetScale(Column->Scale);
        break;
      }
      case ttCOLLATIONREF:
        if (!SameTextNoLocale(Token->Name(), u"DEU")) Fail(Token, u"the collation does not exist");
        Token->SetCollation(1031);
        break;
      default: break;
    }
  }

  TKVRParseOptions Options{poAllowTableQualifier, poAllowParameters, poAllowQueries, poAllowContains,
                           poAllowAllColumns, poAllowRowValues};
  TKVRExprValidater Validater;
  std::u16string DefaultTable = u"t";
  int32_t RequiredDataType = 0;
  int32_t RequiredSubType = 0;
  int32_t OpenDatabases = 0;

 private:
  static const TCatalogColumn* FindColumn(const std::u16string& Table, const std::u16string& Name) {
    const auto Found = TestCatalog().find(Table);
    if (Found == TestCatalog().end()) return nullptr;
    for (const TCatalogColumn& Column : Found->second)
      if (SameTextNoLocale(Column.Name, Name)) return &Column;
    return nullptr;
  }
  [[noreturn]] void Fail(TKVRExprToken* Token, const std::u16string& Message) {
    ExprError(Message, Token->Line(), Token->Col());
    throw std::logic_error("ExprError returned");
  }

  bool FQuery;
};

// The type name of a token with its length and scale when it has them ("VarChar(3)", "Decimal,2").
inline std::string TypeText(const TKVRExprToken* Token) {
  std::string Text = Utf16ToUtf8(GetDataTypeName(Token->DataType(), Token->SubType()));
  if (Token->DataType() == dtNone) Text = "none";
  if (Token->Length() != 0) Text += "(" + std::to_string(Token->Length()) + ")";
  if (Token->Scale() != 0) Text += "," + std::to_string(Token->Scale());
  return Text;
}

// Compiles the text and gives the root's type, or the error as "error L:C <inner message>".
inline std::string ValidateDump(TCatalogExpr& Expr) {
  try {
    Expr.Compile();
    return Expr.Tokens() != nullptr ? TypeText(Expr.Tokens()) : "no tree";
  } catch (const EKVRException& E) {
    return DescribeCompileError(E);
  }
}

inline std::string ValidateDump(std::u16string Text, int32_t RequiredDataType = 0, int32_t RequiredSubType = 0) {
  TCatalogExpr Expr(std::move(Text));
  Expr.RequiredDataType = RequiredDataType;
  Expr.RequiredSubType = RequiredSubType;
  return ValidateDump(Expr);
}

}  // namespace kvr::test
