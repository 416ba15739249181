#include "batch/worker_pool.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Worker {
    pid_t pid = -1;         // -1: no process
    int socket = -1;        // the parent's end
    bool busy = false;
    size_t task = 0;
    Clock::time_point deadline;
    std::string received;   // bytes of the record arriving for the current task
};

bool SendAll(int socket, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int socket, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = recv(socket, bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// A record travels as its length (8 bytes, native order: both ends are the same program) and its bytes.
[[noreturn]] void ServeTasks(int socket, const std::function<std::string(size_t)>& work) {
    for (;;) {
        uint64_t task = 0;
        if (!ReceiveAll(socket, &task, sizeof task)) _exit(0);  // the parent is done with us
        const std::string record = work(static_cast<size_t>(task));
        const uint64_t size = record.size();
        if (!SendAll(socket, &size, sizeof size) || !SendAll(socket, record.data(), record.size())) _exit(1);
    }
}

bool StartWorker(Worker& worker, std::vector<Worker>& all, const std::function<std::string(size_t)>& work) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    std::fflush(nullptr);  // nothing buffered may be written twice
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (pid == 0) {
        // A worker never outlives the run, even when the parent is killed outright.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        std::signal(SIGINT, SIG_DFL);
        close(ends[0]);
        for (const Worker& other : all)
            if (other.socket >= 0) close(other.socket);
        ServeTasks(ends[1], work);
    }
    close(ends[1]);
    worker = Worker{};
    worker.pid = pid;
    worker.socket = ends[0];
    return true;
}

// Ends the worker (killing it unless it has already exited) and reaps it; returns its wait status.
int StopWorker(Worker& worker, bool kill) {
    if (kill) ::kill(worker.pid, SIGKILL);
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(worker.socket);
    worker = Worker{};
    return status;
}

std::string DeathReason(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return "Der Arbeitsprozess ist bei diesem Foto abgestürzt (Signal " +
               (name ? "SIG" + std::string(name) : std::to_string(signal)) + ").";
    }
    return "Der Arbeitsprozess hat sich bei diesem Foto ohne Ergebnis beendet (Exit-Code " +
           std::to_string(WEXITSTATUS(status)) + ").";
}

std::string TimeLimitReason(double seconds) {
    char text[160];
    std::snprintf(text, sizeof text, "Zeitlimit von %g s für dieses Foto überschritten; abgebrochen.", seconds);
    return text;
}

// Reads what has arrived; true when the worker is gone (end of stream or an error).
bool ReadArrived(Worker& worker) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = recv(worker.socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            worker.received.append(chunk, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        return true;
    }
}

// The whole record, once all of it is there.
std::optional<std::string> CompleteRecord(const Worker& worker) {
    uint64_t size = 0;
    if (worker.received.size() < sizeof size) return std::nullopt;
    std::memcpy(&size, worker.received.data(), sizeof size);
    if (worker.received.size() - sizeof size < size) return std::nullopt;
    return worker.received.substr(sizeof size, size);
}

}  // namespace

void RunInWorkers(size_t count, const PoolSettings& settings, const std::function<std::string(size_t)>& work,
                  const std::function<void(size_t done)>& onProgress,
                  const std::function<bool(size_t index, TaskOutcome& outcome)>& onResult) {
    const size_t workerCount = std::min(count, static_cast<size_t>(std::max(settings.workers, 1)));
    const auto limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(settings.timeLimitSeconds));
    std::vector<Worker> workers(workerCount);
    std::vector<std::optional<TaskOutcome>> outcomes(count);
    size_t nextTask = 0, done = 0, nextReported = 0;
    bool stopped = false;

    auto finish = [&](size_t task, TaskOutcome outcome) {
        outcomes[task] = std::move(outcome);
        onProgress(++done);
        for (; !stopped && nextReported < count && outcomes[nextReported]; ++nextReported) {
            stopped = !onResult(nextReported, *outcomes[nextReported]);
            outcomes[nextReported].reset();  // the parent keeps no more than the results still waiting
        }
    };

    while (done < count && !stopped) {
        // Hand out work; a worker that cannot be started leaves its task for the others.
        for (Worker& worker : workers) {
            if (nextTask == count) break;
            if (worker.pid < 0 && !StartWorker(worker, workers, work)) continue;
            if (worker.busy) continue;
            const uint64_t task = nextTask;
            if (!SendAll(worker.socket, &task, sizeof task)) {
                StopWorker(worker, true);
                continue;
            }
            worker.busy = true;
            worker.task = nextTask++;
            worker.deadline = Clock::now() + limit;
        }
        std::vector<pollfd> watched;
        std::vector<Worker*> watchedWorkers;
        Clock::time_point firstDeadline = Clock::time_point::max();
        for (Worker& worker : workers) {
            if (!worker.busy) continue;
            watched.push_back({worker.socket, POLLIN, 0});
            watchedWorkers.push_back(&worker);
            firstDeadline = std::min(firstDeadline, worker.deadline);
        }
        if (watched.empty()) {
            // Not a single process could be started: do the next task here rather than not at all.
            TaskOutcome outcome;
            outcome.finished = true;
            outcome.record = work(nextTask);
            finish(nextTask++, std::move(outcome));
            continue;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(firstDeadline - Clock::now()).count();
        const int timeout = static_cast<int>(std::clamp<int64_t>(wait + 1, 0, 1000));
        if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) continue;
        for (size_t i = 0; i < watched.size(); ++i) {
            Worker& worker = *watchedWorkers[i];
            if (watched[i].revents != 0) {
                const bool gone = ReadArrived(worker);
                if (std::optional<std::string> record = CompleteRecord(worker)) {
                    worker.busy = false;
                    worker.received.clear();
                    finish(worker.task, TaskOutcome{true, std::move(*record), ""});
                    if (gone) StopWorker(worker, false);
                    continue;
                }
                if (gone) {
                    const size_t task = worker.task;
                    const int status = StopWorker(worker, false);
                    finish(task, TaskOutcome{false, "", DeathReason(status)});
                    continue;
                }
            }
            if (Clock::now() >= worker.deadline) {
                const size_t task = worker.task;
                StopWorker(worker, true);
                finish(task, TaskOutcome{false, "", TimeLimitReason(settings.timeLimitSeconds)});
            }
        }
    }
    for (Worker& worker : workers) {
        if (worker.pid < 0) continue;
        if (stopped) {
            StopWorker(worker, true);
            continue;
        }
        shutdown(worker.socket, SHUT_WR);  // end of tasks: the worker leaves its loop
        StopWorker(worker, false);
    }
}
