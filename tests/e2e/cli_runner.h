// Runs molvar-cli as a process and collects its exit status and output.
#pragma once

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the environment as an explicit array, so the child gets the test process's own
// environment through this global.
extern char** environ;

namespace clitest {

// One finished run of the CLI: its exit code, or 128 plus the signal number if a signal ended it,
// and everything it wrote to stdout and stderr.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened, or is empty, gives an empty string.
inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs molvar-cli; with interruptAfterMs > 0 it gets SIGINT (Ctrl+C) that long after starting, or, with
// interruptWhen, as soon as that returns true (asked every few milliseconds; at most 20 s).
inline CliRun RunCli(const std::vector<std::string>& args, int interruptAfterMs = 0,
                     const std::function<bool()>& interruptWhen = nullptr)
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/molvar-cli-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("cannot create a temporary directory");
    const std::string outPath = std::string(dir) + "/stdout";
    const std::string errPath = std::string(dir) + "/stderr";
    // The argv pointers below point into these strings, so the strings must stay alive until
    // posix_spawn has run; the first element is the program path that argv[0] passes to
    // posix_spawn.
    std::vector<std::string> copies = {MOLVAR_CLI_PATH};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so the CLI never waits on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to files in the private directory rather than pipes, so the child cannot block
    // on a full pipe while this thread sleeps or polls; the files are read only after the child
    // has exited.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    CliRun run;
    // posix_spawn returns an error number instead of setting errno, which is why the failure
    // message passes this value to strerror.
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        if (interruptAfterMs > 0) {
            // The cast comes before the multiply so large delays are not computed in int; for
            // example, 1500 ms becomes 1,500,000 µs.
            usleep(static_cast<useconds_t>(interruptAfterMs) * 1000);
            kill(pid, SIGINT);
        } else if (interruptWhen) {
            // The predicate is polled every 5 ms, up to 4000 times (20,000 ms). SIGINT is sent
            // whether the predicate became true or the cap ran out.
            for (int waited = 0; waited < 20000 && !interruptWhen(); waited += 5)
                usleep(5000);
            kill(pid, SIGINT);
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        // Death by a signal is folded into one number in the shell's manner; for example, SIGINT
        // (2) gives 130.
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        run.out = ReadAll(outPath);
        run.err = ReadAll(errPath);
    }
    // Cleanup runs before the spawn error is thrown, so a failed start leaves no directory behind.
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    rmdir(dir);
    if (spawned != 0)
        throw std::runtime_error(std::string("cannot start molvar-cli: ") + std::strerror(spawned));
    return run;
}

inline int CountLines(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

} // namespace clitest
