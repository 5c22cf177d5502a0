#include "qtmsgtarget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <memory>

namespace {

QEvent::Type MsgEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class TMsgEvent : public QEvent {
 public:
  TMsgEvent(UINT m, WPARAM w, LPARAM l, std::shared_ptr<TSendState> s)
      : QEvent(MsgEventType()), msg(m), wParam(w), lParam(l), state(std::move(s)) {}
  ~TMsgEvent() override {
    if (state) state->Finish(0);
  }

  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  // Null for a posted message. Qt deletes events still queued when the target
  // goes away, and the destructor then releases their senders.
  std::shared_ptr<TSendState> state;
};

}  // namespace

TQtMsgTarget::TQtMsgTarget(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

TQtMsgTarget::~TQtMsgTarget() {
  // No new message may arrive while the QObject part tears down; events
  // still queued are deleted by Qt, which releases their senders.
  Unregister();
}

bool TQtMsgTarget::Deliver(UINT msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<TSendState> sent) {
  QCoreApplication::postEvent(this, new TMsgEvent(msg, wParam, lParam, std::move(sent)));
  return true;
}

bool TQtMsgTarget::IsOwnerThread() const { return QThread::currentThread() == thread(); }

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
