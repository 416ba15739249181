#include "batch/worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
    std::timespec handedOut{};
    double charged = 0;     // seconds of the current task that count against the time limit
    Clock::time_point lastCharged;
    int64_t lastQueueWait = -1;
    std::string received;   // bytes of the record arriving for the current task
};

// Counts SIGCONT: the parent was stopped with its job and has just been continued.
volatile std::sig_atomic_t continuedCount = 0;

void CountContinue(int) { continuedCount = continuedCount + 1; }

// The SIGCONT counter for the length of one run, the handler before it put back after.
class ContinueWatch {
public:
    ContinueWatch() {
        struct sigaction action {};
        action.sa_handler = CountContinue;
        sigemptyset(&action.sa_mask);
        sigaction(SIGCONT, &action, &previous_);  // no SA_RESTART: poll wakes up at once
    }
    ~ContinueWatch() { sigaction(SIGCONT, &previous_, nullptr); }
    ContinueWatch(const ContinueWatch&) = delete;
    ContinueWatch& operator=(const ContinueWatch&) = delete;

private:
    struct sigaction previous_ {};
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
        // A worker never outlives the run, even when the parent is killed outright; it is
        // asked with SIGTERM, like every end, so that files being put in place get there.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        // Ctrl+C reaches the whole process group; the parent decides whether the photo in
        // flight is finished or ended, and a background job's ignored SIGINT stays ignored.
        // A closed terminal's SIGHUP reaches it as well and means the same.
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGCONT, SIG_DFL);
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

int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Reaps a worker that has ended or is ending by itself; returns its wait status.
int ReleaseWorker(Worker& worker) {
    const int status = Reap(worker.pid);
    close(worker.socket);
    worker = Worker{};
    return status;
}

// Asks each worker to end (SIGTERM, and SIGCONT for one that is stopped), gives them the
// grace period together, kills those still there, and reaps all. A record that arrived
// whole before the end is kept in the worker's received bytes.
std::vector<int> EndWorkers(const std::vector<Worker*>& workers, double graceSeconds) {
    for (Worker* worker : workers) {
        ::kill(worker->pid, SIGTERM);
        ::kill(worker->pid, SIGCONT);
    }
    std::vector<int> statuses(workers.size(), 0);
    std::vector<bool> reaped(workers.size(), false);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(graceSeconds));
    for (size_t left = workers.size(); left > 0;) {
        for (size_t i = 0; i < workers.size(); ++i) {
            if (reaped[i]) continue;
            pid_t got;
            while ((got = waitpid(workers[i]->pid, &statuses[i], WNOHANG)) < 0 && errno == EINTR) {
            }
            if (got != 0) {
                reaped[i] = true;
                --left;
            }
        }
        if (left == 0) break;
        if (Clock::now() >= deadline) {
            for (size_t i = 0; i < workers.size(); ++i)
                if (!reaped[i]) {
                    ::kill(workers[i]->pid, SIGKILL);
                    statuses[i] = Reap(workers[i]->pid);
                }
            break;
        }
        usleep(5000);
    }
    for (Worker* worker : workers) {
        ReadArrived(*worker);
        close(worker->socket);
        worker->socket = -1;
        worker->pid = -1;
    }
    return statuses;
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

const char* const InterruptedReason = "Abgebrochen, weil der Lauf unterbrochen wurde.";

// Nanoseconds the process has waited for a processor so far, or -1 where the kernel does not say.
int64_t QueueWait(pid_t pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    char text[128];
    const ssize_t got = read(file, text, sizeof text - 1);
    close(file);
    if (got <= 0) return -1;
    text[got] = '\0';
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return -1;
    return static_cast<int64_t>(waiting);
}

// Adds the time since the last charge: all of it, less what the worker spent waiting for
// a processor, and none of it when the job was stopped meanwhile.
void ChargeTime(Worker& worker, Clock::time_point now, bool jobWasStopped) {
    const int64_t queueWait = QueueWait(worker.pid);
    if (!jobWasStopped) {
        double elapsed = std::chrono::duration<double>(now - worker.lastCharged).count();
        if (queueWait >= 0 && worker.lastQueueWait >= 0) elapsed -= (queueWait - worker.lastQueueWait) / 1e9;
        worker.charged += std::max(0.0, elapsed);
    }
    worker.lastCharged = now;
    worker.lastQueueWait = queueWait;
}

}  // namespace

