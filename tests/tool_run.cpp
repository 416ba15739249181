/*
 * Helps the tests run the batch program in two ways. RunTool runs it to the end through the shell,
 * reading stdout from a pipe and stderr back from a file. StartTool and FinishTool split starting
 * from collecting, so a test can signal the running job in between; the child writes to .stdout
 * and .stderr in the folder. Each run in a folder reuses the same dot files, so a second run there
 * overwrites the first one's output.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// A missing file yields an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at newlines without a trailing empty line: "a\nb\n" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

ToolRun RunTool(const std::string& folder, const std::string& args, const std::string& input,
                const std::string& environment, const std::string& program) {
    // Stdin is written to a file first and redirected in, so the child reads input that is already
    // complete.
    const std::string err = folder + "/.stderr", in = folder + "/.stdin";
    std::ofstream(in, std::ios::binary) << input;
    // The folder, program and file paths are single-quoted; args stay unquoted so the shell splits
    // them.
    const std::string command = "cd '" + folder + "' && " + environment + " '" + program + "' " + args + " <'" + in +
                                "' 2>'" + err + "'";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
    const int status = pclose(pipe);
    // A run ended by a signal reports -1 here.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadText(err);
    return run;
}

pid_t StartTool(const ToolStart& start) {
    int ends[2] = {-1, -1};
    if (start.stdoutToClosedPipe && pipe(ends) != 0) return -1;
    const std::string command = "exec '" + start.program + "' " + start.args;
    const pid_t pid = fork();
    // The parent closes both ends; with no reader left, the child's writes to stdout meet a closed
    // pipe.
    if (pid != 0) {
        if (ends[0] >= 0) {
            close(ends[0]);
            close(ends[1]);
        }
        return pid;
    }
    // Its own process group, so a signal to the group reaches the shell and the program alike.
    setpgid(0, 0);
    if (chdir(start.folder.c_str()) != 0) _exit(126);
    // .stdout and .stderr are relative, so they land in the folder after chdir.
    const int out = ends[1] >= 0 ? ends[1] : open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (ends[0] >= 0) close(ends[0]);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const std::string& entry : start.environment) putenv(const_cast<char*>(entry.c_str()));
    // Dispositions set to SIG_IGN survive exec, as they do for a background job.
    for (int signal : start.ignoredSignals) std::signal(signal, SIG_IGN);
    // The "exec" in the command makes the program replace sh, so the returned pid is the
    // program's.
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

ToolRun FinishTool(pid_t pid, const std::string& folder) {
    ToolRun run;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return run;
    // A signal ends the run with 128 + its number, e.g. 130 for SIGINT.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadText(folder + "/.stdout");
    run.err = ReadText(folder + "/.stderr");
    return run;
}

bool AwaitFile(const std::string& path) {
    // 6000 checks at 10 ms apart make the one-minute limit.
    for (int i = 0; i < 6000; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        usleep(10'000);
    }
    return false;
}
