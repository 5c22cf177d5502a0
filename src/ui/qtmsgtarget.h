// Window messages delivered to the GUI thread. Worker and decode threads post
// or send (msg, wParam, lParam) to a window handle; the handler runs on the
// thread that owns this object, like a window procedure.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "winmsg.h"

class TQtMsgTarget : public QObject, public TMsgTarget {
  Q_OBJECT

 public:
  using Handler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

  explicit TQtMsgTarget(Handler handler = {}, QObject* parent = nullptr);
  ~TQtMsgTarget() override;

  void SetHandler(Handler handler) { handler_ = std::move(handler); }

  // Queues an event for the owning thread. A sender from another thread waits
  // until the handler has run, or until the target goes away (result 0); a
  // send from the owning thread runs the handler at once.
  bool Deliver(UINT msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<TSendState> sent) override;
  bool IsOwnerThread() const override;
  LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) override;

 protected:
  bool event(QEvent* e) override;

 private:
  Handler handler_;
};
