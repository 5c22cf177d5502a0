// Orbisk: a private picture repository in one S3 bucket.
#include <QApplication>
#include <cstdio>
#include <unistd.h>

#include "dialogutil.h"
#include "mainwindow.h"
#include "viewdoc.h"
#include "network.h"

int main(int argc, char** argv) {
  // Before anything can change directory: the manual is looked for here first.
  RecordStartDirectory();
  NetworkInit();  // ends the process with status 1 when it cannot
  QApplication app(argc, argv);
  QApplication::setApplicationName("Orbisk");
  QApplication::setDesktopFileName("orbisk");  // ties the window to its desktop entry and icon
  QApplication::setWindowIcon(ProgramIcon());
  auto* mainWindow = new MainWindow;  // lives until the process ends
  mainWindow->show();
  const int status = app.exec();
  // Closing the window ends the program at once. Workers may be blocked in a
  // request and decode threads in a decode; nothing is saved at exit, so
  // there is nothing to wait for them to finish.
  std::fflush(nullptr);
  _exit(status);
}
