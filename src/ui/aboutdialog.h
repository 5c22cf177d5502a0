// The About box.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The About box's widgets are public members; with the default null owner the dialog is created
// without a parent.
class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* owner = nullptr);

  QLabel* iconLabel;
  QLabel* programLabel;
  QLabel* noticeLabel;
  QLabel* urlLabel;
  QPushButton* okButton;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UrlClicked();
};
