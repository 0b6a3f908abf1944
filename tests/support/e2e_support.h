// e2e_support.h: driving the real library against the companion double from a host process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/wait.h"
#include "vlqx7310.h"

namespace e2e {

using support::OwnPid;
using support::ProcessAlive;
using support::SetEnv;
using support::WaitFor;

/// Kills the companion double of that process id, if that id is still a double's.
inline void Kill(int pid) { support::Kill(pid, "Velsig_WPF_Wrapper.exe"); }

/// Whether that process id is still a running double's.
inline bool DoubleRuns(int pid) { return support::ProgramRuns(pid, "Velsig_WPF_Wrapper.exe"); }

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

/// Milliseconds taken by f.
template <typename F>
long long TimeMs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

/// The companion double's script and log for this test process, in the current folder: Reset
/// empties both and points the double at them, Remove deletes them.
class DoubleFiles {
  public:
    explicit DoubleFiles(const std::string& prefix) {
        // Parts of one program run side by side, each in a PID namespace or Wine prefix of its
        // own, where process ids repeat: a random part keeps their files apart.
        static const unsigned salt = std::random_device{}();
        const std::string stem =
            prefix + "-" + std::to_string(OwnPid()) + "-" + std::to_string(salt);
        script_ = (std::filesystem::current_path() / (stem + "-script.txt")).string();
        log_ = (std::filesystem::current_path() / (stem + "-log.txt")).string();
    }

    void Reset() const {
        Remove();
        SetEnv("VLQX_DOUBLE_SCRIPT", script_);
        SetEnv("VLQX_DOUBLE_LOG", log_);
    }

    void Remove() const {
        std::remove(script_.c_str());
        std::remove(log_.c_str());
    }

    void Script(const std::vector<std::string>& lines) const {
        std::ofstream out(script_, std::ios::trunc);
        for (const std::string& line : lines) out << line << "\n";
    }

    std::vector<std::string> Log() const { return ReadLines(log_); }

    const std::string& ScriptPath() const { return script_; }
    const std::string& LogPath() const { return log_; }

    /// The processes of the doubles started so far, as they logged themselves.
    std::vector<int> Pids() const {
        std::vector<int> pids;
        for (const std::string& line : Log())
            if (line.compare(0, 4, "pid ") == 0) pids.push_back(std::stoi(line.substr(4)));
        return pids;
    }

    /// The newest running double on the library's window of its last start, by its id on the
    /// system underneath: under Wine its Unix process, which a test may stop or kill. Under Wine
    /// a window's handle may be another prefix's as well; the run's prefix tells them apart.
    int UnixPid() const {
        std::string handle;
        for (const std::string& line : Log())
            if (line.compare(0, 13, "args -handle=") == 0)
                handle = line.substr(5, line.find('|') - 5);
        const char* prefix = std::getenv("VLQX_WINEPREFIX");
        return handle.empty()
                   ? 0
                   : support::NewestUnixProcessWith(
                         "Velsig_WPF_Wrapper.exe " + handle + " ",
                         prefix == nullptr ? "" : std::string("VLQX_WINEPREFIX=") + prefix);
    }

  private:
    std::string script_, log_;
};

/// A test against the companion double: its files fresh and the library's window up before it;
/// after it no double left running, no session open and the files gone.
class DoubleTest : public ::testing::Test {
  protected:
    explicit DoubleTest(const std::string& prefix) : double_(prefix) {}

    void SetUp() override {
        double_.Reset();
        ASSERT_TRUE(WaitFor(VLQX7310_Ready, 10000));
    }

    void TearDown() override {
        EndCompanions();
        double_.Remove();
    }

    /// Kills every double started so far and closes the session.
    virtual void EndCompanions() {
        for (int pid : double_.Pids()) Kill(pid);
        VLQX7310_UnInitial();
    }

    void Script(const std::vector<std::string>& lines) const { double_.Script(lines); }

    DoubleFiles double_;
};

}  // namespace e2e
