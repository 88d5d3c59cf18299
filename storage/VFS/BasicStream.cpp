// Basic streams over byte stores.
#include "storage/VFS/BasicStream.h"

#include <cerrno>
#include <limits>

namespace qnfs_imp {

CBasicStream::CBasicStream(IByteSoup* soup) : mSoup(soup) {
  if (mSoup) mSoup->Retain();
}

CBasicStream::~CBasicStream() {
  if (mSoup) mSoup->Release();
}

int CBasicStream::Fileno() {
  auto address = reinterpret_cast<uintptr_t>(this);
  return static_cast<int>(static_cast<uint32_t>(address >> 32) ^ static_cast<uint32_t>(address));
}

int CBasicStream::Close() {
  SetFileObject(nullptr);
  return 0;
}

size_t CBasicStream::Read(void* buffer, size_t size, size_t count) {
  if (!mSoup || !buffer || size == 0 || count == 0) return 0;
  size_t total;
  if (__builtin_mul_overflow(size, count, &total)) {
    SetLastError(EINVAL);
    return 0;
  }
  int64_t got = mSoup->ReadAt(mPosition, buffer, total);
  if (got <= 0) {
    if (got < 0) SetLastError(mSoup->GetLastError());
    return 0;
  }
  mPosition += static_cast<uint64_t>(got);
  return static_cast<size_t>(got) / size;
}

size_t CBasicStream::Write(const void* buffer, size_t size, size_t count) {
  if (!mSoup || !buffer || size == 0 || count == 0) return 0;
  size_t total;
  if (__builtin_mul_overflow(size, count, &total)) {
    SetLastError(EINVAL);
    return 0;
  }
  int64_t put = mSoup->WriteAt(mPosition, buffer, total);
  if (put <= 0) {
    if (put < 0 || mSoup->GetLastError()) SetLastError(mSoup->GetLastError());
    return 0;
  }
  if (static_cast<size_t>(put) < total && mSoup->GetLastError()) SetLastError(mSoup->GetLastError());
  mPosition += static_cast<uint64_t>(put);
  return static_cast<size_t>(put) / size;
}

int CBasicStream::Seek(int64_t offset, int whence) {
  int64_t base;
  switch (whence) {
    case 0:
      base = 0;
      break;
    case 1:
      base = mPosition > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                          : static_cast<int64_t>(mPosition);
      break;
    case 2:
      base = Length();
      break;
    default:
      SetLastError(EINVAL);
      return -1;
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
  mPosition = target < 0 ? 0 : static_cast<uint64_t>(target);
  return 0;
}

bool CBasicStream::Eof() {
  int64_t length = Length();
  return mPosition >= static_cast<uint64_t>(length < 0 ? 0 : length);
}

int CBasicStream::Flush() {
  if (!mSoup) return -1;
  return mSoup->Flush();
}

int64_t CBasicStream::Length() {
  if (!mSoup) return 0;
  uint64_t size = mSoup->GetSize();
  return size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
}

IFileStream* CBasicStream::CloneStream() { return new CBasicStream(mSoup); }

void CBasicStream::SetFileObject(IByteSoup* soup) {
  if (soup) soup->Retain();
  if (mSoup) mSoup->Release();
  mSoup = soup;
}

}  // namespace qnfs_imp
