#include "qtmessagetarget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <memory>

namespace {

QEvent::Type MsgEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class MsgEvent : public QEvent {
 public:
  MsgEvent(MessageId m, MessageParam w, MessagePayload l, std::shared_ptr<SendState> s)
      : QEvent(MsgEventType()), msg(m), param(w), payload(l), state(std::move(s)) {}
  ~MsgEvent() override {
    if (state) state->Finish(0);
  }

  MessageId msg;
  MessageParam param;
  MessagePayload payload;
  // Null for a posted message. Qt deletes events still queued when the target
  // goes away, and the destructor then releases their senders.
  std::shared_ptr<SendState> state;
};

}  // namespace

QtMessageTarget::QtMessageTarget(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

QtMessageTarget::~QtMessageTarget() {
  // No new message may arrive while the QObject part tears down; events
  // still queued are deleted by Qt, which releases their senders.
  Unregister();
}

bool QtMessageTarget::Deliver(MessageId msg, MessageParam param, MessagePayload payload, std::shared_ptr<SendState> sent) {
  QCoreApplication::postEvent(this, new MsgEvent(msg, param, payload, std::move(sent)));
  return true;
}

bool QtMessageTarget::IsOwnerThread() const { return QThread::currentThread() == thread(); }

bool QtMessageTarget::event(QEvent* e) {
  if (e->type() != MsgEventType()) return QObject::event(e);
  auto* m = static_cast<MsgEvent*>(e);
  MessageResult r = Dispatch(m->msg, m->param, m->payload);
  if (m->state) m->state->Finish(r);
  return true;
}

MessageResult QtMessageTarget::Dispatch(MessageId msg, MessageParam param, MessagePayload payload) {
  return handler_ ? handler_(msg, param, payload) : 0;
}
