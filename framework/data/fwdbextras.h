// The database object's smaller services: the query builder's SQL for the user, the picture download
// that is not available yet, and the string store's contents saved as an HTML page. The methods are
// declared on TfwDBObject (uDB.h); this unit holds the page the store is saved as. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

class TfwStringStore;

enum TfwStringStorePage : uint8_t { sspNames, sspNamesAndSQL };

// sspNames: a heading and the store's names as comma text, each comma followed by "<br>";
// sspNamesAndSQL: the store's own listing of names and texts.
std::u16string StringStorePage(const TfwStringStore& aStore, TfwStringStorePage aPage);

}  // namespace kvr
