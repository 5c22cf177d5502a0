#include "viewdoc.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace {

QString& StartDir() {
  static QString dir;
  return dir;
}

DocumentOpener& Opener() {
  static DocumentOpener opener;
  return opener;
}

QString Join(const QString& dir, const QString& file) {
  if (dir.isEmpty()) return file;
  if (dir.endsWith('/')) return dir + file;
  return dir + '/' + file;
}

}  // namespace

void RecordStartDirectory() { StartDir() = QDir::currentPath(); }

QString StartDirectory() { return StartDir(); }

QStringList DocumentationCandidates(const QString& name, const QString& directory,
                                    const QString& exeDirectory) {
  const QString html = name + ".html", htm = name + ".htm";
  QStringList candidates{Join(directory, html), Join(directory, htm), html, htm,
                         Join(exeDirectory, html), Join(exeDirectory, htm)};
  // Installed as a package: bin/ beside share/doc/orbisk/, where Debian
  // policy wants documentation.
  if (!exeDirectory.isEmpty()) candidates << Join(exeDirectory, "../share/doc/orbisk/" + html);
  return candidates;
}

int ViewDocumentation(const QString& name, const QString& directory, bool quiet) {
  const QString exeDir =
      QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  for (const QString& candidate : DocumentationCandidates(name, directory, exeDir)) {
    QFileInfo info(candidate);
    if (info.isFile()) {
      // An absolute path: the handler may run with another working directory.
      OpenDocument(info.absoluteFilePath());
      return 1;
    }
  }
  if (!quiet) QMessageBox::critical(nullptr, "error", "Unable to find documentation");
  return 0;
}

DocumentOpener SetDocumentOpener(DocumentOpener opener) {
  DocumentOpener old = std::move(Opener());
  Opener() = std::move(opener);
  return old;
}

bool OpenDocument(const QString& target) {
  if (Opener()) return Opener()(target);
  const QUrl url = QFileInfo(target).isAbsolute() ? QUrl::fromLocalFile(target) : QUrl(target);
  return QDesktopServices::openUrl(url);
}