void RunInWorkers(size_t count, const PoolSettings& settings, const std::function<std::string(size_t)>& work,
                  const std::function<void(size_t done)>& onProgress,
                  const std::function<bool(size_t index, TaskOutcome& outcome)>& onResult) {
    const ContinueWatch watch;
    const size_t workerCount = std::min(count, static_cast<size_t>(std::max(settings.workers, 1)));
    std::vector<Worker> workers(workerCount);
    std::vector<std::optional<TaskOutcome>> outcomes(count);
    size_t nextTask = 0, done = 0, nextReported = 0;
    bool lost = false;  // onResult said stop
    auto stopLevel = [&] { return settings.stopRequests ? static_cast<int>(*settings.stopRequests) : 0; };
    std::sig_atomic_t chargedContinues = continuedCount;

    auto finish = [&](size_t task, TaskOutcome outcome) {
        outcomes[task] = std::move(outcome);
        onProgress(++done);
        for (; !lost && nextReported < count && outcomes[nextReported]; ++nextReported) {
            lost = !onResult(nextReported, *outcomes[nextReported]);
            outcomes[nextReported].reset();  // the parent keeps no more than the results still waiting
        }
    };
    // What became of the task of a worker that has just been ended or has died.
    auto settle = [&](Worker& worker, int status, const std::string& reason) {
        TaskOutcome outcome;
        outcome.handedOut = worker.handedOut;
        if (std::optional<std::string> record = CompleteRecord(worker)) {
            outcome.finished = true;
            outcome.record = std::move(*record);
        } else {
            outcome.failure = !reason.empty() ? reason
                              : stopLevel() > 0 && WIFSIGNALED(status) &&
                                        (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGINT)
                                  ? InterruptedReason
                                  : DeathReason(status);
        }
        const size_t task = worker.task;
        worker = Worker{};
        finish(task, std::move(outcome));
    };

    for (;;) {
        const bool handingOut = stopLevel() == 0;
        if (lost || done == (handingOut ? count : nextTask)) break;
        if (stopLevel() >= 2) {
            std::vector<Worker*> busy;
            for (Worker& worker : workers)
                if (worker.busy) busy.push_back(&worker);
            const std::vector<int> statuses = EndWorkers(busy, settings.graceSeconds);
            for (size_t i = 0; i < busy.size() && !lost; ++i) settle(*busy[i], statuses[i], InterruptedReason);
            continue;
        }
        // Hand out work; a worker that cannot be started leaves its task for the others.
        for (Worker& worker : workers) {
            if (!handingOut || nextTask == count) break;
            if (worker.pid < 0 && !StartWorker(worker, workers, work)) continue;
            if (worker.busy) continue;
            const uint64_t task = nextTask;
            if (!SendAll(worker.socket, &task, sizeof task)) {
                EndWorkers({&worker}, settings.graceSeconds);
                worker = Worker{};
                continue;
            }
            worker.busy = true;
            worker.task = nextTask++;
            clock_gettime(CLOCK_REALTIME_COARSE, &worker.handedOut);
            worker.charged = 0;
            worker.lastCharged = Clock::now();
            worker.lastQueueWait = QueueWait(worker.pid);
        }
        std::vector<pollfd> watched;
        std::vector<Worker*> watchedWorkers;
        double leastLeft = settings.timeLimitSeconds;
        for (Worker& worker : workers) {
            if (!worker.busy) continue;
            watched.push_back({worker.socket, POLLIN, 0});
            watchedWorkers.push_back(&worker);
            leastLeft = std::min(leastLeft, settings.timeLimitSeconds - worker.charged);
        }
        if (watched.empty()) {
            if (!handingOut) continue;
            // Not a single process could be started: do the next task here rather than not at all.
            TaskOutcome outcome;
            outcome.finished = true;
            clock_gettime(CLOCK_REALTIME_COARSE, &outcome.handedOut);
            outcome.record = work(nextTask);
            finish(nextTask++, std::move(outcome));
            continue;
        }
        // Charged time never runs faster than the clock, so the least time left is the longest wait.
        const int timeout = static_cast<int>(std::clamp(leastLeft * 1000 + 1, 1.0, 1000.0));
        if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) continue;
        const Clock::time_point now = Clock::now();
        const bool jobWasStopped = continuedCount != chargedContinues;
        chargedContinues = continuedCount;
        for (size_t i = 0; i < watched.size() && !lost; ++i) {
            Worker& worker = *watchedWorkers[i];
            if (watched[i].revents != 0) {
                const bool gone = ReadArrived(worker);
                if (std::optional<std::string> record = CompleteRecord(worker)) {
                    const size_t task = worker.task;
                    TaskOutcome outcome{true, std::move(*record), "", worker.handedOut};
                    worker.busy = false;
                    worker.received.clear();
                    if (gone) ReleaseWorker(worker);
                    finish(task, std::move(outcome));
                    continue;
                }
                if (gone) {
                    const int status = Reap(worker.pid);
                    close(worker.socket);
                    settle(worker, status, "");
                    continue;
                }
            }
            ChargeTime(worker, now, jobWasStopped);
            if (worker.charged >= settings.timeLimitSeconds) {
                const int status = EndWorkers({&worker}, settings.graceSeconds)[0];
                settle(worker, status, TimeLimitReason(settings.timeLimitSeconds));
            }
        }
    }
    std::vector<Worker*> ending;
    for (Worker& worker : workers) {
        if (worker.pid < 0) continue;
        if (worker.busy) {
            ending.push_back(&worker);  // only when the results are no longer wanted
            continue;
        }
        shutdown(worker.socket, SHUT_WR);  // end of tasks: the worker leaves its loop
        ReleaseWorker(worker);
    }
    EndWorkers(ending, settings.graceSeconds);
}
