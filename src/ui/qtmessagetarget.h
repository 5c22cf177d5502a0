// Messages delivered to the GUI thread. Worker and decode threads post or
// send (msg, param, payload) to this target's id; the handler runs on the
// thread that owns this object.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "messages.h"

class QtMessageTarget : public QObject, public MessageTarget {
  Q_OBJECT

 public:
  using Handler = std::function<MessageResult(MessageId msg, MessageParam param, MessagePayload payload)>;

  explicit QtMessageTarget(Handler handler = {}, QObject* parent = nullptr);
  ~QtMessageTarget() override;

  void SetHandler(Handler handler) { handler_ = std::move(handler); }

  // Queues an event for the owning thread. A sender from another thread waits
  // until the handler has run, or until the target goes away (result 0); a
  // send from the owning thread runs the handler at once.
  bool Deliver(MessageId msg, MessageParam param, MessagePayload payload, std::shared_ptr<SendState> sent) override;
  bool IsOwnerThread() const override;
  MessageResult Dispatch(MessageId msg, MessageParam param, MessagePayload payload) override;

 protected:
  bool event(QEvent* e) override;

 private:
  Handler handler_;
};
