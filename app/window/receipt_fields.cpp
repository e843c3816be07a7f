#include "app/window/receipt_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/window/locked_look.h"
#include "app/window/port_field.h"

namespace quillet::app {

namespace {

QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* placeholder) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setPlaceholderText(placeholder);
  return edit;
}

QString ToQString(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

}  // namespace

ReceiptFields::ReceiptFields(QWidget* parent) : QWidget(parent) {
  setObjectName("pnReceipts");
  send_check_ = new QCheckBox("Send receipts to the pilots", this);
  send_check_->setObjectName("cbSendReceipts");
  send_check_->setToolTip("A mail to the sender of each message whose flights were saved");
  server_box_ = new QGroupBox("SMTP server for the receipts", this);
  server_box_->setObjectName("gbSmtp");
  host_edit_ = MakeEdit(server_box_, "edSmtpHost", "smtp.club.example");
  port_edit_ = new PortField(server_box_, "edSmtpPort");
  security_combo_ = new QComboBox(server_box_);
  security_combo_->setObjectName("cbSmtpSecurity");
  security_combo_->addItems({"None", "STARTTLS", "TLS"});
  user_edit_ = MakeEdit(server_box_, "edSmtpUser", "the mailbox's user");
  password_edit_ = MakeEdit(server_box_, "edSmtpPwd", "the mailbox's password");
  password_edit_->setEchoMode(QLineEdit::Password);
  from_edit_ = MakeEdit(server_box_, "edFrom", "the user, if an address");

  auto* grid = new QGridLayout(server_box_);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  auto add = [&](int row, int column, const char* name, const char* caption, QWidget* field) {
    auto* label = new QLabel(caption, server_box_);
    label->setObjectName(name);
    label->setBuddy(field);
    grid->addWidget(label, row, column);
    grid->addWidget(field, row, column + 1);
  };
  add(0, 0, "lbSmtpHost", "Host", host_edit_);
  add(0, 2, "lbSmtpPort", "Port", port_edit_);
  add(1, 0, "lbSmtpUser", "User", user_edit_);
  add(1, 2, "lbSmtpSecurity", "Security", security_combo_);
  add(2, 0, "lbSmtpPwd", "Password", password_edit_);
  add(2, 2, "lbFrom", "From", from_edit_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(send_check_);
  layout->addWidget(server_box_);
  layout->addStretch(1);
  server_box_->setVisible(false);
  connect(send_check_, &QCheckBox::toggled, server_box_, &QWidget::setVisible);
  connect(security_combo_, &QComboBox::currentIndexChanged, this,
          [this] { port_edit_->FollowDefault(DefaultSmtpPort(SmtpSecurity())); });
}

void ReceiptFields::Show(const ReceiptFieldTexts& texts) {
  send_check_->setChecked(texts.send);
  server_box_->setVisible(texts.send);
  host_edit_->setText(ToQString(texts.host));
  security_combo_->setCurrentIndex(static_cast<int>(texts.security));
  port_edit_->ShowPort(texts.port, DefaultSmtpPort(texts.security));
  user_edit_->setText(ToQString(texts.user));
  password_edit_->setText(QString::fromUtf16(texts.password.View().data(),
                                             qsizetype(texts.password.View().size())));
  from_edit_->setText(ToQString(texts.from));
}

ReceiptFieldTexts ReceiptFields::Read() const {
  ReceiptFieldTexts texts;
  texts.send = send_check_->isChecked();
  texts.host = host_edit_->text().trimmed().toStdU16String();
  texts.port = QString::number(port_edit_->value()).toStdU16String();
  texts.security = SmtpSecurity();
  texts.user = user_edit_->text().toStdU16String();
  const QString password = password_edit_->text();
  texts.password = net::SecretText(std::u16string_view(
      reinterpret_cast<const char16_t*>(password.utf16()), size_t(password.size())));
  texts.from = from_edit_->text().trimmed().toStdU16String();
  return texts;
}

void ReceiptFields::SetLocked(bool locked) {
  send_check_->setEnabled(!locked);
  security_combo_->setEnabled(!locked);
  port_edit_->SetLocked(locked);
  for (QLineEdit* field : {host_edit_, user_edit_, password_edit_, from_edit_}) {
    field->setReadOnly(locked);
    ShowLockedLook(field, locked);
  }
}

std::vector<QWidget*> ReceiptFields::TabOrder() const {
  return {send_check_,     host_edit_,     port_edit_, user_edit_,
          security_combo_, password_edit_, from_edit_};
}

Security ReceiptFields::SmtpSecurity() const {
  return static_cast<Security>(security_combo_->currentIndex());
}

}  // namespace quillet::app
