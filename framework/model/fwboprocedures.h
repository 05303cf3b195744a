// The procedure actions of business objects: a database procedure declared a record or entity command
// of a table runs through the database object's stored-procedure component, its parameters filled from
// the shown record and reviewed in the procedure window, and its Result, UserMessage and NewID
// parameters and result rows come back to the user. GUI thread only.
#pragma once

namespace kvr {

class TObject;
class TfwBusinessObject;

// Runs the procedure of the action Sender (its Name; Caption as title, Hint as the window's message,
// CheckFirst to ask first) for aBO's shown record. A cancelled question or window runs nothing; a
// procedure error is shown and leaves the record as it was; a returned NewID is loaded; returned rows
// are shown in the database object's result window. The component is left closed unless its rows are
// shown.
void ExecuteProcedureAction(TfwBusinessObject& aBO, TObject* Sender);

// Puts ExecuteProcedureAction into BOActionHooks().ExecuteProcedure.
void InstallProcedureActions();

}  // namespace kvr
