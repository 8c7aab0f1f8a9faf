// run_program.cpp: runs an executable and collects what it printed.
#include "support/run_program.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>

namespace zelk::testing {
namespace {

// The home of every program a test runs, made once for the test program and removed when
// it ends: nothing a test starts reads or writes the home of whoever runs the tests (their
// settings, their log, their desktop's entries).
const std::string &TestHome() {
    static TempDir home;
    static const bool made = [] {
        for (const char *folder : {".config", ".local/share", ".local/state", ".cache", "runtime"})
            std::filesystem::create_directories(home / folder);
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
        return true;
    }();
    (void)made;
    return home.Path();
}

// The environment as asked, over a home of the test's: the caller's HOME when it gives one,
// else the test program's, with the XDG folders inside it as their defaults would be.
std::map<std::string, std::string> WithTestHome(const std::map<std::string, std::string> &environment) {
    auto given = environment.find("HOME");
    const std::string home = given != environment.end() && !given->second.empty() ? given->second : TestHome();
    std::map<std::string, std::string> full = {{"HOME", home},
                                               {"XDG_CONFIG_HOME", home + "/.config"},
                                               {"XDG_DATA_HOME", home + "/.local/share"},
                                               {"XDG_STATE_HOME", home + "/.local/state"},
                                               {"XDG_CACHE_HOME", home + "/.cache"},
                                               {"XDG_RUNTIME_DIR", TestHome() + "/runtime"}};
    for (const auto &[name, value] : environment) full[name] = value;
    return full;
}

// In the forked child: the environment as asked (an empty value removes the variable),
// then the program in place of the child.
[[noreturn]] void ExecInChild(const std::vector<std::string> &argv,
                              const std::map<std::string, std::string> &environment) {
    for (const auto &[name, value] : environment) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string> &argv, const std::map<std::string, std::string> &environment,
                         const std::string &input, int timeout_seconds) {
    ProgramResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return result;
    const std::map<std::string, std::string> full_environment = WithTestHome(environment);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        setpgid(0, 0);
        ExecInChild(argv, full_environment);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) (void)!write(in_pipe[1], input.data(), input.size());
    close(in_pipe[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, left) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            (i == 0 ? result.output : result.errors).append(buffer, static_cast<size_t>(got));
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

}  // namespace zelk::testing

namespace zelk::testing {

TerminalResult RunOnTerminal(const std::vector<std::string> &argv, const std::vector<TerminalStep> &steps,
                             const std::map<std::string, std::string> &environment, int timeout_seconds) {
    TerminalResult result;
    int master = -1;
    const std::map<std::string, std::string> full_environment = WithTestHome(environment);
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    if (pid == 0) ExecInChild(argv, full_environment);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    size_t step = 0, searched_from = 0;
    for (;;) {
        while (step < steps.size()) {
            size_t at = result.screen.find(steps[step].wait_for, searched_from);
            if (at == std::string::npos) break;
            searched_from = at + steps[step].wait_for.size();
            (void)!write(master, steps[step].type.data(), steps[step].type.size());
            ++step;
        }
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd = {master, POLLIN, 0};
        if (poll(&fd, 1, left) <= 0) continue;
        char buffer[4096];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the program and its terminal are gone
        result.screen.append(buffer, static_cast<size_t>(got));
    }
    result.all_steps_seen = step == steps.size();
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.end_signal = WTERMSIG(status);
    return result;
}

}  // namespace zelk::testing
