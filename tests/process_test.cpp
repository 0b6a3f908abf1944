// The process helper the other tests run programs with: what reaches the program, what comes
// back, and a program that does not end.
#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

const std::string kChild = VLQX_PROCESS_CHILD;

support::RunResult RunChild(const std::vector<std::string>& args,
                            const support::ProcessOptions& extra = {}) {
    support::ProcessOptions options = extra;
    options.program = kChild;
    options.args = args;
    return support::Run(options, 60000);
}

struct ArgCase {
    const char* name;
    std::string arg;
};

void PrintTo(const ArgCase& c, std::ostream* out) { *out << c.name; }

class ArgumentTest : public ::testing::TestWithParam<ArgCase> {};

// Windows hands a program one command line that it splits again: every argument must come
// back as it was, between two plain ones.
TEST_P(ArgumentTest, ReachesTheProgramUnchanged) {
    const std::string& arg = GetParam().arg;
    const support::RunResult run = RunChild({"args", "a", arg, "z"});
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "[a]\n[" + arg + "]\n[z]\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, ArgumentTest,
                         ::testing::Values(ArgCase{"empty", ""}, ArgCase{"spaces", "two words "},
                                           ArgCase{"tab", "a\tb"}, ArgCase{"quote", "say \"hi\""},
                                           ArgCase{"lone_quote", "\""},
                                           ArgCase{"trailing_backslash", "C:\\dir\\"},
                                           ArgCase{"backslashes_before_a_quote", "a\\\\\"b"},
                                           ArgCase{"backslashes_alone", "\\\\server\\share"},
                                           ArgCase{"utf8", "M\xC3\xBCller \xE7\xBD\xB2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessTest, EnvironmentIsThisProcessesWithTheOptionsOnTop) {
    support::SetEnv("VLQX_PROCESS_TEST_INHERITED", "from the parent");
    support::ProcessOptions options;
    options.env = {{"VLQX_PROCESS_TEST_SET", "a b=c"}, {"VLQX_PROCESS_TEST_INHERITED", "over"}};
    EXPECT_EQ(RunChild({"env", "VLQX_PROCESS_TEST_SET"}, options).output, "a b=c\n");
    EXPECT_EQ(RunChild({"env", "VLQX_PROCESS_TEST_INHERITED"}, options).output, "over\n");
    EXPECT_EQ(RunChild({"env", "VLQX_PROCESS_TEST_INHERITED"}).output, "from the parent\n");
    support::UnsetEnv("VLQX_PROCESS_TEST_INHERITED");
    EXPECT_EQ(RunChild({"env", "VLQX_PROCESS_TEST_INHERITED"}).output, "(unset)\n");
}

TEST(ProcessTest, RunsInTheWorkingDirectoryGiven) {
    const fs::path dir =
        fs::temp_directory_path() / ("vlqx-process-test-" + std::to_string(support::OwnPid()));
    fs::create_directories(dir);
    support::ProcessOptions options;
    options.workDir = dir.u8string();
    // The program's path is taken from this process's folder, not the new one.
    std::string shown = RunChild({"cwd"}, options).output;
    ASSERT_FALSE(shown.empty());
    shown.pop_back();
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(fs::u8path(shown), dir, error)) << shown;
    // On Windows the program's folder is let go a little after it ended.
    support::WaitFor([&] { return fs::remove_all(dir, error) != static_cast<std::uintmax_t>(-1); },
                     5000);
}

TEST(ProcessTest, ExitCodeAndBothOutputStreams) {
    const support::RunResult run = RunChild({"exit", "3"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, "out\nerr\n");
}

TEST(ProcessTest, ProgramThatDoesNotEndIsKilledAtTheLimit) {
    support::Process process;
    ASSERT_TRUE(support::ProcessStart({kChild, {"hang"}, {}, ""}, &process));
    const int pid = process.pid;
    EXPECT_TRUE(support::ProcessAlive(pid));
    EXPECT_FALSE(support::ProcessWait(&process, 200));
    support::ProcessKill(&process);
    EXPECT_FALSE(support::ProcessAlive(pid));
    const std::string output = process.outputPath;
    support::ProcessCleanup(&process);
    EXPECT_FALSE(fs::exists(output)) << output;

    const support::RunResult run = support::Run({kChild, {"hang"}, {}, ""}, 300);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.finished);
    EXPECT_LT(run.ms, 30000);
}

// A pid kept from an earlier program may be another's by now: a kill or a wait by pid names
// the program it means, and any other process of that pid is neither killed nor waited for.
TEST(ProcessTest, AKillOrAWaitByPidMeansOnlyItsProgram) {
    support::Process process;
    ASSERT_TRUE(support::ProcessStart({kChild, {"hang"}, {}, ""}, &process));
    const std::string child = fs::path(kChild).filename().string();
    ASSERT_TRUE(support::ProcessAlive(process.pid));
    EXPECT_TRUE(support::ProgramRuns(process.pid, child));
    EXPECT_FALSE(support::ProgramRuns(process.pid, "Velsig_WPF_Wrapper.exe"));
    support::Kill(process.pid, "Velsig_WPF_Wrapper.exe");
    EXPECT_TRUE(support::ProcessAlive(process.pid)) << "a process of another program was killed";
    support::Kill(process.pid, child);
    EXPECT_FALSE(support::ProcessAlive(process.pid));
    EXPECT_FALSE(support::ProgramRuns(process.pid, child));
    support::ProcessCleanup(&process);
}

TEST(ProcessTest, ProgramThatIsNotThereDoesNotStart) {
    support::Process process;
    EXPECT_FALSE(support::ProcessStart({"no-such-program.exe", {}, {}, ""}, &process));
    EXPECT_FALSE(support::Run({"no-such-program.exe", {}, {}, ""}, 1000).started);
}

}  // namespace
