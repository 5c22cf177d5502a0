// The About box.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TFormAboutS3 : public QDialog {
  Q_OBJECT

 public:
  explicit TFormAboutS3(QWidget* owner = nullptr);

  QLabel* LabelProgName;
  QLabel* LabelNotice;
  QLabel* LabelUrl;
  QPushButton* ButtonOk;

 protected:
  // Turns a left click on LabelUrl into LabelUrlClick; all other events go to QDialog.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LabelUrlClick();
};
