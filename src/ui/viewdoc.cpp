#include "viewdoc.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTextBrowser>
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

// The desktop's opener, watched: xdg-open that cannot start, or that ends
// with a failure (no browser set up, none installed), leaves the manual to
// the program's own window. Qt's openUrl says only whether xdg-open started.
// The process has no parent: xdg-open may wait for the browser it started,
// and deleting it when the program quits would take the browser along.
void OpenInBrowser(const QString& path, QWidget* owner) {
  auto* process = new QProcess;
  QPointer<QWidget> window(owner);
  const auto fallBack = [path, window, hadOwner = owner != nullptr] {
    if (hadOwner && !window) return;  // the window it was asked from is gone
    ShowDocumentWindow(path, window);
  };
  QObject::connect(process, &QProcess::errorOccurred, [process, fallBack](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    fallBack();
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::finished, [process, fallBack](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) fallBack();
    process->deleteLater();
  });
  process->start("xdg-open", {QUrl::fromLocalFile(path).toString()});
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
#ifdef ORBISK_INSTALL_DOC_DIR
  // Run from elsewhere than its bin/ (a link, a wrapper script), the
  // installed program still finds the manual where it was installed.
  const QString installed = Join(QStringLiteral(ORBISK_INSTALL_DOC_DIR), html);
  if (!candidates.contains(installed)) candidates << installed;
#endif
  return candidates;
}

int ViewDocumentation(const QString& name, const QString& directory, bool quiet, QWidget* owner) {
  const QString exeDir =
      QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  QStringList looked;
  for (const QString& candidate : DocumentationCandidates(name, directory, exeDir)) {
    QFileInfo info(candidate);
    if (info.isFile()) {
      // An absolute path: the handler may run with another working directory.
      // Without a browser to start (a bare window manager, no xdg-open), the
      // manual is shown all the same.
      if (Opener()) {
        if (!Opener()(info.absoluteFilePath())) ShowDocumentWindow(info.absoluteFilePath(), owner);
      } else {
        OpenInBrowser(info.absoluteFilePath(), owner);
      }
      return 1;
    }
    const QString place = QDir::cleanPath(info.absoluteFilePath());
    if (!looked.contains(place)) looked << place;
  }
  if (!quiet)
    QMessageBox::critical(owner, "User Manual",
                          QString("Unable to find documentation: the user manual is in none of these places:\n\n%1")
                              .arg(looked.join('\n')));
  return 0;
}

QWidget* ShowDocumentWindow(const QString& path, QWidget* owner) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != "manualViewer") continue;
    auto* browser = qobject_cast<QTextBrowser*>(w);
    if (browser && browser->source() != QUrl::fromLocalFile(path)) browser->setSource(QUrl::fromLocalFile(path));
    w->show();
    w->raise();
    w->activateWindow();
    return w;
  }
  // A window of its own (Qt::Window), so the manual stays beside the main
  // window and is not modal.
  auto* browser = new QTextBrowser(owner);
  browser->setWindowFlag(Qt::Window);
  browser->setAttribute(Qt::WA_DeleteOnClose);
  browser->setObjectName("manualViewer");
  browser->setWindowTitle("Orbisk User Manual");
  // Links within the manual move in this window; web addresses go out.
  browser->setOpenExternalLinks(true);
  browser->setSource(QUrl::fromLocalFile(path));
  browser->resize(760, 600);
  browser->show();
  return browser;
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
