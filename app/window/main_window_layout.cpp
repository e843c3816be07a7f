// The window's controls and where they sit: the fields, the buttons, the tray icon and its
// menu. Everything sits in layouts, so the window follows the font size and any size it is
// given; the log pane takes the room that is left.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/window/main_window.h"
#include "app/window/port_field.h"
#include "app/window/receipt_fields.h"
#include "app/window/tray_menu.h"

namespace quillet::app {

namespace {

template <typename W>
W* Make(QWidget* parent, const char* name) {
  W* widget = new W(parent);
  widget->setObjectName(name);
  return widget;
}

// A caption with a mnemonic ("&Host"): Alt and the letter move to the buddy field.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, QWidget* buddy) {
  QLabel* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setObjectName(name);
  label->setBuddy(buddy);
  return label;
}

// The program's icon in the sizes desktops ask for; built into the program, so that a copy
// that is not installed shows it too.
QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 128, 256})
    icon.addFile(QString(":/icons/quillet-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace

void MainWindow::CreateControls() {
  setObjectName("FormMain");
  setWindowTitle("Quillet");
  setWindowIcon(AppIcon());
  auto* fields = new QWidget(this);
  fields->setObjectName("pnFields");
  CreateFields(fields);
  receipt_fields_ = new ReceiptFields(this);
  status_label_ = new QLabel("Idle", this);
  status_label_->setObjectName("lbStatus");
  log_view_ = new QPlainTextEdit(this);
  log_view_->setObjectName("mmLog");
  log_view_->setReadOnly(true);
  log_view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_view_->setFocusPolicy(Qt::ClickFocus);
  // The log and the flights that arrived share the room that is left.
  flights_tab_ = new FlightsTab([this](const QString& path) { dialogs_->OpenFolder(path); }, this);
  pages_ = new QTabWidget(this);
  pages_->setObjectName("tbPages");
  pages_->addTab(log_view_, "&Log");
  pages_->addTab(flights_tab_, "&Flights");
  // Receipts are a club's choice, set up once: on a page of their own, so that the log keeps
  // its room.
  pages_->addTab(receipt_fields_, "&Mail receipts");
  connect(pages_, &QTabWidget::currentChanged, this, [this] { ShowFlights(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fields);
  layout->addWidget(CreateButtonRow());
  layout->addWidget(status_label_);
  layout->addWidget(pages_, 1);
  resize(560, 560);

  std::vector<QWidget*> order = {host_edit_,    user_edit_,      password_edit_, port_edit_,
                                 security_combo_, folder_edit_,  interval_edit_, delete_check_,
                                 delete_days_edit_};
  for (QWidget* w : receipt_fields_->TabOrder())
    order.push_back(w);
  for (QWidget* w : {static_cast<QWidget*>(start_button_), static_cast<QWidget*>(stop_button_),
                     static_cast<QWidget*>(check_now_button_),
                     static_cast<QWidget*>(open_folder_button_),
                     static_cast<QWidget*>(choose_folder_button_),
                     static_cast<QWidget*>(sign_in_button_), static_cast<QWidget*>(about_button_)})
    order.push_back(w);
  for (size_t i = 0; i + 1 < order.size(); ++i)
    setTabOrder(order[i], order[i + 1]);
}

void MainWindow::CreateTrayIcon() {
  if (!dialogs_->TrayAvailable()) return;
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  tray_->setObjectName("tiTray");
  tray_->setToolTip("Quillet");
  tray_menu_ = new TrayMenu(this, {.show = [this] { BringToFront(); },
                                   .check_now = [this] { btCheckNowClick(tray_menu_); },
                                   .start_stop =
                                       [this] {
                                         if (polling_ || CycleRunning())
                                           btStopClick(tray_menu_);
                                         else
                                           btStartClick(tray_menu_);
                                       },
                                   .quit = [this] { Quit(); }});
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why != QSystemTrayIcon::Context) BringToFront();
  });
  tray_->show();
}

void MainWindow::CreateFields(QWidget* parent) {
  host_edit_ = Make<QLineEdit>(parent, "edHost");
  host_label_ = MakeLabel(parent, "Label1", "&Host", host_edit_);
  // Said beside the field that is missing, not only in the status line below.
  host_error_label_ = Make<QLabel>(parent, "lbHostError");
  host_error_label_->setStyleSheet("QLabel { color: #c01010; }");
  host_error_label_->setVisible(false);
  connect(host_edit_, &QLineEdit::textChanged, host_error_label_, &QWidget::hide);
  user_edit_ = Make<QLineEdit>(parent, "edUser");
  user_label_ = MakeLabel(parent, "Label2", "&User", user_edit_);
  password_edit_ = Make<QLineEdit>(parent, "edPwd");
  password_label_ = MakeLabel(parent, "Label3", "&Password", password_edit_);
  password_edit_->setEchoMode(QLineEdit::Password);
  password_edit_->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // "*"
  port_edit_ = new PortField(parent, "edPort");
  port_label_ = MakeLabel(parent, "Label6", "Po&rt", port_edit_);
  security_combo_ = Make<QComboBox>(parent, "cbSecurity");
  security_label_ = MakeLabel(parent, "Label7", "S&ecurity", security_combo_);
  security_combo_->addItems({"None", "STARTTLS", "TLS"});
  connect(security_combo_, &QComboBox::currentIndexChanged, this,
          [this] { port_edit_->FollowDefault(DefaultPortFor(SecurityMode())); });
  folder_edit_ = Make<QLineEdit>(parent, "edFolder");
  folder_label_ = MakeLabel(parent, "Label4", "&Attachment folder", folder_edit_);
  interval_edit_ = Make<QLineEdit>(parent, "edPollInterval");
  interval_label_ = MakeLabel(parent, "Label5", "Poll &interval (seconds)", interval_edit_);
  delete_check_ = Make<QCheckBox>(parent, "cbDelete");
  delete_check_->setText("Delete messages after sa&ving");
  delete_days_edit_ = Make<QSpinBox>(parent, "seDeleteAfterDays");
  delete_days_edit_->setRange(0, 36500);
  delete_days_edit_->setSuffix(" days");
  delete_days_edit_->setSpecialValueText("never");  // 0: mail stays on the server
  delete_days_label_ =
      MakeLabel(parent, "Label8", "Left on the server, delete after", delete_days_edit_);
  // The days count only for mail that is left on the server.
  connect(delete_check_, &QCheckBox::toggled, this, [this] { UpdateControls(); });

  // Two columns of equal width, as the fields have always been paired.
  auto* grid = new QGridLayout(parent);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  auto* days = new QHBoxLayout;
  days->addWidget(delete_days_label_);
  days->addWidget(delete_days_edit_);
  const struct {
    QWidget* left;
    QWidget* right;  // nullptr: left spans both columns
  } rows[] = {{host_label_, host_error_label_}, {host_edit_, nullptr},
              {user_label_, password_label_},   {user_edit_, password_edit_},
              {port_label_, security_label_},   {port_edit_, security_combo_},
              {folder_label_, nullptr},         {folder_edit_, nullptr},
              {interval_label_, delete_check_}, {interval_edit_, nullptr}};
  int row = 0;
  for (const auto& r : rows) {
    if (r.right) {
      grid->addWidget(r.left, row, 0);
      grid->addWidget(r.right, row, 1);
    } else {
      grid->addWidget(r.left, row, 0, 1, r.left == interval_edit_ ? 1 : 2);
    }
    ++row;
  }
  // Beside the interval, under the box it depends on.
  grid->addLayout(days, row - 1, 1);
}

QWidget* MainWindow::CreateButtonRow() {
  auto* row = new QWidget(this);
  auto* buttons = new QHBoxLayout(row);
  buttons->setContentsMargins(0, 0, 0, 0);
  auto add = [&](const char* name, const char* caption, void (MainWindow::*click)(QObject*)) {
    auto* button = new QPushButton(caption, row);
    button->setObjectName(name);
    buttons->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, button, click] { (this->*click)(button); });
    return button;
  };
  start_button_ = add("btStart", "&Start", &MainWindow::btStartClick);
  stop_button_ = add("btStop", "S&top", &MainWindow::btStopClick);
  buttons->addSpacing(16);
  check_now_button_ = add("btCheckNow", "Check &now", &MainWindow::btCheckNowClick);
  open_folder_button_ = add("btOpenFolder", "&Open folder", &MainWindow::btOpenFolderClick);
  choose_folder_button_ =
      add("btChooseFolder", "&Choose folder...", &MainWindow::btChooseFolderClick);
  sign_in_button_ = add("btSignIn", "Si&gn in...", &MainWindow::btSignInClick);
  sign_in_button_->setVisible(false);
  buttons->addStretch(1);
  about_button_ = add("btAbout", "A&bout...", &MainWindow::btAboutClick);
  return row;
}

}  // namespace quillet::app
