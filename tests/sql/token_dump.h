// A readable S-expression of a token tree, shared by the SQL compiler's tests: every parser test
// compares a tree with the text of the tree it expects, or an error with its line, column and text.
//
// A node is "(KIND[:OPERATOR] attributes children)". KIND and OPERATOR are the kind and operator
// names without their tt/to prefix. Attributes, each only when set: the name with its qualifiers
// (db.schema.name), 'constant text', :type (varchar[3], dt240, decimal,2 ...), #id, as=alias, ()
// for parentheses, @position, ->target name. Children: left and right operands (only when one is
// set), then the arguments; a nil entry is _.
#pragma once

#include <cstdint>
#include <string>

#include "engine/values/kvrexpr.h"
#include "engine/values/kvrtoken.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlutf.h"

namespace kvr::test {

inline std::string DumpTypeName(int32_t DataType, int32_t SubType) {
  switch (DataType) {
    case dtCharacter:
      return SubType == subFixedLength ? "char"
             : SubType == subGUID      ? "guid"
             : SubType == 0            ? "varchar"
                                       : "char/" + std::to_string(SubType);
    case dtByte:
      return SubType == subFixedLength ? "byte"
             : SubType == 0            ? "varbyte"
                                       : "byte/" + std::to_string(SubType);
    case dtLargeObject:
      return SubType == subCLOB ? "clob" : SubType == 0 ? "blob" : "blob/" + std::to_string(SubType);
    case dtBoolean:
      return "bool";
    case dtSmallInt:
      return "smallint";
    case dtInteger:
      return "int";
    case dtBigInt:
      return "bigint";
    case dtFloat:
      return "float";
    case dtDecimal:
      return "decimal";
    case dtDate:
      return "date";
    case dtTime:
      return "time";
    case dtTimeStamp:
      return "timestamp";
    case dtYearMonthInterval:
      return "ym" + std::to_string(SubType);
    case dtDayTimeInterval:
      return "dt" + std::to_string(SubType);
    default:
      return "type" + std::to_string(DataType) + "/" + std::to_string(SubType);
  }
}

inline void DumpTokenTo(const TKVRExprToken* Token, std::string& Out) {
  if (!Token) {
    Out += "_";
    return;
  }
  Out += "(";
  Out += TokenTypeName(Token->TokenType()).substr(2);
  if (Token->TokenOperator() != toNONE) {
    Out += ":";
    Out += TokenOperatorName(Token->TokenOperator()).substr(2);
  }
  std::u16string Name;
  if (!Token->DatabaseName().empty()) Name += Token->DatabaseName() + u".";
  if (!Token->SourceName().empty()) Name += Token->SourceName() + u".";
  Name += Token->Name();
  if (!Name.empty()) Out += " " + Utf16ToUtf8(Name);
  if (!Token->TokenConstant().empty()) {
    Out += " '";
    for (char16_t Ch : Token->TokenConstant()) {
      if (Ch == u'\'') Out += "'";
      Out += Utf16ToUtf8(std::u16string(1, Ch));
    }
    Out += "'";
  }
  if (Token->DataType() != dtNone) {
    Out += " :" + DumpTypeName(Token->DataType(), Token->SubType());
    if (Token->Length() != 0) Out += "[" + std::to_string(Token->Length()) + "]";
    if (Token->Scale() != 0) Out += "," + std::to_string(Token->Scale());
  }
  if (Token->TokenID() != 0) Out += " #" + std::to_string(Token->TokenID());
  if (!Token->CorrelationName().empty()) Out += " as=" + Utf16ToUtf8(Token->CorrelationName());
  if (Token->Parentheses()) Out += " ()";
  if (Token->Position() >= 0) Out += " @" + std::to_string(Token->Position());
  if (Token->TargetToken()) Out += " ->" + Utf16ToUtf8(Token->TargetToken()->Name());
  if (Token->LeftToken() || Token->RightToken()) {
    Out += " ";
    DumpTokenTo(Token->LeftToken(), Out);
    Out += " ";
    DumpTokenTo(Token->RightToken(), Out);
  }
  for (int32_t I = 0; I < Token->NumArguments(); ++I) {
    Out += " ";
    DumpTokenTo(Token->ArgumentTokens(I), Out);
  }
  Out += ")";
}

inline std::string DumpTokenTree(const TKVRExprToken* Token) {
  std::string Out;
  DumpTokenTo(Token, Out);
  return Out;
}

}  // namespace kvr::test
