// "Send receipts" and the SMTP server that sends them, on a page of their own beside the
// log. The server's fields show only while the box is checked.
#pragma once

#include <QWidget>

#include <vector>

#include "app/config/settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;

namespace quillet::app {

class PortField;

class ReceiptFields : public QWidget {
 public:
  explicit ReceiptFields(QWidget* parent);

  void Show(const ReceiptFieldTexts& texts);
  ReceiptFieldTexts Read() const;
  // While polling the fields are the cycle's: read-only, and looking so.
  void SetLocked(bool locked);
  // The fields in tab order, the check box first.
  std::vector<QWidget*> TabOrder() const;

 private:
  Security SmtpSecurity() const;

  QCheckBox* send_check_;
  QGroupBox* server_box_;
  QLineEdit* host_edit_;
  PortField* port_edit_;
  QComboBox* security_combo_;
  QLineEdit* user_edit_;
  QLineEdit* password_edit_;
  QLineEdit* from_edit_;
};

}  // namespace quillet::app
