// Finding and opening the user manual.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// The working directory at program start, where the manual is looked for
// first. main() records it before anything can change directory.
void RecordStartDirectory();
QString StartDirectory();

// Places looked at, in order: dir/name.html, dir/name.htm, name.html and
// name.htm in the current directory, then both beside the executable.
QStringList DocumentationCandidates(const QString& name, const QString& directory,
                                    const QString& exeDirectory);

// Opens the first candidate that is a file; 1 when one was opened, else 0.
// Unless quiet, a missing manual is reported with "Unable to find
// documentation".
int ViewDocumentation(const QString& name, const QString& directory, bool quiet = false);

// How a found document or a web address is opened (the desktop's handler by
// default). Tests replace it so nothing is launched; returns the previous.
using DocumentOpener = std::function<bool(const QString& target)>;
DocumentOpener SetDocumentOpener(DocumentOpener opener);
bool OpenDocument(const QString& target);
