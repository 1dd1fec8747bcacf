// Runs molvar-handset-sim --replay TRACE for one test: the handset's side of a recorded session.
//
//   ReplayProcess replay(tracePath);
//   ... molvar-cli ... --port replay.Path() ...
//   ReplayOutcome out = replay.Stop();   // out.exitStatus 0: the PC said exactly what the trace holds
#pragma once

#include "e2e/sim_fixture.h"

#include <filesystem>

namespace simtest {

struct ReplayOutcome {
    int exitStatus = -1; // -1 if it had to be killed
    std::string errors;  // stderr: the difference found, with its trace line
};

class ReplayProcess {
  public:
    explicit ReplayProcess(const std::string& tracePath, const std::vector<std::string>& options = {})
    {
        char dir[] = "/tmp/molvar-replay-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("replay: cannot create a temporary directory");
        m_dir = dir;
        std::vector<std::string> args = {"--quit-on-eof", "--replay", tracePath};
        args.insert(args.end(), options.begin(), options.end());
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
            throw std::runtime_error("replay: pipe failed");
        int rc = detail::SpawnSimulator(args, in[0], out[1], ErrorsPath(), m_pid);
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        if (rc != 0) {
            m_pid = -1;
            throw std::runtime_error("replay: cannot start the simulator");
        }
        std::string why;
        m_path = detail::ReadFirstLine(m_stdout, 10000, why); // empty: Stop() tells why
    }
    ReplayProcess(const ReplayProcess&) = delete;
    ReplayProcess& operator=(const ReplayProcess&) = delete;
    ~ReplayProcess()
    {
        Stop();
        std::filesystem::remove_all(m_dir);
    }

    // Empty when the simulator did not start (Stop() then has its message).
    const std::string& Path() const { return m_path; }

    // Ends stdin, waits (SIGKILL after timeoutMs) and collects the exit status and stderr.
    ReplayOutcome Stop(int timeoutMs = 10000)
    {
        if (m_pid > 0) {
            close(m_stdin);
            m_stdin = -1;
            detail::WaitOrKill(m_pid, timeoutMs, m_outcome.exitStatus);
            m_pid = -1;
            m_outcome.errors = detail::ReadWholeFile(ErrorsPath());
            close(m_stdout);
        }
        return m_outcome;
    }

  private:
    std::string ErrorsPath() const { return m_dir + "/stderr.txt"; }

    std::string m_dir;
    std::string m_path;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    ReplayOutcome m_outcome;
};

} // namespace simtest
