#include "privateprofile/failure_record.h"

#include <cerrno>

namespace zdrel::failure_record {
namespace {

// One a thread, as errno is: a failure in one thread says nothing of
// another's call. It is reached only when a call fails or the tool asks, so
// the cost of a thread_local with a destructor does not fall on the calls
// that succeed.
thread_local Failure t_last;

}  // namespace

void Note(Kind kind, Step step, const std::string& path, int error) noexcept {
  const int saved_errno = errno;  // callers go on to look at errno themselves
  Failure& last = t_last;
  last.kind = kind;
  last.step = step;
  last.error = error;
  try {
    last.path = path;
  } catch (...) {
    last.path.clear();
  }
  errno = saved_errno;
}

void NoteSystemError(Step step, const std::string& path) noexcept {
  const int error = errno;
  if (error == EFBIG) {
    Note(Kind::kSizeLimit, step, path);
  } else {
    Note(Kind::kSystem, step, path, error);
  }
}

void Clear() noexcept {
  Failure& last = t_last;
  last.kind = Kind::kNone;
  last.step = Step::kNone;
  last.error = 0;
  last.path.clear();
}

const Failure& Last() noexcept { return t_last; }

}  // namespace zdrel::failure_record
