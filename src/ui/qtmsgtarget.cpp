#include "qtmsgtarget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

QEvent::Type MsgEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// What a blocked sender waits on. Shared between the sender and the event,
// because the event may be destroyed unhandled (target deleted, application
// quitting) and the sender must still be released.
struct SendState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  LRESULT result = 0;

  void Finish(LRESULT r) {
    std::lock_guard lock(mu);
    if (done) return;
    result = r;
    done = true;
    cv.notify_all();
  }
};

class TMsgEvent : public QEvent {
 public:
  TMsgEvent(UINT m, WPARAM w, LPARAM l, std::shared_ptr<SendState> s)
      : QEvent(MsgEventType()), msg(m), wParam(w), lParam(l), state(std::move(s)) {}
  ~TMsgEvent() override {
    if (state) state->Finish(0);
  }

  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<SendState> state;  // null for a posted message
};

}  // namespace

TQtMsgTarget::TQtMsgTarget(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

TQtMsgTarget::~TQtMsgTarget() {
  // No new message may arrive while the QObject part tears down; events
  // still queued are deleted by Qt, which releases their senders.
  Unregister();
}

bool TQtMsgTarget::Post(UINT msg, WPARAM wParam, LPARAM lParam) {
  QCoreApplication::postEvent(this, new TMsgEvent(msg, wParam, lParam, nullptr));
  return true;
}

LRESULT TQtMsgTarget::Send(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (QThread::currentThread() == thread()) return Dispatch(msg, wParam, lParam);
  auto state = std::make_shared<SendState>();
  QCoreApplication::postEvent(this, new TMsgEvent(msg, wParam, lParam, state));
  std::unique_lock lock(state->mu);
  state->cv.wait(lock, [&] { return state->done; });
  return state->result;
}

bool TQtMsgTarget::event(QEvent* e) {
  if (e->type() != MsgEventType()) return QObject::event(e);
  auto* m = static_cast<TMsgEvent*>(e);
  LRESULT r = Dispatch(m->msg, m->wParam, m->lParam);
  if (m->state) m->state->Finish(r);
  return true;
}

LRESULT TQtMsgTarget::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
  return handler_ ? handler_(msg, wParam, lParam) : 0;
}
