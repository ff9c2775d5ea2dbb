/*
 * Runs a command-line tool through the shell for tests and returns its exit status, standard
 * output and standard error. RunTool quotes each argument and hands the joined line to
 * RunToolLine, which runs the command from / with both streams redirected to files named by the
 * process id, then reads the files back and deletes them.
 */
#include "tests/support/tool_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

int ToolRun::ErrLines() const { return CountLines(err); }

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // Each single quote closes the quoted string, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int CountLines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

std::string ToolTempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "/tool_" + std::to_string(getpid()) + "_" + name;
}

ToolRun RunToolLine(const std::string& bin, const std::string& args, LogEnv env) {
  const std::string out = ToolTempPath("stdout"), err = ToolTempPath("stderr");
  std::string cmd = "cd / && ";
  // kUser removes KESTREL_LOG from the tool's environment, so the test runner's setting cannot
  // change what the tool prints.
  if (env == LogEnv::kUser) cmd += "env -u KESTREL_LOG ";
  // A cross build's tools, named by their path in the build, run under the
  // same emulator as the tests; a bare name is a command of the host's own.
  if (bin.find('/') != std::string::npos) cmd += KESTREL_TOOL_EMULATOR;
  cmd += ShellQuote(bin) + " " + args + " >" + ShellQuote(out) + " 2>" + ShellQuote(err);
  const int rc = std::system(cmd.c_str());
  // A tool ended by a signal gets status -1.
  ToolRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(out), ReadFile(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

ToolRun RunTool(const std::string& bin, const std::vector<std::string>& args, LogEnv env) {
  std::string line;
  for (const std::string& a : args) line += " " + ShellQuote(a);
  return RunToolLine(bin, line, env);
}

}  // namespace testing_support
