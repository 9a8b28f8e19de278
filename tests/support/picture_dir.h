// A temporary folder for the pictures a test paints: removed when the test passes,
// kept (its path printed) when it fails, so that pictures never land in the working
// folder or the source tree.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace nx::test {

class PictureDir {
 public:
  PictureDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nxpictures-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    path_ = tmpl;
  }
  // Ends with the test that made it: a failure so far in that test keeps the folder.
  ~PictureDir() {
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "pictures kept in %s\n", path_.c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PictureDir(const PictureDir&) = delete;
  PictureDir& operator=(const PictureDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace nx::test
