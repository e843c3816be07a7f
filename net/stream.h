// A small byte-stream interface with a memory and a file implementation: decoders write
// through it straight into memory or a temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/exceptions.h"

namespace quillet {

QUILLET_DECLARE_EXCEPTION(EIdStreamError, EIdException);

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TIdStream {
 public:
  virtual ~TIdStream() = default;
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() const = 0;
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  // Write everything or raise EIdStreamError.
  void WriteBuffer(const void* buffer, size_t count);
  // Read exactly count bytes or raise EIdStreamError.
  void ReadBuffer(void* buffer, size_t count);
  // Copies count bytes from source's position (count 0: the whole source from its start).
  int64_t CopyFrom(TIdStream& source, int64_t count);
};

class TIdMemoryStream : public TIdStream {
 public:
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return int64_t(FData.size()); }
  void SetSize(int64_t size) override;

  const std::vector<uint8_t>& Bytes() const { return FData; }
  void Clear();

 private:
  std::vector<uint8_t> FData;
  size_t FPosition = 0;
};

enum class TFileMode {
  fmOpenRead,       // existing file, read only
  fmOpenReadWrite,  // existing file, read and write
  fmCreate,         // create or truncate, read and write
  fmCreateNew,      // create exclusively (fails when the name exists), owner-only access
};

// A file on disk. Raises EIdStreamError when the file cannot be opened or created.
class TIdFileStream : public TIdStream {
 public:
  TIdFileStream(const std::string& utf8Path, TFileMode mode);
  ~TIdFileStream() override;
  TIdFileStream(const TIdFileStream&) = delete;
  TIdFileStream& operator=(const TIdFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override;
  void SetSize(int64_t size) override;

  const std::string& Path() const { return FPath; }
  int Handle() const { return FHandle; }

 private:
  std::string FPath;
  int FHandle = -1;
};

}  // namespace quillet
