#include "ToolRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "PlatformProcessUnit.h"
#include "TempDirectory.h"

extern char** environ;

namespace doorlock::testing {

std::string BuildProgramPath(const std::string& name) {
    return ExecutableDirectory() + name;
}

TToolResult RunTool(const std::string& tool, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = arguments;
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const TTempDirectory output;
    const std::string out = output.File("out"), err = output.File("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    TToolResult result;
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid) return result;
    if (WIFEXITED(status)) result.Exit = WEXITSTATUS(status);
    result.Out = ReadFileBytes(out);
    result.Err = ReadFileBytes(err);
    return result;
}

}  // namespace doorlock::testing
