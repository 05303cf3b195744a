#include "engine/catalog/kvrview.h"

#include "engine/sql/kvrparser.h"

namespace kvr {

// ---- TKVRCatalogQuery ----

std::u16string TKVRCatalogQuery::TypeName() const { return u"query"; }

std::unique_ptr<TKVRExprToken> TKVRCatalogQuery::ParseTokens() {
  RestoreCatalog();
  TKVRExprParser* Parser = Compiler().Parser;
  if (!Parser) return nullptr;
  Parser->Initialize(this);
  std::unique_ptr<TKVRExprToken> Query =
      Parser->ParseQuery(TKVRParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
  // Words after the query would be kept in the stored text but never run.
  if (!Parser->IsToken(tkEnd)) Parser->ExpectedError(u"end of expression");
  return Query;
}

}  // namespace kvr
