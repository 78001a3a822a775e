// The whole environment replaced by entries of our choosing, as a program
// given them at exec would have it, for as long as the object lives; the
// process's own environment is put back after. Tests and benchmarks use it
// to place variables exactly, which setenv (appending) cannot.
#ifndef ZDREL_TESTS_WHOLE_ENVIRONMENT_H
#define ZDREL_TESTS_WHOLE_ENVIRONMENT_H

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace zdrel::testing {

class WholeEnvironment {
 public:
  explicit WholeEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    saved_ = environ;
    environ = pointers_.data();
  }
  ~WholeEnvironment() { environ = saved_; }
  WholeEnvironment(const WholeEnvironment&) = delete;
  WholeEnvironment& operator=(const WholeEnvironment&) = delete;

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
  char** saved_ = nullptr;
};

}  // namespace zdrel::testing

#endif  // ZDREL_TESTS_WHOLE_ENVIRONMENT_H
