// Running one task per photo in worker processes.
//
// The program keeps its state in one record per process, so photos run side by side
// in processes, not threads. Each worker is forked once and then takes task numbers
// over a socket, one at a time, and sends back one record (opaque bytes) per task.
// The parent hands out the next task to whichever worker is free, so a slow photo
// holds up one worker only, and passes results on in task order. A worker that dies
// or exceeds the time limit mid-task is killed and replaced; its task comes back as
// failed with a German reason, and the run goes on. Memory stays at one photo per
// worker: the parent holds only the records.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct PoolSettings {
    int workers = 1;                 // processes working at the same time, at least 1
    double timeLimitSeconds = 60;    // per task, from the moment it is handed out
};

struct TaskOutcome {
    bool finished = false;  // the worker sent its record
    std::string record;     // what the task returned, when finished
    std::string failure;    // why not, when !finished (crash, time limit)
};

// Runs work(i) for every i in 0 .. count - 1 in worker processes and calls onResult for
// each task in order of i; when onResult returns false, the workers are stopped at once
// and nothing more is done. onProgress(done) is called in the parent whenever a task
// ends, in whatever order they end. work runs only in the workers (or, when not even
// one process can be started, in the calling process itself).
void RunInWorkers(size_t count, const PoolSettings& settings, const std::function<std::string(size_t)>& work,
                  const std::function<void(size_t done)>& onProgress,
                  const std::function<bool(size_t index, TaskOutcome& outcome)>& onResult);
