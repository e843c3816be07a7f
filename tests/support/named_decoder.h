// A part decoder that reads nothing, for tests of the decoder framework.
#pragma once

#include <memory>
#include <string>

#include "mime/part_decoder.h"

namespace quillet::test {

// A decoder that stands for a part and remembers which start check made it.
class NamedDecoder : public mime::PartDecoder {
 public:
  NamedDecoder(mime::Message* owner, std::u16string made_by) : mime::PartDecoder(owner) {
    SetFilename(std::move(made_by));
  }
  std::unique_ptr<mime::PartDecoder> ReadBody(net::Stream&, bool& msg_end) override {
    msg_end = false;
    return nullptr;
  }
};

}  // namespace quillet::test
