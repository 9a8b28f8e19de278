#include "tests/support/vk_validation.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/os/plat.h"
#include "tests/support/child.h"

namespace nx::test {
namespace {

// Defined beside the functions below so that linking them in brings the check along.
class ValidationCheck : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_EQ(validation_errors(), "") << "validation errors were logged"; }
};
::testing::Environment* const g_check = ::testing::AddGlobalTestEnvironment(new ValidationCheck);

}  // namespace

std::string run_log() { return read_file(plat::env("NX_LOG").value_or("/nonexistent")); }

std::string validation_log() { return read_file(plat::env("NX_TEST_VALIDATION_LOG").value_or("/nonexistent")); }

std::string validation_errors() {
  std::istringstream lines(validation_log());
  std::string line, errors;
  while (std::getline(lines, line))
    if (line.find("Validation Error") != std::string::npos) errors += line + "\n";
  return errors;
}

}  // namespace nx::test
