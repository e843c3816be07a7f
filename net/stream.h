// A small byte-stream interface with a memory and a file implementation: decoders write
// through it straight into memory or a temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/error.h"

namespace quillet::net {

QUILLET_DECLARE_EXCEPTION(StreamError, Error);

enum class SeekOrigin { kBeginning, kCurrent, kEnd };

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size() const = 0;
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, SeekOrigin::kCurrent); }
  void SetPosition(int64_t position) { Seek(position, SeekOrigin::kBeginning); }
  // Write everything or raise StreamError.
  void WriteBuffer(const void* buffer, size_t count);
  // Read exactly count bytes or raise StreamError.
  void ReadBuffer(void* buffer, size_t count);
  // Copies count bytes from source's position (count 0: the whole source from its start).
  int64_t CopyFrom(Stream& source, int64_t count);
};

class MemoryStream : public Stream {
 public:
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() const override { return int64_t(data_.size()); }
  void SetSize(int64_t size) override;

  const std::vector<uint8_t>& Bytes() const { return data_; }
  void Clear();

 private:
  std::vector<uint8_t> data_;
  size_t position_ = 0;
};

enum class FileMode {
  kOpenRead,       // existing file, read only
  kOpenReadWrite,  // existing file, read and write
  kCreate,         // create or truncate, read and write
  kCreateNew,      // create exclusively (fails when the name exists), owner-only access
};

// A file on disk. Raises StreamError when the file cannot be opened or created.
class FileStream : public Stream {
 public:
  FileStream(const std::string& utf8_path, FileMode mode);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() const override;
  void SetSize(int64_t size) override;

  const std::string& Path() const { return path_; }
  int Handle() const { return handle_; }

 private:
  std::string path_;
  int handle_ = -1;
};

}  // namespace quillet::net
