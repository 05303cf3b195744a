// The Searches columns that saved searches carry beyond what the framework's database script makes
// (the application, the author and whether the search is current), added by the tests that write or
// test saved searches. GUI thread only.
#pragma once

#include "framework/data/uDB.h"

namespace kvr::test {

inline void AddSearchesColumns() {
  DBObject()->DB()->Execute(
      u"ALTER TABLE Searches ADD COLUMN Application VARCHAR(60), ADD COLUMN AuthorID INTEGER, "
      u"ADD COLUMN \"Current\" BOOLEAN DEFAULT TRUE");
}

}  // namespace kvr::test
