// Running one task per photo in worker processes.
//
// The program keeps its state in one record per process, so photos run side by side
// in processes, not threads. Each worker is forked once and then takes task numbers
// over a socket, one at a time, and sends back one record (opaque bytes) per task.
// The parent hands out the next task to whichever worker is free, so a slow photo
// holds up one worker only, and passes results on in task order. A worker that dies
// or exceeds the time limit mid-task is ended and replaced; its task comes back as
// failed with a German reason, and the run goes on. Memory stays at one photo per
// worker: the parent holds only the records.
//
// A worker is always asked to end with SIGTERM first, and killed outright only when it
// has not ended after a grace period: a worker holds SIGTERM back while it puts a
// photo's files in place, and must not die halfway through that.
#pragma once

#include <csignal>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

struct PoolSettings {
    int workers = 1;                 // processes working at the same time, at least 1
    // Per task, from the moment it is handed out. What counts is the time the worker
    // computes or waits for its files; not the time it waits for a processor (a busy
    // machine makes no photo fail) nor the time the whole job is stopped (Ctrl+Z).
    double timeLimitSeconds = 60;
    double graceSeconds = 5;         // between asking a worker to end and killing it
    // Raised by the caller's signal handler: 1 hands out no more tasks and lets those in
    // flight finish, 2 or more ends those in flight as well. Null: never.
    const volatile std::sig_atomic_t* stopRequests = nullptr;
};

struct TaskOutcome {
    bool finished = false;  // the worker sent its record
    std::string record;     // what the task returned, when finished
    std::string failure;    // why not, when !finished (crash, time limit, interrupted run)
    std::timespec handedOut{};  // wall-clock time the task was handed out, as file times count it
};

// Runs work(i) for i = 0, 1, ... in worker processes and calls onResult for each task in
// order of i; when onResult returns false, the workers are ended and nothing more is
// done. A stop request ends the run early: onResult is then called for the tasks that
// were handed out (a prefix of 0 .. count - 1), no others. onProgress(done) is called in
// the parent whenever a task ends, in whatever order they end. work runs only in the
// workers (or, when not even one process can be started, in the calling process
// itself). Workers ignore SIGINT: what an interrupt means is the parent's to decide.
void RunInWorkers(size_t count, const PoolSettings& settings, const std::function<std::string(size_t)>& work,
                  const std::function<void(size_t done)>& onProgress,
                  const std::function<bool(size_t index, TaskOutcome& outcome)>& onResult);
