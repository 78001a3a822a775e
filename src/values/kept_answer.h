// A thread's last answers to one kind of question (a get's value, a newest
// query's chosen entry), kept under the number of the profile's version it
// came from (ProfileVersion): while the file stays as it was, the same
// question is answered again at the cost of the proof that it is unchanged,
// without the reads and the unscrambling that made the answer. It is the
// thread's own block (common/per_thread.h).
//
// An Answer is default-constructible and has
//   bool Answers(const Question&) const   whether it is the answer kept for
//                                         the question (names compared
//                                         exactly: another spelling of them
//                                         is merely read again);
//   bool Remember(const Question&)        notes the question beside the
//                                         answer; false, with nothing kept,
//                                         when a name does not fit its area.
#ifndef ZDREL_VALUES_KEPT_ANSWER_H
#define ZDREL_VALUES_KEPT_ANSWER_H

#include "common/per_thread.h"
#include "profile/private_profile.h"

namespace zdrel {

// A product mostly asks for a few values by turns (a window's settings, the
// keys of one form): a thread keeps its last few answers, each under the
// version it came from, the oldest given way to. More would make every
// thread of a Windows host, whose blocks are static, larger for little.
inline constexpr int kKeptAnswers = 4;

template <typename Answer>
struct KeptUnderVersion {
  unsigned long long version[kKeptAnswers] = {};  // 0: nothing kept
  Answer answer[kKeptAnswers];
  int next = 0;  // the slot a new answer takes
};

// What give(const Answer&) makes of the answer to question on the profile
// the view sees: a kept answer while the version and the question are the
// same, else the one compute(Answer*) makes, kept under the version it
// read. Where no version can be told, nothing is kept and the thread's
// block is not touched (its first touch makes it, and on Windows
// allocates); where there is no memory for one, the answer is made all the
// same, on the stack.
template <typename Answer, typename Question, typename Compute, typename Give>
auto WithKeptAnswer(const ProfileViewScope& view, const char* profile, const Question& question, Compute compute,
                    Give give) {
  const unsigned long long version = ProfileVersion(view, profile);
  KeptUnderVersion<Answer>* const kept = version == 0 ? nullptr : PerThread<KeptUnderVersion<Answer>>::Get();
  if (kept == nullptr) {
    Answer made_now;
    compute(&made_now);
    return give(static_cast<const Answer&>(made_now));
  }
  for (int slot = 0; slot < kKeptAnswers; ++slot) {
    if (kept->version[slot] == version && kept->answer[slot].Answers(question)) {
      return give(static_cast<const Answer&>(kept->answer[slot]));
    }
  }
  const int slot = kept->next;
  kept->next = (slot + 1) % kKeptAnswers;
  kept->version[slot] = 0;  // until the new answer is whole
  compute(&kept->answer[slot]);
  // The reads may have found a newer version than the number told before
  // them: the answer is kept under the version they read.
  const unsigned long long read_version = ProfileVersion(view, profile);
  if (read_version != 0 && kept->answer[slot].Remember(question)) kept->version[slot] = read_version;
  return give(static_cast<const Answer&>(kept->answer[slot]));
}

}  // namespace zdrel

#endif  // ZDREL_VALUES_KEPT_ANSWER_H
