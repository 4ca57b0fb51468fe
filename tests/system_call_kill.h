#pragma once

// Kills a piece of work at a chosen system call: run in a child process that the test traces, it is
// killed as it is about to make its n-th call. Stepping n from 1 until the work ends by itself kills it
// at every point where it touches the disk, each exactly once, whatever the machine's load.

#include <csignal>
#include <functional>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

struct TracedRun
{
    bool traced = false; // false: the child could not be traced, and did no work
    bool killed = false; // killed before its n-th call; otherwise it ended by itself
    int exitCode = -1;   // what work returned, when it ended by itself
};

// Runs work in a child process and kills it at the entry of its killAt-th system call (from 1), before
// the call is made. work must not start threads; its return value is the child's exit code.
inline TracedRun killedAtSystemCall(int killAt, const std::function<int()> &work)
{
    TracedRun run;
    const pid_t child = ::fork();
    if (child < 0) {
        return run;
    }
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            ::_exit(126);
        }
        ::raise(SIGSTOP);
        ::_exit(work());
    }
    int status = 0;
    const auto end = [child, &status] {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) == child && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
    };
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        end();
        return run;
    }
    run.traced = true;
    int calls = 0;
    bool entering = true; // stops at a call come in pairs: on its way in, and on its way out
    int signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void *>(long(signal))) != 0 ||
            ::waitpid(child, &status, 0) != child) {
            end();
            run.traced = false;
            return run;
        }
        if (WIFEXITED(status)) {
            run.exitCode = WEXITSTATUS(status);
            return run;
        }
        if (WIFSIGNALED(status)) {
            run.killed = true;
            return run;
        }
        signal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status); // the child's own signal, passed on
            continue;
        }
        if (entering && ++calls == killAt) {
            end();
            run.killed = true;
            return run;
        }
        entering = !entering;
    }
}
