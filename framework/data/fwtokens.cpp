/*
 * Turns the bracketed tokens and percent placeholders of stored SQL into finished text, through
 * the search-prompt form or with fixed sample values. ReplaceSearchPromptTokens chooses between
 * the two: under TestingUnderway the statement goes to TfwDBObject::ReplaceParamsInSQLStr, else to
 * the form that TokenHooks supplies. The scanners share one pattern: find an opener, take the text
 * up to the next "]" and go on behind it, so that inserted text is not searched again for the same
 * opener. ReplaceBOText stands apart and writes one record's ID into its markers without asking.
 */
#include "framework/data/fwtokens.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompliterals.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/rtl/rtlformat.h"

#include <cmath>

namespace kvr {

namespace {

// One sample substitution: Text is looked for literally, percent sign included, and Value takes
// its place. The trailing blank in values such as "ID = 1 " keeps the next word of the statement
// apart.
struct TPlaceholder {
  std::u16string_view Text;
  std::u16string_view Value;
};

// Matched ignoring letter case, before the exact ones.
constexpr TPlaceholder DatePlaceholders[] = {
    {u"'%s' AS Date", u"'2014-01-01' AS DATE"},
    {u"'%0:s' AS Date", u"'2014-01-01' AS DATE"},
    {u"'%1:s' AS Date", u"'2014-01-01' AS DATE"},
    {u"'%2:s' AS Date", u"'2014-01-01' AS DATE"},
    {u"'%3:s' AS Date", u"'2014-01-01' AS DATE"},
    {u"'%s' AS Timestamp", u"'2014-01-01 00:00' AS TIMESTAMP"},
    {u"'%0:s' AS Timestamp", u"'2014-01-01 00:00' AS TIMESTAMP"},
    {u"'%1:s' AS Timestamp", u"'2014-01-01 00:00' AS TIMESTAMP"},
    {u"'%2:s' AS Timestamp", u"'2014-01-01 00:00' AS TIMESTAMP"},
    {u"'%3:s' AS Timestamp", u"'2014-01-01 00:00' AS TIMESTAMP"},
    {u"Date '%s'", u"DATE '2014-01-01' "},
    {u"Date '%0:s'", u"DATE '2014-01-01' "},
    {u"Date '%1:s'", u"DATE '2014-01-01' "},
    {u"Date '%2:s'", u"DATE '2014-01-01' "},
    {u"Date '%3:s'", u"DATE '2014-01-01' "},
    {u"Timestamp '%s'", u"TIMESTAMP '2014-01-01 00:00' "},
    {u"Timestamp '%0:s'", u"TIMESTAMP '2014-01-01 00:00' "},
    {u"Timestamp '%1:s'", u"TIMESTAMP '2014-01-01 00:00' "},
    {u"Timestamp '%2:s'", u"TIMESTAMP '2014-01-01 00:00' "},
    {u"Timestamp '%3:s'", u"TIMESTAMP '2014-01-01 00:00' "},
};

// In this order: the specific forms of "%s" before the bare one.
constexpr TPlaceholder ExactPlaceholders[] = {
    {u"= '%s'", u"= '2014-01-01' "},
    {u"ID = %s", u"ID = 1 "},
    {u"= %s", u"= '2014-01-01' "},
    {u"ID IN (%s)", u"ID IN (1, 2, 3) "},
    {u" IN (%s)", u" IN ('test', 'something') "},
    {u"%s", u" "},
    {u"%d", u"1"},
    {u"%f", u"1.1"},
    {u"%0:s", u" "},
    {u"%1:s", u" "},
    {u"%2:s", u" "},
    {u"%3:s", u" "},
    {u"%4:s", u" "},
    {u"%0:d", u"2"},
    {u"%1:d", u"3"},
    {u"%2:d", u"4"},
    {u"%3:d", u"5"},
    {u"%4:d", u"6"},
    {u"%0:f", u"2.1"},
    {u"%1:f", u"3.1"},
    {u"%2:f", u"4.1"},
    {u"%3:f", u"5.1"},
    {u"%4:f", u"6.1"},
};


// The fixed-width date openers: aWidth characters from every aOpener.
std::u16string ReplaceFixed(std::u16string_view aText, std::u16string_view aOpener, size_t aWidth,
                            std::u16string_view aValue) {
  std::u16string Result(aText);
  size_t Pos = Result.find(aOpener);
  while (Pos != std::u16string::npos) {
    // The width is cut to what is left, so an opener near the end is replaced up to the end of the
    // text. With "[Min" and a width of 9, "[MinDate]" goes as a whole.
    Result.replace(Pos, std::min(aWidth, Result.size() - Pos), aValue);
    Pos = Result.find(aOpener, Pos + aValue.size());
  }
  return Result;
}

std::u16string SQLDateText(double aDate) { return u" '" + TKVRSQLLiterals::DateToSQLStr(aDate) + u"' "; }

// Whether aPos of aText stands inside a single-quoted literal (a doubled quote stays inside).
bool InsideQuotedLiteral(std::u16string_view aText, size_t aPos) {
  bool Inside = false;
  // Each quote flips the state and a doubled one flips it twice: in 'it''s [STR x]' three quotes
  // stand before the token, so it counts as inside.
  for (size_t I = 0; I < aPos && I < aText.size(); ++I)
    if (aText[I] == u'\'') Inside = !Inside;
  return Inside;
}

}  // namespace

TfwTokenHooks& TokenHooks() {
  static TfwTokenHooks Hooks;
  return Hooks;
}

std::u16string ReplaceSQLTokens(std::u16string_view aText, std::u16string_view aOpener, std::u16string_view aValue) {
  std::u16string Result(aText);
  size_t Pos = Result.find(aOpener);
  while (Pos != std::u16string::npos) {
    const size_t Close = Result.find(u']', Pos);
    if (Close == std::u16string::npos) break;
    Result.replace(Pos, Close - Pos + 1, aValue);
    Pos = Result.find(aOpener, Pos + aValue.size());
  }
  return Result;
}

std::vector<TfwSearchToken> SearchTokensOf(std::u16string_view aText, std::u16string_view aOpener) {
  std::vector<TfwSearchToken> Result;
  size_t Pos = aText.find(aOpener);
  while (Pos != std::u16string_view::npos) {
    const size_t Close = aText.find(u']', Pos);
    if (Close == std::u16string_view::npos) break;
    // For the opener "[LU " the text "x [LU abc]" gives Pos 2, Length 8 and the argument "abc". An
    // opener that itself holds the "]" puts Close before ArgStart, and the argument is then empty.
    const size_t ArgStart = Pos + aOpener.size();
    Result.push_back({Pos, Close - Pos + 1,
                      std::u16string(aText.substr(ArgStart, Close > ArgStart ? Close - ArgStart : 0))});
    Pos = aText.find(aOpener, Close + 1);
  }
  return Result;
}

std::u16string ReplaceEachSearchToken(
    const std::u16string& aText, std::u16string_view aOpener,
    const std::function<std::u16string(const std::u16string& aArgument, bool aInLiteral)>& aValueOf) {
  std::u16string Result = aText;
  size_t Pos = Result.find(aOpener);
  while (Pos != std::u16string::npos) {
    const size_t Close = Result.find(u']', Pos);
    if (Close == std::u16string::npos) break;
    const size_t ArgStart = Pos + aOpener.size();
    const std::u16string Argument = Result.substr(ArgStart, Close > ArgStart ? Close - ArgStart : 0);
    // The quotes are counted in Result and not in aText, so those brought in by earlier answers
    // also decide whether this token stands in a literal.
    const std::u16string Value = aValueOf(Argument, InsideQuotedLiteral(Result, Pos));
    Result.replace(Pos, Close - Pos + 1, Value);
    Pos = Result.find(aOpener, Pos + Value.size());
  }
  return Result;
}

std::u16string SearchPromptName(const std::u16string& aArgument, const std::u16string& aDefault) {
  const std::u16string Name = FrameworkFunctions()->RemoveSpacesCommasStops(aArgument);
  return Name.empty() ? aDefault : Name;
}

// The date table must run before the exact one, whose bare "%s" would otherwise consume the "%s"
// inside "Date '%s'". Within the exact table "OrderID = %s" becomes "OrderID = 1 " through the "ID
// = %s" entry, while "Name = %s" falls through to "= %s" and gets a date literal.
std::u16string TfwDBObject::ReplaceParamsInSQLStr(std::u16string_view aSQLStr) {
  std::u16string S(aSQLStr);
  // The floor drops the time of day, so "[MaxDate]" is today and "[MinDate]" the day 365 days
  // earlier.
  const double Today = std::floor(Clock().Now());
  if (S.find(u"[MinDate") != std::u16string::npos) S = ReplaceFixed(S, u"[Min", 9, SQLDateText(Today - 365));
  if (S.find(u"[MaxDate") != std::u16string::npos) S = ReplaceFixed(S, u"[Max", 9, SQLDateText(Today));
  S = ReplaceSQLTokens(S, u"[STR", u"2001-01-01");
  S = ReplaceSQLTokens(S, u"[NUM", u"1");
  S = ReplaceAllStr(S, u"[CurrentUser]", u" 1 ", false);
  // The blank that ends each opener keeps "[LU " from matching "[LUSTR", which needs a text value
  // and not a number.
  for (std::u16string_view Opener : {u"[BO ", u"[EO ", u"[LUStatus ", u"[LUTypes ", u"[LU "})
    S = ReplaceSQLTokens(S, Opener, u" 1 ");
  S = ReplaceSQLTokens(S, u"[LUSTR", u"test");
  for (const TPlaceholder& P : DatePlaceholders) S = ReplaceAllStr(S, P.Text, P.Value, true);
  for (const TPlaceholder& P : ExactPlaceholders) S = ReplaceAllStr(S, P.Text, P.Value, false);
  return S;
}

std::u16string ReplaceSearchPromptTokens(const std::u16string& aSQL, std::vector<std::u16string>& aNames,
                                         std::vector<std::u16string>& aValues) {
  if (aSQL.find(u'[') == std::u16string::npos || aSQL.find(u']') == std::u16string::npos) return aSQL;
  if (DBObject()->TestingUnderway) {
    aNames.clear();
    aValues.clear();
    return DBObject()->ReplaceParamsInSQLStr(aSQL);
  }
  // With no hook set, or one that answers null, the statement goes back as it came and the
  // caller's lists keep their former content.
  IfwSearchPromptForm* Form = TokenHooks().SearchPromptForm ? TokenHooks().SearchPromptForm() : nullptr;
  if (Form == nullptr) return aSQL;
  const std::u16string Result = Form->Execute(aSQL, u"");
  // The lists are refilled even when Result is empty, so they show what the form holds after it
  // closes.
  aNames.clear();
  aValues.clear();
  aNames.insert(aNames.end(), Form->LatestParamsNames().begin(), Form->LatestParamsNames().end());
  aValues.insert(aValues.end(), Form->LatestParamsValues().begin(), Form->LatestParamsValues().end());
  return Result;
}

std::u16string TfwQuery::ReplaceParams(const std::u16string& aSQL) {
  return ReplaceSearchPromptTokens(aSQL, LatestParamsNames, LatestParamsValues);
}

// An aID of 0 or less leaves the markers standing. With a table name just that table's marker is
// filled, in whatever letter case, and other tables' markers remain; without one each closed "[BO
// " token gets the ID. For 42 and People, "ID = [BO people]" becomes "ID = 42".
std::u16string TfwQuery::ReplaceBOText(std::u16string_view aSQL, int32_t aID, std::u16string_view aTableName) {
  if (aID <= 0) return std::u16string(aSQL);
  const std::u16string ID = IntToStr(aID);
  // Only the ID's own placeholders: a full format step would take "%x" of a LIKE pattern for one.
  std::u16string S = ReplaceAllStr(aSQL, u"%0:d", ID, false);
  S = ReplaceAllStr(S, u"%d", ID, false);
  if (!aTableName.empty()) return ReplaceAllStr(S, u"[BO " + std::u16string(aTableName) + u"]", ID, true);
  return ReplaceSQLTokens(S, u"[BO ", ID);
}

void InstallTokenServices() {
  DBHooks().ReplaceParams = ReplaceSearchPromptTokens;
}

}  // namespace kvr
