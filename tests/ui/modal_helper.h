// Answering modal dialogs from a test: the code under test blocks in exec(),
// so the answer is armed beforehand on a timer that waits for the dialog.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

// Runs act on the first modal widget of type T that becomes active. The
// timer belongs to the application, so it outlives the test's scopes.
template <typename T>
void OnModal(std::function<void(T*)> act) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    T* w = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!w) return;
    timer->stop();
    timer->deleteLater();
    act(w);
  });
  timer->start();
}

struct SeenBox {
  QString title;
  QString text;
  int shown = 0;
};

// Answers the next message box with button, recording what it said.
inline void AnswerMessageBox(SeenBox& seen, QMessageBox::StandardButton button) {
  OnModal<QMessageBox>([&seen, button](QMessageBox* box) {
    seen.title = box->windowTitle();
    seen.text = box->text();
    ++seen.shown;
    if (QAbstractButton* b = box->button(button)) b->click();
    else box->reject();
  });
}
