/*
 * Builds a cycle's configuration from the settings' values; fields with no setting behind them,
 * such as refetch, keep their defaults.
 */
#include "app/cycle/cycle_config.h"

#include "net/string_helpers.h"

namespace quillet::app {

uint16_t PortNumber(std::u16string_view text) {
  // A text that is no number: the plain port, which the session moves to 995 for TLS.
  return uint16_t(uint32_t(net::TextToIntDef(text, DefaultPortFor(Security::kNone))));
}

CycleConfig CycleConfigFor(SettingsValues values, std::shared_ptr<AccessTokenSource> tokens) {
  CycleConfig config;
  config.host = values.host;
  config.user = values.user;
  // With a token source the password stays out of the configuration, whose own field is then
  // empty.
  if (!tokens) config.password = std::move(values.password);
  config.port = PortNumber(values.port);
  config.security = values.security;
  config.folder = values.folder;
  config.deletion = values.deletion;
  config.on_clash = values.on_clash;
  config.archive = values.archive;
  config.archive_days = values.archive_days;
  config.delete_after_days = values.delete_after_days;
  config.flight_desk = values.flight_desk;
  config.receipts = std::move(values.receipt);
  // Moved only now, as the password test above still needs the pointer.
  config.tokens = std::move(tokens);
  return config;
}

}  // namespace quillet::app
