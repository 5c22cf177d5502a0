// Window messages delivered to the GUI thread. Worker and decode threads post
// or send (msg, wParam, lParam) to a window handle; the handler runs on the
// thread that owns this object, like a window procedure.
#pragma once

#include <QObject>
#include <functional>

#include "winmsg.h"

class TQtMsgTarget : public QObject, public TMsgTarget {
  Q_OBJECT

 public:
  using Handler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

  explicit TQtMsgTarget(Handler handler = {}, QObject* parent = nullptr);
  ~TQtMsgTarget() override;

  void SetHandler(Handler handler) { handler_ = std::move(handler); }

  // Queues an event for the owning thread. PostMessageA stops reaching the
  // target as soon as its destruction begins.
  bool Post(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // From the owning thread the handler runs at once (a sender waiting on
  // itself would deadlock); from any other thread the caller blocks until the
  // handler has run, or until the target goes away (result 0).
  LRESULT Send(UINT msg, WPARAM wParam, LPARAM lParam) override;

 protected:
  bool event(QEvent* e) override;

 private:
  LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

  Handler handler_;
};
