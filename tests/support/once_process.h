// `quillet --once` run as a child process, for the tests that need the real program: its
// exit code, standard output and standard error. Header-only and free of GoogleTest.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/file_contents.h"

namespace quillet::test {

struct OnceRun {
  int exit_code = -1;
  std::string stdout_text, stderr_text;
};

// Runs executable with mode (such as "--once --keep" or "--sign-in --device") and the
// settings file, as RunOnceProcess describes.
inline OnceRun RunQuilletProcess(const std::string& executable, const std::string& mode,
                                 const std::filesystem::path& settings,
                                 const std::filesystem::path& stderr_file,
                                 const std::string& before = "") {
  const std::string command =
      "env LC_ALL=C.UTF-8 TZ=UTC DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent " + before + " '" +
      executable + "' " + mode + " --settings '" + settings.string() + "' 2>'" +
      stderr_file.string() + "' </dev/null";
  OnceRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 512> buffer{};
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    run.stdout_text.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.stderr_text = ReadFile(stderr_file);
  return run;
}

// Runs executable --once with the settings file, in a fixed locale and zone and with no
// session bus, so that the password comes from the settings file. before goes between the
// environment and the program: more NAME=value settings for env, or a wrapper such as a
// tracer. options go after --once. Standard error goes through stderr_file.
inline OnceRun RunOnceProcess(const std::string& executable, const std::filesystem::path& settings,
                              const std::filesystem::path& stderr_file,
                              const std::string& before = "", const std::string& options = "") {
  return RunQuilletProcess(executable, "--once " + options, settings, stderr_file, before);
}

}  // namespace quillet::test
