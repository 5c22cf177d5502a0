// A private directory for the program's temporary files.
#pragma once

#include <string>

// The process's own 0700 directory under $TMPDIR (or /tmp), made on first use
// and removed at exit, and on SIGTERM, SIGINT and SIGHUP unless the process
// handles or ignores that signal itself. Empty when it cannot be made.
const std::string& PrivateTempDir();

// PrivateTempDir() + "/" + name.
std::string PrivateTempPath(const std::string& name);
