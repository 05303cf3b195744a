// Reaches the code editor from test units that cannot include its header: the engine's fixtures and the
// editor's highlighter name the same token kinds. GUI thread only.
#pragma once

namespace kvr {
class TWinControl;
namespace test {

// A new SQL code editor owned by and placed in aParent.
TWinControl* NewSQLCodeEditor(TWinControl* aParent);

}  // namespace test
}  // namespace kvr
