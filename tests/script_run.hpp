// Running the agent skills' Python scripts the way an outside agent runs
// them: the system's python3, no shell, the data folder in TOVEL_DATA.
#pragma once

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tovel::fixtures {

inline constexpr const char* kPython = "/usr/bin/python3";

struct ScriptRun {
  int status = -1;
  std::string out, err;
};

inline ScriptRun python(const std::vector<std::string>& args, const std::filesystem::path& data) {
  std::vector<gchar*> argv{const_cast<gchar*>(kPython), const_cast<gchar*>("-B")};
  for (const std::string& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  gchar** env = g_environ_setenv(g_get_environ(), "TOVEL_DATA", data.c_str(), TRUE);
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  ScriptRun run;
  if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, nullptr)) {
    run.status = g_spawn_check_wait_status(status, nullptr) ? 0 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    run.out = out ? out : "";
    run.err = err ? err : "";
  }
  g_free(out);
  g_free(err);
  g_strfreev(env);
  return run;
}

// Why the scripts cannot run here, or empty.
inline std::string python_missing() {
  if (::access(kPython, X_OK) != 0) return "/usr/bin/python3 is not installed (Debian package python3)";
  if (python({"-c", "import PIL"}, "/nonexistent").status != 0)
    return "Pillow is not installed for /usr/bin/python3 (Debian package python3-pil)";
  return "";
}

}  // namespace tovel::fixtures
