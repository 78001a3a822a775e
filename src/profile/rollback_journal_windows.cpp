#include "profile/rollback_journal_windows.h"

#include <cstdint>

#include "common/rollback_journal.h"

namespace zdrel::journal_file {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What the layer reads of a profile at most: a profile holds kilobytes.
constexpr LONGLONG kLargestFile = LONGLONG{64} << 20;

bool SeekToStart(HANDLE file) {
  LARGE_INTEGER start{};
  return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != 0;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD wanted = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (::WriteFile(file, bytes.data(), wanted, &put, nullptr) == 0 || put == 0) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

// The open file's content from its start; false past kLargestFile.
bool ReadAll(HANDLE file, std::string* out_content) {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) == 0 || size.QuadPart > kLargestFile || !SeekToStart(file)) return false;
  out_content->resize(static_cast<size_t>(size.QuadPart));
  size_t used = 0;
  while (used < out_content->size()) {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(out_content->size() - used);
    if (::ReadFile(file, out_content->data() + used, wanted, &got, nullptr) == 0) return false;
    if (got == 0) break;
    used += got;
  }
  out_content->resize(used);
  return true;
}

// Over the open file from its start, cut after it, flushed.
bool Overwrite(HANDLE file, std::string_view content) {
  return SeekToStart(file) && WriteAll(file, content) && ::SetEndOfFile(file) != 0 && ::FlushFileBuffers(file) != 0;
}

}  // namespace

bool ReadWholeFile(const char* path, std::string* out_content) noexcept {
  const HANDLE file =
      ::CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool read = false;
  try {
    read = ReadAll(file, out_content);
  } catch (...) {
    read = false;
  }
  ::CloseHandle(file);
  return read;
}

uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

// The file's modification time moved strictly past what it was: the
// service keeps a parse of a profile for as long as its time is the same,
// and a rewrite within one tick of the clock would leave the time as it
// was, and every process's service with the content we just replaced.
bool MoveModificationTimePast(HANDLE file, const FILETIME& before) {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = Ticks(now) > Ticks(before) ? Ticks(now) : Ticks(before) + 1;
  FILETIME chosen{};
  chosen.dwLowDateTime = static_cast<DWORD>(ticks);
  chosen.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ::SetFileTime(file, nullptr, nullptr, &chosen) != 0;
}

bool WriteWholeFile(const char* path, std::string_view content) noexcept {
  const HANDLE file = ::CreateFileA(path, GENERIC_WRITE | GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME before{};
  const bool written = ::GetFileTime(file, nullptr, nullptr, &before) != 0 && Overwrite(file, content) &&
                       MoveModificationTimePast(file, before) && ::FlushFileBuffers(file) != 0;
  ::CloseHandle(file);
  return written;
}

bool RollBack(HANDLE lock_file, const char* profile_path) noexcept {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(lock_file, &size) == 0) return false;
  if (size.QuadPart == 0) return true;
  try {
    std::string journal;
    if (!ReadAll(lock_file, &journal)) return false;
    std::string_view old_content;
    if (rollback_journal::ReadJournal(journal, &old_content) && !WriteWholeFile(profile_path, old_content)) {
      return false;
    }
  } catch (...) {
    return false;
  }
  return Clear(lock_file);
}

bool Begin(HANDLE lock_file, std::string_view old_content) noexcept {
  unsigned char header[rollback_journal::kHeaderSize];
  rollback_journal::MakeHeader(old_content, header);
  const std::string_view header_bytes(reinterpret_cast<const char*>(header), sizeof header);
  return SeekToStart(lock_file) && WriteAll(lock_file, header_bytes) && WriteAll(lock_file, old_content) &&
         ::SetEndOfFile(lock_file) != 0 && ::FlushFileBuffers(lock_file) != 0;
}

bool Clear(HANDLE lock_file) noexcept { return Overwrite(lock_file, {}); }

}  // namespace zdrel::journal_file
