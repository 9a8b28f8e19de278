// The run's log and the validation log of a test entry made by nx_lavapipe_test
// (tests/support/lavapipe_test.cmake). A program that uses either function also gets a
// check that no test of it ends with a validation error logged.
#pragma once
#include <string>

namespace nx::test {

// The program's log of this run (NX_LOG) as text.
std::string run_log();
// Validation errors logged so far ("" when none).
std::string validation_errors();
// Everything the validation layer has logged so far, warnings too ("" without a log).
std::string validation_log();

}  // namespace nx::test
