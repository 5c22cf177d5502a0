// Finding and opening the user manual.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// The working directory at program start, where the manual is looked for
// first. main() records it before anything can change directory.
void RecordStartDirectory();
QString StartDirectory();

// Places looked at, in order: dir/name.html, dir/name.htm, name.html and
// name.htm in the current directory, both beside the executable, the
// documentation directory beside it (bin/../share/doc/orbisk) and the one
// of the installation prefix the program was built for.
QStringList DocumentationCandidates(const QString& name, const QString& directory,
                                    const QString& exeDirectory);

// Opens the first candidate that is a file in the desktop's browser, or,
// when none can be started, in a window of the program (a QTextBrowser named
// "manualViewer", one at a time, raised when asked again). 1 when the manual
// was shown, else 0. Unless quiet, a missing manual is reported with the
// places looked at. owner: the window the viewer and the report belong to.
int ViewDocumentation(const QString& name, const QString& directory, bool quiet = false,
                      QWidget* owner = nullptr);

// The program's own window for a manual file; returns it (already shown).
QWidget* ShowDocumentWindow(const QString& path, QWidget* owner = nullptr);

// How a found document or a web address is opened (the desktop's handler by
// default). Tests replace it so nothing is launched; returns the previous.
using DocumentOpener = std::function<bool(const QString& target)>;
DocumentOpener SetDocumentOpener(DocumentOpener opener);
bool OpenDocument(const QString& target);
