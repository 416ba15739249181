// Running kelvara-batch from the tests: in a folder, with stdin, environment and signal
// dispositions of the test's choosing, and reading back what it wrote.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

std::string ReadText(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs the program in folder with the given arguments (and stdin), stdout and stderr apart.
ToolRun RunTool(const std::string& folder, const std::string& args, const std::string& input = "",
                const std::string& environment = "", const std::string& program = KELVARA_BATCH);

struct ToolStart {
    std::string program = KELVARA_BATCH;
    std::string folder;
    std::string args;                     // as the shell reads them
    std::vector<std::string> environment;  // NAME=VALUE added to the test's own
    std::vector<int> ignoredSignals;      // ignored when the program starts, as a background job's SIGINT
    bool stdoutToClosedPipe = false;      // stdout a pipe nobody reads from any more
};

// Starts the program in a process group of its own (so a signal can go to the whole
// job), stdout to folder/.stdout and stderr to folder/.stderr; returns its pid.
pid_t StartTool(const ToolStart& start);
// Waits for it to end and collects what it wrote; the exit code is 128 + the signal
// when a signal ended it.
ToolRun FinishTool(pid_t pid, const std::string& folder);
// Waits up to a minute for the file to appear; false if it does not.
bool AwaitFile(const std::string& path);
