#include "framework/data/fwcatalogsql.h"

#include "framework/data/uDB.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

std::u16string ReturnFieldTypeAsString(TFieldType, int32_t) { throw Exception(u"not yet"); }
TfwCascadeDeleteLinks CascadeDeleteLinksOf(const TfwBusinessObject&) { throw Exception(u"not yet"); }
std::u16string GenerateCascadeDeletesTrigger(std::u16string_view, const TfwCascadeDeleteLinks&) {
  throw Exception(u"not yet");
}
std::u16string TableColumnsViewSQL() { throw Exception(u"not yet"); }

std::u16string TfwDBObject::ReverseEngineerBusinessObjectToSQL(std::u16string_view) { throw Exception(u"not yet"); }
void TfwDBObject::ReverseEngineerResourceToSQL(std::u16string_view) { throw Exception(u"not yet"); }
std::u16string TfwDBObject::ReturnFieldTypeAsString(TFieldType aFieldType, int32_t aLength) {
  return kvr::ReturnFieldTypeAsString(aFieldType, aLength);
}
std::u16string TfwDBObject::TableDefinition(std::u16string_view, bool) { throw Exception(u"not yet"); }

}  // namespace kvr
