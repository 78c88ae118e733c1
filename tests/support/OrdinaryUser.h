#pragma once

// Root passes every permission check, so a test of what a refused permission does proves nothing as root,
// and CI runs as root. There such a test runs itself again in a child process inside a user namespace where
// this process's user is an ordinary one (uid 1000, no capabilities), and that run's result is the test's:
//
//     if (kvtest::runsAsRoot())
//         return kvtest::runAgainAsOrdinaryUser();

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <unistd.h>

namespace kvtest
{

inline bool runsAsRoot()
{
    return geteuid() == 0;
}

inline void runAgainAsOrdinaryUser()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const juce::StringArray namespaceOnly { "unshare", "--user", "--map-user=1000", "--map-group=1000" };
    auto probeCommand = namespaceOnly;
    probeCommand.add("true");
    juce::ChildProcess probe;
    if (!probe.start(probeCommand) || !probe.waitForProcessToFinish(10000) || probe.getExitCode() != 0)
        GTEST_SKIP() << "root passes permission checks, and this system gives no user namespace to run as another user";

    auto command = namespaceOnly;
    command.add(juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName());
    command.add(juce::String("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    juce::ChildProcess child;
    ASSERT_TRUE(child.start(command)) << command.joinIntoString(" ");
    const auto output = child.readAllProcessOutput();
    // Passed as the ordinary user, not skipped there.
    EXPECT_TRUE(child.getExitCode() == 0 && output.contains("[  PASSED  ] 1 test.") && !output.contains("SKIPPED"))
        << "run as uid 1000 in a user namespace:\n" << output;
}

} // namespace kvtest
