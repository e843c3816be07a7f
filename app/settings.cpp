/*
 * Moves the settings between TSettingsValues and their two stores, and turns the interval text
 * into a timer period. Load and Save use the settings file's path as the key in the credential
 * store, so a password is found again only under the same path. Numbers are kept as text and
 * replaced by their default where they do not parse.
 */
#include "app/settings.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet {

namespace {

constexpr char16_t kServer[] = u"SERVER";
constexpr char16_t kOptions[] = u"OPTIONS";

// The decimal form of an integer value, or of the default when the text is not an integer.
std::u16string IntegerText(std::u16string_view text, int32_t defaultValue) {
  // Parsing and printing again means the caller gets a number's text whatever the file held: for
  // the port, "abc" or a missing key gives "110".
  return IntToText(TextToIntDef(text, defaultValue));
}

}  // namespace

TSettingsFile::TSettingsFile(TSettingsLocation location, std::shared_ptr<ICredentialStore> store)
    : FLocation(std::move(location)), FStore(std::move(store)) {}

void TSettingsFile::Load(TSettingsValues& VValues) const {
  TIniFile ini(FLocation.SettingsFile);
  VValues.Host = ini.ReadString(kServer, u"HOST", u"");
  VValues.User = ini.ReadString(kServer, u"USER", u"");
  std::optional<std::u16string> stored;
  // An empty password in the store still counts as stored and hides an old PWD key; that key is
  // read when the lookup finds nothing or there is no store.
  if (FStore) stored = FStore->Lookup(FLocation.SettingsFile);
  // A file from before the credential store may still hold the password.
  VValues.Password = stored ? *stored : ini.ReadString(kServer, u"PWD", u"");
  VValues.Port = IntegerText(ini.ReadString(kServer, u"PORT", u""), DefaultPort);
  // Any text that is not blank means on, even "0"; that is why Save writes an empty value for off.
  VValues.SSL = !TrimBlanks(ini.ReadString(kServer, u"SSL", u"")).empty();
  VValues.Folder = ini.ReadString(kOptions, u"ATTACHMENTS", FLocation.DefaultFolder);
  VValues.PollInterval =
      IntegerText(ini.ReadString(kOptions, u"POLLINTERVAL", u""), DefaultPollInterval);
}

void TSettingsFile::Save(const TSettingsValues& values) {
  if (FLocation.CreateFolderOnSave) {
    // A failure shows up as the write error of the first key.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(FLocation.SettingsFile).parent_path(),
                                        ec);
  }
  TIniFile ini(FLocation.SettingsFile);
  ini.WriteString(kServer, u"HOST", values.Host);
  ini.WriteString(kServer, u"USER", values.User);
  std::optional<ECredentialStoreError> storeError;
  try {
    if (!FStore) throw ECredentialStoreError(u"The password was not saved: no credential store");
    FStore->Store(FLocation.SettingsFile, values.Password);
    ini.DeleteKey(kServer, u"PWD");
  } catch (const ECredentialStoreError& e) {
    // Held back until the remaining keys are written, then raised at the end.
    storeError = e;
  }
  // Written as typed, unlike the interval below; a port that is not an integer becomes the default
  // at the next Load.
  ini.WriteString(kServer, u"PORT", values.Port);
  ini.WriteString(kServer, u"SSL", values.SSL ? u"1" : u"");
  ini.WriteString(kOptions, u"ATTACHMENTS", values.Folder);
  ini.WriteString(kOptions, u"POLLINTERVAL", IntegerText(values.PollInterval, DefaultPollInterval));
  if (storeError) throw *storeError;
}

uint32_t PollPeriodMs(std::u16string_view intervalText) {
  int64_t seconds = TextToIntDef(intervalText, TSettingsFile::DefaultPollInterval);
  if (seconds < 0) seconds = TSettingsFile::DefaultPollInterval;
  // The product is taken in 64 bits and then capped: 90 gives 90000, while 4294968 would give
  // 4294968000, past the 32-bit limit, and is held at 4294967295. Zero stays 0.
  return uint32_t(std::min<int64_t>(seconds * 1000, UINT32_MAX));
}

}  // namespace quillet
