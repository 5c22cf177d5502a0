// Points XDG_CONFIG_HOME at a fresh directory for one test, so settings
// written by the code under test never touch those of whoever runs the suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class TempConfigHome {
 public:
  TempConfigHome() {
    char tmpl[] = "/tmp/orbisk_ui_test.XXXXXX";
    if (mkdtemp(tmpl)) root_ = tmpl;
    EXPECT_FALSE(root_.empty());
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  ~TempConfigHome() {
    if (hadOld_) setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    if (!root_.empty()) (void)std::system(("rm -rf '" + root_ + "'").c_str());
  }
  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;

  const std::string& Root() const { return root_; }
  std::string SettingsFile() const { return root_ + "/Quennel/PIXMOOR.conf"; }

 private:
  std::string root_, old_;
  bool hadOld_ = false;
};
