#include "tests/support/child.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nx::test {
namespace fs = std::filesystem;

namespace {

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "nxtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
  TempDir io;
  std::string cmd = "env";
  for (const auto& e : env)  // env takes its -u options before any assignment
    if (!e.empty() && e[0] == '-') cmd += " -u " + quote(e.substr(1));
  for (const auto& e : env)
    if (!e.empty() && e[0] != '-') cmd += " " + quote(e);
  cmd += " " + quote(program);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " >" + quote(io / "out") + " 2>" + quote(io / "err") + " </dev/null";
  int status = std::system(cmd.c_str());
  ChildResult r;
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.code = 128 + WTERMSIG(status);
  r.out = read_file(io / "out");
  r.err = read_file(io / "err");
  return r;
}

std::string copy_child_to(const std::string& dir) {
  std::string dst = dir + "/nx_child";
  fs::copy_file(NX_CHILD_PATH, dst, fs::copy_options::overwrite_existing);
  return dst;
}

}  // namespace nx::test
