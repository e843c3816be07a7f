// The window's seven fields as they persist between runs: an INI file for six of them and
// the credential store for the password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/app_paths.h"
#include "app/credential_store.h"
#include "app/ini_file.h"

namespace quillet {

// The fields' texts, as the window shows them.
struct TSettingsValues {
  std::u16string Host;
  std::u16string User;
  std::u16string Password;
  std::u16string Port;
  bool SSL = false;
  std::u16string Folder;
  std::u16string PollInterval;
};

class TSettingsFile {
 public:
  static constexpr int32_t DefaultPort = 110;
  static constexpr int32_t DefaultPollInterval = 60;

  TSettingsFile(TSettingsLocation location, std::shared_ptr<ICredentialStore> store);
  const std::string& FileName() const { return FLocation.SettingsFile; }

  // Reads HOST, USER, the password, PORT, SSL, ATTACHMENTS and POLLINTERVAL, in that order,
  // into VValues. A missing file gives the defaults and is not created. Should a read raise,
  // the values read so far are already in VValues.
  void Load(TSettingsValues& VValues) const;

  // Writes HOST, USER, the password, PORT, SSL, ATTACHMENTS and POLLINTERVAL, in that order.
  // The password goes to the credential store and never into the file; once it is stored, an
  // old PWD key is removed. Raises EIniFileException "Unable to write to %s" at the first key
  // that cannot be written (the later keys are not written). A password the store refused
  // does not stop the other keys: ECredentialStoreError is raised after they are written,
  // and an old PWD key is then left as it was so that no password is lost.
  void Save(const TSettingsValues& values);

 private:
  TSettingsLocation FLocation;
  std::shared_ptr<ICredentialStore> FStore;
};

// The poll period in milliseconds for the text of the interval field: an integer number of
// seconds, 60 when the text is not one. The timer holds 32 unsigned bits of milliseconds, so
// a negative number counts as not an integer (60) and one above 4294967 seconds is held at
// the longest period instead of wrapping round to a short one.
uint32_t PollPeriodMs(std::u16string_view intervalText);

}  // namespace quillet
