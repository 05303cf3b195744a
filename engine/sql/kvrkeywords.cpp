/*
 * Holds the fixed word lists of the SQL dialect and the two look-ups over them. FindKeyword runs a
 * binary search over whichever table the caller passes and asks CompareWord for the order of two
 * words; CompareWord settles most probes on the first character and leaves the rest to
 * CompareTextNoLocale. GetCharacterSetName instead turns a number into a position of a three-entry
 * table. The search trusts the order of the words and never checks it, so a word put in the wrong
 * place can make itself or its neighbours impossible to find.
 */
#include "engine/sql/kvrkeywords.h"

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrstring.h"

namespace kvr {

// clang-format off
const std::array<std::u16string_view, 3> CharacterSetNames = {u"Unknown", u"ANSI", u"Unicode"};

// The array size is written both here and in the header, and the two must change together with the
// list. A size larger than the number of words compiles, but fills the end with empty views; these
// sort before each word and would break the ascending order the search needs.
const std::array<std::u16string_view, 32> StatementVerbs = {
    u"ALTER", u"BACKUP", u"COMPARE", u"COPY", u"CREATE", u"DELETE", u"DISABLE", u"DISCONNECT",
    u"DROP", u"EMPTY", u"ENABLE", u"EXPORT", u"GRANT", u"IMPORT", u"INSERT", u"LOAD", u"MIGRATE",
    u"OPTIMIZE", u"PUBLISH", u"REMOVE", u"RENAME", u"REPAIR", u"RESET", u"RESTORE", u"REVOKE",
    u"SAVE", u"SELECT", u"SET", u"TABLE", u"UNPUBLISH", u"UPDATE", u"VERIFY",
};

// DELETE, INSERT, SET and UPDATE are also in StatementVerbs, and CASE, IF, LOG and REPEAT also in
// FunctionWords. A position found by FindKeyword therefore means something only together with the
// table that was searched.
const std::array<std::u16string_view, 28> ControlWords = {
    u"ABORT", u"CALL", u"CASE", u"CLOSE", u"COMMIT", u"DECLARE", u"DELETE", u"EXECUTE", u"FETCH",
    u"IF", u"INSERT", u"ITERATE", u"LEAVE", u"LOG", u"LOOP", u"OPEN", u"PREPARE", u"RAISE",
    u"REFRESH", u"REPEAT", u"RETRY", u"ROLLBACK", u"SET", u"START", u"UNPREPARE", u"UPDATE", u"USE",
    u"WHILE",
};

// A word that begins another one comes first, as in CEIL, CEILING or ATAN, ATAN2. Inserting a word
// moves each later one up by one position, so code that keeps or maps positions of this table has
// to follow the change.
const std::array<std::u16string_view, 92> FunctionWords = {
    u"ABORTED", u"ABS", u"ACOS", u"ALLTRIM", u"ASIN", u"ATAN", u"ATAN2", u"AVG", u"BITCLEAR",
    u"BITSET", u"BITTEST", u"BOF", u"CARDINALITY", u"CASE", u"CAST", u"CEIL", u"CEILING",
    u"CHARACTER_LENGTH", u"CHAR_LENGTH", u"COALESCE", u"COLUMNCOUNT", u"COLUMNNAME", u"CONCAT",
    u"COS", u"COT", u"COUNT", u"CURRENT_COMPUTER", u"CURRENT_DATABASE", u"CURRENT_DATE",
    u"CURRENT_GUID", u"CURRENT_SESSIONID", u"CURRENT_TIME", u"CURRENT_TIMESTAMP", u"CURRENT_USER",
    u"CURRENT_VERSION", u"DEGREES", u"EOF", u"ERRORCODE", u"ERRORMSG", u"EXISTS", u"EXP",
    u"EXTRACT", u"FLOOR", u"IF", u"IFNULL", u"INTRANSACTION", u"LASTIDENTITY", u"LCASE", u"LEFT",
    u"LENGTH", u"LIST", u"LN", u"LOADINGUPDATES", u"LOG", u"LOG10", u"LOWER", u"LTRIM", u"MAX",
    u"MIN", u"NULLIF", u"OCCURS", u"OPERATION", u"PI", u"POS", u"POSITION", u"POWER", u"QUOTEDSTR",
    u"RADIANS", u"RAND", u"REPEAT", u"REPLACE", u"RIGHT", u"ROUND", u"ROWCOUNT", u"ROWSAFFECTED",
    u"RTRIM", u"RUNSUM", u"SENSITIVE", u"SIGN", u"SIN", u"SQRT", u"STDDEV", u"STMTRESULT",
    u"SUBSTR", u"SUBSTRING", u"SUM", u"TAN", u"TRIM", u"TRUNC", u"TRUNCATE", u"UCASE", u"UPPER",
};

// This list is only roughly alphabetical: ENABLE and ENCODING stand before ELSE. It must be put in
// strict order before it can be handed to FindKeyword, which would otherwise miss words that are
// present.
const std::array<std::u16string_view, 292> ReservedWords = {
    u"ABORT", u"ABSOLUTE", u"ACTION", u"ADD", u"ADDRESS", u"AFTER", u"ALL", u"ALTER", u"ALWAYS",
    u"AND", u"ANSI", u"ANY", u"ARRAY", u"AS", u"ASENSITIVE", u"AT", u"ATTRIBUTES", u"AUTO",
    u"BACKUP", u"BACKUPS", u"BEFORE", u"BEGIN", u"BETWEEN", u"BLOCK", u"BOTH", u"BUFFER", u"BY",
    u"CACHE", u"CALL", u"CARDINALITY", u"CASCADE", u"CASE", u"CATALOG", u"CATEGORY", u"CHECK",
    u"CLOSE", u"CODE", u"COLLATE", u"COLUMN", u"COMMIT", u"COMPARE", u"COMPRESSION", u"COMPUTED",
    u"CONSTRAINT", u"CONSTRAINTS", u"CONTAIN", u"CONTAINS", u"CONTENTS", u"COPY", u"CREATE",
    u"CURSOR", u"CURSOR_SENSITIVITY", u"DAILY", u"DATA", u"DATABASE", u"DATE", u"DAYS", u"DECLARE",
    u"DEFAULT", u"DEFAULTS", u"DELETE", u"DELIMITED", u"DELIMITER", u"DESC", u"DESCENDING",
    u"DESCRIPTION", u"DISABLE", u"DISCONNECT", u"DISTINCT", u"DO", u"DOES", u"DROP", u"DUPLICATE",
    u"ENABLE", u"ENCODING", u"ELSE", u"ELSEIF", u"EMPTY", u"ENCRYPTED", u"ENCRYPTION", u"END",
    u"ERROR", u"ESCAPE", u"EVENT", u"EVERY", u"EXCEPT", u"EXCEPTION", u"EXCLUDE", u"EXCLUDING",
    u"EXECUTE", u"EXECUTION", u"EXPORT", u"EXTERNAL", u"FETCH", u"FILE", u"FILES", u"FILTER",
    u"FINALLY", u"FIRST", u"FLUSH", u"FOR", u"FOREIGN", u"FORMAT", u"FOURTH", u"FROM", u"FULL",
    u"FUNCTION", u"GENERATED", u"GENERATOR", u"GRANT", u"GROUP", u"HAVING", u"HEADERS", u"HOST",
    u"HOURLY", u"HOURS", u"IDENTITY", u"IF", u"IGNORE", u"IMMEDIATE", u"IMPORT", u"IN", u"INCLUDE",
    u"INCLUDING", u"INCREMENT", u"INDEX", u"INDEXED", u"INDEXES", u"INFORMATION", u"INNER",
    u"INOUT", u"INSENSITIVE", u"INSERT", u"INSERTS", u"INSTEAD", u"INTERSECT", u"INTO", u"IS",
    u"ITERATE", u"JOB", u"JOBS", u"JOIN", u"JOININDEXTHRESHHOLD", u"JOINOPTIMIZECOSTS", u"KEEP",
    u"KEY", u"LAST", u"LEADING", u"LEAVE", u"LEFT", u"LENGTH", u"LIKE", u"LIST", u"LITERAL",
    u"LOAD", u"LOCAL", u"LOCK", u"LOG", u"LOGGED", u"LOGGING", u"LOOP", u"MAINTAIN", u"MAXIMUM",
    u"MEMORY", u"MERGE", u"MESSAGE", u"MIGRATE", u"MIGRATOR", u"MINIMUM", u"MINUTES", u"MISSING",
    u"MODULE", u"MONTHLY", u"MOVE", u"NAME", u"NEXT", u"NO", u"NOJOINOPTIMIZE", u"NONE", u"NOT",
    u"NULLABLE", u"OF", u"ON", u"ONCE", u"ONLY", u"OPEN", u"OPTIMIZE", u"OPTION", u"OR", u"ORDER",
    u"ORDERED", u"OUT", u"OUTER", u"PAGE", u"PASSWORD", u"PATH", u"PM", u"PORT", u"PREPARE",
    u"PRIMARY", u"PRIOR", u"PRIVILEGES", u"PROCEDURE", u"PROGRESS", u"PUBLISH", u"PUBLISHED",
    u"QUOTE", u"RAISE", u"RANGE", u"READONLY", u"READWRITE", u"REDEFINE", u"REFERENCES", u"REFRESH",
    u"RELATIVE", u"REMOTE", u"REMOVE", u"RENAME", u"REPAIR", u"REPEAT", u"RESET", u"RESTART",
    u"RESTORE", u"RESTRICT", u"RETRY", u"RETURN", u"RETURNS", u"REVOKE", u"RIGHT", u"ROLE",
    u"ROLLBACK", u"ROW", u"ROWS", u"RUN", u"SAVE", u"SCRIPT", u"SELECT", u"SENSITIVE", u"SERVER",
    u"SERVICE", u"SESSION", u"SET", u"SIGNATURE", u"SIZE", u"START", u"STATEMENT", u"STATISTICS",
    u"STATUS", u"STORE", u"STRUCTURE", u"TABLE", u"TABLES", u"TEMPORARY", u"TERM", u"TEXT", u"THEN",
    u"THIRD", u"TIMEOUT", u"TO", u"TRAILING", u"TRANSACTION", u"TRIGGER", u"TRIGGERS", u"TYPE",
    u"UNENCRYPTED", u"UNICODE", u"UNION", u"UNIQUE", u"UNPREPARE", u"UNPUBLISH", u"UNTIL",
    u"UPDATE", u"UPDATES", u"USE", u"USER", u"USING", u"UTC", u"VALUES", u"VERIFY", u"VERSION",
    u"VIEW", u"WARNING", u"WEEKLY", u"WEEKS", u"WHEN", u"WHERE", u"WHILE", u"WITH", u"WITHOUT",
    u"WORD", u"WORK", u"XML",
};

// Entries here are whole phrases of one to four words, grouped by verb and not strictly sorted
// (DISABLE TRIGGERS precedes DISABLE DEFAULTS), so neither a single word of the text nor a binary
// search fits this table.
const std::array<std::u16string_view, 80> StatementKindNames = {
    u"ALTER DATABASE", u"ALTER FUNCTION", u"ALTER INDEX", u"ALTER JOB", u"ALTER MIGRATOR",
    u"ALTER MODULE", u"ALTER PROCEDURE", u"ALTER ROLE", u"ALTER STORE", u"ALTER TABLE",
    u"ALTER TEXT", u"ALTER TRIGGER", u"ALTER USER", u"ALTER VIEW", u"ALTER WORD",
    u"BACKUP DATABASE", u"COMPARE DATABASE", u"COPY FILE", u"CREATE", u"DELETE", u"DISABLE JOB",
    u"DISABLE JOBS", u"DISABLE TRIGGER", u"DISABLE TRIGGERS", u"DISABLE DEFAULTS",
    u"DISABLE GENERATED", u"DISABLE STATEMENT LOGGING", u"DISCONNECT SERVER SESSION",
    u"DROP DATABASE", u"DROP FUNCTION", u"DROP INDEX", u"DROP JOB", u"DROP MIGRATOR",
    u"DROP MODULE", u"DROP PROCEDURE", u"DROP ROLE", u"DROP STORE", u"DROP TABLE", u"DROP TEXT",
    u"DROP TRIGGER", u"DROP USER", u"DROP VIEW", u"DROP WORD", u"EMPTY TABLE", u"ENABLE JOB",
    u"ENABLE JOBS", u"ENABLE TRIGGER", u"ENABLE TRIGGERS", u"ENABLE DEFAULTS", u"ENABLE GENERATED",
    u"ENABLE STATEMENT LOGGING", u"EXPORT TABLE", u"GRANT", u"IMPORT TABLE", u"INSERT",
    u"LOAD UPDATES", u"LOG ERROR EVENT", u"LOG INFORMATION EVENT", u"LOG WARNING EVENT",
    u"MIGRATE DATABASE", u"OPTIMIZE TABLE", u"PUBLISH DATABASE", u"REMOVE SERVER SESSION",
    u"RENAME", u"REPAIR TABLE", u"RESET JOB", u"RESET SERVER SESSION STATISTICS",
    u"RESTORE DATABASE", u"REVOKE", u"SAVE UPDATES", u"SELECT", u"SET BACKUPS STORE",
    u"SET FILES STORE", u"SET INFORMATION STORE", u"SET MIGRATOR", u"SET UPDATES STORE", u"TABLE",
    u"UNPUBLISH DATABASE", u"UPDATE", u"VERIFY TABLE",
};

// Type names of more than one word are held word by word: DOUBLE and PRECISION are separate
// entries, as are CHARACTER and VARYING.
const std::array<std::u16string_view, 35> DataTypeWords = {
    u"BIGINT", u"BINARY", u"BLOB", u"BOOL", u"BOOLEAN", u"BYTE", u"CHAR", u"CHARACTER", u"CLOB",
    u"DATE", u"DAY", u"DECIMAL", u"DOUBLE", u"FLOAT", u"GUID", u"HOUR", u"INT", u"INTEGER",
    u"INTERVAL", u"LARGE", u"MINUTE", u"MONTH", u"MSECOND", u"NUMERIC", u"OBJECT", u"PRECISION",
    u"SECOND", u"SMALLINT", u"TIME", u"TIMESTAMP", u"VARBYTE", u"VARCHAR", u"VARYING", u"WEEK",
    u"YEAR",
};

// These three are kept apart from ReservedWords, which contains none of them.
const std::array<std::u16string_view, 3> LiteralWords = {u"FALSE", u"NULL", u"TRUE"};
// clang-format on

std::u16string_view GetCharacterSetName(int32_t CharacterSet) {
  // The names are shifted by one because entry 0 is the fallback: 0 reads entry 1 (ANSI) and 1
  // reads entry 2 (Unicode). The test comes before the indexing, so a value such as -1 or 7 never
  // reaches the array as an index.
  if (CharacterSet == 0 || CharacterSet == 1) return CharacterSetNames[CharacterSet + 1];
  return CharacterSetNames[0];
}

namespace {

// CompareTextNoLocale's order, told by the first units alone when they fold apart: a text that does
// not start with a blank keeps its first unit when its trailing blanks are cut, and the comparison
// looks at the folded units in turn.
int32_t CompareWord(std::u16string_view Word, std::u16string_view Text) {
  // Both emptiness tests must come before the first characters are read. A leading blank also goes
  // to the full comparison, since a text made only of blanks shrinks to nothing once its trailing
  // blanks are cut, and its first character would then give a wrong order.
  if (!Word.empty() && !Text.empty() && Word[0] != u' ' && Text[0] != u' ') {
    const char16_t A = UpperCaseMap[Word[0]];
    const char16_t B = UpperCaseMap[Text[0]];
    if (A != B) return A < B ? -1 : 1;
  }
  // Reached when the first characters fold to the same letter, as for SET and select, or when one
  // text is empty or starts with a blank.
  return CompareTextNoLocale(Word, Text);
}

}  // namespace

// Looking up "select" in the 32 StatementVerbs probes position 15 (LOAD), 23 (RESTORE), 27 (SET),
// 25 (SAVE) and then 26, which matches and is returned. The first two probes are decided by the
// first letter alone; the others need the full comparison.
int32_t FindKeyword(std::span<const std::u16string_view> Words, std::u16string_view Text) {
  // Low and High are both inclusive. An empty table starts with High at -1, so the loop is skipped
  // and the answer is -1.
  int32_t Low = 0;
  int32_t High = static_cast<int32_t>(Words.size()) - 1;
  while (High >= Low) {
    const int32_t Middle = (Low + High) / 2;
    const int32_t Order = CompareWord(Words[Middle], Text);
    if (Order < 0) {
      // Stepping past Middle, here and in the branch below, shrinks the range on each pass;
      // keeping Middle in it could loop forever once Low equals High.
      Low = Middle + 1;
    } else if (Order > 0) {
      High = Middle - 1;
    } else {
      return Middle;
    }
  }
  return -1;
}

}  // namespace kvr
