// A multipart MIME message built from its header lines, text and files, for tests and
// benchmarks that put mail into a mailbox. Header-only and free of GoogleTest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/transfer_encoders.h"

namespace quillet::test {

struct MimeFile {
  std::string name;
  std::string bytes;
};

// A multipart/mixed message as mail programs send it: header (its lines, each ending in
// CR LF: From, Subject, Date, ...), MIME-Version and the multipart Content-Type, then a
// text/plain part of the text lines when there are any, and one part per file in base64
// lines of 76 characters, named both in Content-Type and in Content-Disposition.
inline std::string MimeMessage(std::string_view header, const std::vector<std::string>& text,
                               const std::vector<MimeFile>& files,
                               std::string_view boundary = "sep") {
  const std::string delimiter = "--" + std::string(boundary) + "\r\n";
  std::string m(header);
  m += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"";
  m += boundary;
  m += "\"\r\n\r\n";
  if (!text.empty()) {
    m += delimiter + "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    for (const std::string& line : text)
      m += line + "\r\n";
  }
  for (const MimeFile& file : files) {
    m += delimiter + "Content-Type: application/octet-stream; name=\"" + file.name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"" +
         file.name + "\"\r\n\r\n";
    m += Base64Lines(file.bytes);
  }
  return m + "--" + std::string(boundary) + "--\r\n";
}

}  // namespace quillet::test
