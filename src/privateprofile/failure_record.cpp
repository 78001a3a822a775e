#include "privateprofile/failure_record.h"

#include <cerrno>

#include "common/per_thread.h"

namespace zdrel::failure_record {
namespace {

// One a thread, as errno is: a failure in one thread says nothing of
// another's call. The record holds a path, so it lives in a block of the
// thread's own (common/per_thread.h) and not in a thread_local, which the
// C++ runtime would destroy as the thread ends, perhaps before a host's own
// destructor makes a call that fails. The block is made at the thread's
// first failure: a call that succeeds never touches it.
using ThreadsRecord = PerThread<Failure>;

const Failure kNoFailure;

}  // namespace

void Note(Kind kind, Step step, const std::string& path, int error) noexcept {
  const int saved_errno = errno;  // callers go on to look at errno themselves
  Failure* const last = ThreadsRecord::Get();
  if (last != nullptr) {  // else no memory for the record: the failure goes unexplained
    last->kind = kind;
    last->step = step;
    last->error = error;
    try {
      last->path = path;
    } catch (...) {
      last->path.clear();
    }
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
  Failure* const last = ThreadsRecord::IfMade();
  if (last == nullptr) return;
  last->kind = Kind::kNone;
  last->step = Step::kNone;
  last->error = 0;
  last->path.clear();
}

const Failure& Last() noexcept {
  const Failure* const last = ThreadsRecord::IfMade();
  return last != nullptr ? *last : kNoFailure;
}

}  // namespace zdrel::failure_record
