// Helpers shared by the table definition operations of the local database manager (creation,
// temporary tables, drop, rename, empty, alteration and maintenance). Used on the session's thread.
#pragma once

namespace kvr {

// Runs Step and drops its failure: clean-up after an error, whose own error is the one reported.
template <class F>
void Quietly(F Step) noexcept {
  try {
    Step();
  } catch (...) {
  }
}

}  // namespace kvr
