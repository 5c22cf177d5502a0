/*
 * Runs orbisk-cli with --version and expects exit 0, exactly "orbisk-cli", the build's
 * ORBISK_VERSION and a newline, nothing on standard error, and a --help mention.
 */
#include <gtest/gtest.h>

#include "support_cli.h"

namespace {

using namespace clitest;

TEST(CliVersion, PrintsTheProjectVersion) {
  const CliRun r = RunCli({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string("orbisk-cli ") + ORBISK_VERSION + "\n");
  EXPECT_EQ(r.err, "");
  // --help names it beside the commands.
  EXPECT_NE(RunCli({"--help"}).out.find("orbisk-cli --version"), std::string::npos);
  EXPECT_NE(RunCli({"--help"}).out.find("rmdir FOLDER [--with-files]"), std::string::npos);
}

}  // namespace
